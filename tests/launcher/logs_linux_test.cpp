#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "launcher/logs.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

// A stand-in file manager on PATH that writes down the arguments it was started with.
TEST(LogViewerLinux, OpenFolderStartsTheFileManagerWithTheFolderAsOneArgument) {
  test::TempDir dir;
  const auto bin = dir / "bin";
  const auto seen = dir / "seen.txt";
  test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + seen.string() +
                                         ".part'\n/bin/mv '" + seen.string() + ".part' '" + seen.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // A folder name a shell would take apart or run.
  const auto folder = dir / "my logs; $(touch pwned) `touch pwned`";
  test::write_file(folder / "launcher.log", "");

  test::ScopedEnv path("PATH", bin.string());
  ASSERT_TRUE(logs::open_folder(folder / "launcher.log"));
  for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(seen)) << "the file manager was not started";
  EXPECT_EQ(test::read_file(seen), "1\n" + folder.string() + "\n");
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(LogViewerLinux, OpenFolderWithoutAFileManagerGivesFalse) {
  test::TempDir dir;
  test::write_file(dir / "launcher.log", "");
  test::ScopedEnv path("PATH", (dir / "empty-bin").string());
  EXPECT_FALSE(logs::open_folder(dir / "launcher.log"));
}

}  // namespace
}  // namespace plivek
