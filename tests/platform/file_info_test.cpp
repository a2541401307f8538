#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

namespace fs = std::filesystem;

// What the preservation of user files compares must be what std::filesystem reports, to the tick:
// a time off by an epoch would make every file look edited just now, or never.
TEST(FileInfo, TellsWhatStatusSizeAndWriteTimeTell) {
  test::TempDir dir;
  auto file = dir / "tool.ini";
  test::write_file(file, "colour = blue\n");
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(30));

  std::error_code error;
  FileInfo info = file_info(file, error);
  EXPECT_FALSE(error);
  EXPECT_EQ(info.type, fs::file_type::regular);
  EXPECT_EQ(info.size, fs::file_size(file));
  EXPECT_EQ(info.modified, fs::last_write_time(file));
  EXPECT_LT(info.modified, fs::file_time_type::clock::now() - std::chrono::hours(29));

  info = file_info(dir.path(), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(info.type, fs::file_type::directory);

  for (const auto& missing : {dir / "gone.txt", dir / "tool.ini" / "below"}) {
    info = file_info(missing, error);
    EXPECT_TRUE(error) << missing;
    EXPECT_EQ(info.type, fs::status(missing).type()) << missing;
  }
}

}  // namespace
}  // namespace plivek::platform
