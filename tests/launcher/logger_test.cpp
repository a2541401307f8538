#include "launcher/logger.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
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

// Length on disk of one INFO record with this message.
size_t record_size(const std::string& message) { return format_record(LogLevel::info, message).size() + 1; }

bool present(const std::filesystem::path& path) { return std::filesystem::exists(path); }

TEST(AppLoggerRotation, RollsOverBeforeTheRecordThatReachesMaxBytes) {
  test::TempDir dir;
  const std::string message(60, 'm');
  const size_t line = record_size(message);
  AppLogger logger(dir.path(), false, 10 * line);
  const auto file = logger.log_file();
  for (int i = 0; i < 9; ++i) {
    logger.info(message);
  }
  EXPECT_FALSE(present(backup_file(file, 1))) << "nine lines stay below ten lines' worth";
  logger.info(message);  // nine lines plus this one reach the limit
  ASSERT_TRUE(present(backup_file(file, 1)));
  EXPECT_EQ(std::filesystem::file_size(backup_file(file, 1)), 9 * line);
  EXPECT_EQ(std::filesystem::file_size(file), line);
}

TEST(AppLoggerRotation, KeepsThreeCopiesOfAnUnbrokenHistory) {
  test::TempDir dir;
  AppLogger logger(dir.path(), false, 2000);
  const auto file = logger.log_file();
  for (int i = 0; i < 400; ++i) {
    logger.info("record " + std::to_string(i) + " " + std::string(static_cast<size_t>(i % 37), 'p'));
  }
  EXPECT_FALSE(present(backup_file(file, 4)));
  EXPECT_FALSE(present(dir / "launcher.log.rotating"));
  std::string history;
  for (int index = AppLogger::BACKUP_COUNT; index >= 1; --index) {
    ASSERT_TRUE(present(backup_file(file, index))) << index;
    auto copy = test::read_file(backup_file(file, index));
    EXPECT_LT(copy.size(), 2000u);
    EXPECT_GT(copy.size(), 2000u - 100u) << "copies are full, not rotated early";
    history += copy;
  }
  history += test::read_file(file);
  // The copies and the file, oldest first, are the last records in order with none missing.
  auto lines = split(history, '\n');
  lines.pop_back();
  ASSERT_GT(lines.size(), 20u);
  int first = std::stoi(lines.front().substr(lines.front().find("record ") + 7));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find("record " + std::to_string(first + static_cast<int>(i)) + " "), std::string::npos)
        << lines[i];
  }
  EXPECT_EQ(first + static_cast<int>(lines.size()), 400);
}

// A rename that another program's open handle refuses, standing in for what Windows does (and
// Linux does not) while the file is held open.
struct RefusingRename {
  std::set<std::filesystem::path> refused;
  std::error_code operator()(const std::filesystem::path& from, const std::filesystem::path& to) const {
    if (refused.count(from) != 0) {
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return ec;
  }
};

TEST(AppLoggerRotation, RefusedRenamePutsTheRolloverOffWithoutLosingRecordsOrCopies) {
  // Held open: the log file itself (a viewer, a tail), or its newest copy (a scanner reading it).
  for (const char* held : {"launcher.log", "launcher.log.1"}) {
    SCOPED_TRACE(held);
    test::TempDir dir;
    const auto file = dir / "launcher.log";
    test::write_file(backup_file(file, 1), "copy one\n");
    test::write_file(backup_file(file, 2), "copy two\n");
    test::write_file(backup_file(file, 3), "copy three\n");
    RefusingRename rename;
    rename.refused.insert(dir / held);
    AppLogger logger(dir.path(), false, 500, std::ref(rename));
    for (int i = 0; i < 30; ++i) {
      logger.info("kept " + std::to_string(i));
    }
    auto grown = test::read_file(file);
    EXPECT_GT(grown.size(), 500u) << "the file grows past the limit while the rotation is put off";
    for (int i = 0; i < 30; ++i) {
      EXPECT_NE(grown.find("[INFO] kept " + std::to_string(i) + "\n"), std::string::npos) << i;
    }
    EXPECT_EQ(test::read_file(backup_file(file, 1)), "copy one\n");
    EXPECT_FALSE(present(dir / "launcher.log.rotating"));

    rename.refused.clear();
    logger.info("after release");
    EXPECT_EQ(test::read_file(backup_file(file, 1)), grown);
    EXPECT_EQ(test::read_file(backup_file(file, 2)), "copy one\n");
    EXPECT_EQ(test::read_file(backup_file(file, 3)), "copy two\n") << "only the oldest copy is dropped";
    auto fresh = test::read_file(file);
    EXPECT_EQ(fresh.substr(24), "[INFO] after release\n");
  }
}

}  // namespace
}  // namespace plivek
