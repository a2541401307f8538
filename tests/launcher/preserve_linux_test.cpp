#include <gtest/gtest.h>
#include <sys/stat.h>

#include "launcher/preserve.h"
#include "support/test_support.h"

namespace plivek::preserve {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Linux tool folders may hold symbolic links; one that points nowhere has nothing to keep and must not
// stop the update. A carried script stays executable.
TEST(PreserveLinux, DanglingLinksAreSkippedAndCarriedFilesKeepTheirMode) {
  TempDir dir;
  const fs::path installed = dir / "Tool";
  const fs::path staging = dir / ".Tool.staging";
  fs::create_directories(installed);
  fs::create_directories(staging);
  write_file(installed / "run.sh", "#!/bin/sh\n");
  fs::permissions(installed / "run.sh", fs::perms(0755));
  fs::create_symlink("missing.so", installed / "lib.so");

  EXPECT_EQ(tree_manifest(installed).size(), 1u);
  PreservationResult result = merge_user_files(installed, staging, {}, std::nullopt, {});
  EXPECT_EQ(result.carried, std::vector<std::string>{"run.sh"});
  EXPECT_TRUE(result.dropped.empty());
  struct stat info {};
  ASSERT_EQ(::stat((staging / "run.sh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "lib.so")));
}

}  // namespace
}  // namespace plivek::preserve
