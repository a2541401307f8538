#include "launcher/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "base/text.h"
#include "support/test_support.h"

namespace plivek {
namespace {

TEST(AppLogger, WritesOneFormattedRecordPerLineWithContinuationLines) {
  test::TempDir dir;
  AppLogger logger(dir / "nested" / "logs", false);
  EXPECT_EQ(logger.log_file(), dir / "nested" / "logs" / "launcher.log");
  logger.info("started");
  logger.warning("two\nlines");
  logger.error("Grüße");
  auto lines = split(test::read_file(logger.log_file()), '\n');
  ASSERT_EQ(lines.size(), 5u);
  const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR)\] .*)");
  EXPECT_TRUE(std::regex_match(lines[0], record)) << lines[0];
  EXPECT_EQ(lines[0].substr(24), "[INFO] started");
  EXPECT_EQ(lines[1].substr(24), "[WARNING] two");
  EXPECT_EQ(lines[2], "lines");
  EXPECT_EQ(lines[3].substr(24), "[ERROR] Grüße");
  EXPECT_EQ(lines[4], "");
}

TEST(AppLogger, RecordsFromManyThreadsArriveWhole) {
  test::TempDir dir;
  AppLogger logger(dir.path(), false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 200; ++i) {
        logger.info("thread " + std::to_string(t) + " record " + std::to_string(i) + std::string(100, 'x'));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  auto lines = split(test::read_file(logger.log_file()), '\n');
  ASSERT_EQ(lines.size(), 801u);
  for (size_t i = 0; i < 800; ++i) {
    ASSERT_EQ(lines[i].size() > 100 && lines[i].substr(lines[i].size() - 100) == std::string(100, 'x'), true)
        << lines[i];
  }
}

TEST(AppLogger, ResyncAfterTheFileWasEmptiedFromOutside) {
  test::TempDir dir;
  AppLogger logger(dir.path(), false);
  logger.info("before");
  std::filesystem::resize_file(logger.log_file(), 0);
  logger.resync();
  logger.info("after");
  auto text = test::read_file(logger.log_file());
  EXPECT_EQ(text.find('\0'), std::string::npos) << "no hole where the old records were";
  EXPECT_NE(text.find("[INFO] after"), std::string::npos);
  EXPECT_EQ(text.find("before"), std::string::npos);
}

TEST(AppLogger, UnusableFolderStillLogsToStandardError) {
  test::TempDir dir;
  test::write_file(dir / "file", "not a folder");
  AppLogger logger(dir / "file" / "logs", false);
  EXPECT_NO_THROW(logger.error("still fine"));
}

}  // namespace
}  // namespace plivek
