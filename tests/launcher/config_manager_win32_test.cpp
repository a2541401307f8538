// The settings save against a real file lock: another program holding settings.ini open without
// delete sharing makes MoveFileExW fail with access denied until it lets go.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "launcher/config_manager.h"
#include "support/test_support.h"

namespace plivek {
namespace {

TEST(ConfigManagerWin32, SaveSucceedsAtomicallyAfterAShortLock) {
  test::TempDir dir;
  auto user = dir / "settings.ini";
  test::write_file(user, "[General]\n");
  ConfigManager config({user});
  // The handle shares reading and writing but not deletion. The settings file can therefore still
  // be read and overwritten in place, while replacing it by a rename is refused until the handle
  // closes.
  HANDLE held = ::CreateFileW(user.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The lock ends about 300 ms after this thread starts, while the save runs on the main thread,
  // so a save that gave up on its first refused rename would not go the atomic way.
  std::thread release([held] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::CloseHandle(held);
  });
  config.set_theme("held");
  release.join();
  EXPECT_NE(test::read_file(user).find("theme = held"), std::string::npos);
  // Both the lock and the retries are over by now, so whatever the save created beside the
  // settings file must have been renamed or removed.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "settings.ini") << "no temporary file is left";
  }
}

TEST(ConfigManagerWin32, SaveFallsBackToADirectWriteWhileTheFileStaysLocked) {
  test::TempDir dir;
  auto user = dir / "settings.ini";
  test::write_file(user, "[General]\n");
  ConfigManager config({user});
  HANDLE held = ::CreateFileW(user.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The handle is closed only after this call returns, so waiting cannot help and the value has to
  // get in by writing to the file itself, which the share mode permits.
  config.set_theme("direct");
  ::CloseHandle(held);
  EXPECT_NE(test::read_file(user).find("theme = direct"), std::string::npos);
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "settings.ini");
  }
}

}  // namespace
}  // namespace plivek
