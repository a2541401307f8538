#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../base/zip_test_data.h"
#include "platform/zip_extract.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ZipExtractLinux, RestoresPermissionBitsSoProgramsStayExecutable) {
  test::TempDir dir;
  extract_zip(test::zip_fixture("infozip.zip"), dir.path());
  EXPECT_EQ(mode_of(dir / "tool/bin/run.sh"), 0755u);
  EXPECT_EQ(mode_of(dir / "tool/readme.txt"), 0644u);
}

TEST(ZipExtractLinux, IgnoresTheModeOfEntriesThatWereNoRegularFile) {
  // Info-ZIP records standard input as a FIFO; its bits must not be applied to the file written.
  test::TempDir dir;
  mode_t old_mask = ::umask(022);
  extract_zip(test::zip_fixture("infozip_stdin.zip"), dir.path());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "-"), 0644u);
}

}  // namespace
}  // namespace plivek::platform
