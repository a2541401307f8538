#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/logger.h"
#include "launcher/logs.h"
#include "platform/win32/scoped.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

// Another program (a viewer, a scanner, a tail) holds the log open without sharing delete access,
// so Windows refuses to rename it: the rotation waits, and nothing is lost meanwhile.
TEST(AppLoggerWindows, RotationWaitsWhileAnotherProgramHoldsTheLogOpen) {
  test::TempDir dir;
  const auto file = dir / "launcher.log";
  test::write_file(backup_file(file, 1), "copy one\n");
  test::write_file(backup_file(file, 2), "copy two\n");
  test::write_file(backup_file(file, 3), "copy three\n");
  AppLogger logger(dir.path(), false, 2000);
  logger.info("before the other program");

  std::string grown;
  {
    platform::win32::UniqueHandle held(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held) << ::GetLastError();
    for (int i = 0; i < 60; ++i) {
      logger.info("kept " + std::to_string(i) + " " + std::string(40, 'k'));
    }
    grown = test::read_file(file);
    EXPECT_GT(grown.size(), 2000u);
    for (int i = 0; i < 60; ++i) {
      EXPECT_NE(grown.find("[INFO] kept " + std::to_string(i) + " "), std::string::npos) << i;
    }
    EXPECT_EQ(test::read_file(backup_file(file, 1)), "copy one\n") << "no copy made, none shifted";
    EXPECT_EQ(test::read_file(backup_file(file, 3)), "copy three\n");
    EXPECT_FALSE(fs::exists(dir / "launcher.log.rotating"));
    Json shown = logs::read(std::nullopt, file);
    EXPECT_EQ(shown["entries"].size(), 1u + 61u) << "the copies' plain lines form one entry";
  }

  logger.info("after release");
  EXPECT_EQ(test::read_file(backup_file(file, 1)), grown);
  EXPECT_EQ(test::read_file(backup_file(file, 2)), "copy one\n");
  EXPECT_EQ(test::read_file(backup_file(file, 3)), "copy two\n");
  EXPECT_EQ(test::read_file(file).substr(24), "[INFO] after release\n");
}

}  // namespace
}  // namespace plivek
