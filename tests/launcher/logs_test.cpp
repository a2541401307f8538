/*
 * Checks how the launcher's log is read, parsed and cleared, using real files in a temporary
 * folder. Some tests write numbered records straight to the log and its copies, others let an
 * AppLogger with a tiny limit fill and rotate the file. Either way logs::read returns a JSON
 * answer whose offset is handed to the next read, which then gives the newly appended entries or,
 * with reset set, the tail again. Copies count as one history with the current file: the highest
 * copy number is the oldest, and the current file comes last.
 */
#include "launcher/logs.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

constexpr const char* STAMP = "2024-05-01 10:00:00,000";

// Record `n` of a synthetic history; lengths vary so a byte budget cuts lines at odd places.
std::string history_message(int n) { return "record " + std::to_string(n) + " " + std::string(n * 7 % 53, 'x'); }
std::string history_line(int n) { return std::string(STAMP) + " [INFO] " + history_message(n) + "\n"; }

// Writes records from `first` on until the file holds at least `bytes`; gives the next number.
int write_history(const fs::path& path, int first, size_t bytes) {
  // The loop stops at the first whole line that reaches the size, so the file overshoots by less
  // than one line. The longest line here stays below 100 bytes, which is why a target of MAX_BYTES
  // - 200 still ends under MAX_BYTES.
  std::string text;
  int n = first;
  while (text.size() < bytes) {
    text += history_line(n++);
  }
  test::write_file(path, text);
  return n;
}

// The record's number, or -1 when the entry is not a whole record of the history.
int record_number(const Json& entry) {
  std::string msg = entry["msg"];
  long long n = -1;
  // For "record 12 xxx" the digits start at index 7 and end before the next blank, giving "12". A
  // line that lost its start no longer begins with "record " and gives -1. Without a second blank,
  // find gives npos and substr takes the rest.
  if (msg.rfind("record ", 0) != 0 || !parse_int(msg.substr(7, msg.find(' ', 7) - 7), n)) {
    return -1;
  }
  return static_cast<int>(n);
}

TEST(LogViewer, FirstReadIsTheTailOfTheWholeRotationWithoutACutLine) {
  struct Case {
    const char* name;
    size_t current;  // bytes in launcher.log; launcher.log.1 holds a full 2 MiB
    int rotated;
  };
  const Case cases[] = {
      {"3 MB history, tail within the current file", 1000000, 1},
      {"tail reaching back into the copy", 100000, 1},
      {"tail over the oldest copies, the current file empty", 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const auto file = dir / "launcher.log";
    int next = 0;
    // Files are filled from the oldest copy to the current file, passing `next` along, so the
    // numbers rise without a gap across file borders. The check for missing records below depends
    // on that order.
    if (c.rotated == 3) {
      next = write_history(backup_file(file, 3), next, 300000);
      next = write_history(backup_file(file, 2), next, 150000);
    }
    next = write_history(backup_file(file, 1), next, c.rotated == 3 ? 100000 : AppLogger::MAX_BYTES - 200);
    if (c.current > 0) {
      next = write_history(file, next, c.current);
    } else {
      // The file must exist even when empty, because fs::file_size throws on a missing path.
      test::write_file(file, "");
    }
    std::uintmax_t total = 0;
    // The rotation also names copies that were not written, so these count as 0 bytes.
    for (const auto& path : logs::rotation(file)) {
      total += fs::exists(path) ? fs::file_size(path) : 0;
    }

    Json answer = logs::read(std::nullopt, file);
    EXPECT_EQ(answer["truncated"], true);
    EXPECT_EQ(answer["reset"], false);
    EXPECT_EQ(answer["size"], fs::file_size(file));
    // The offset is a position in the current file alone, even when the entries come from the
    // copies; `total` is the figure that covers the whole rotation.
    EXPECT_EQ(answer["offset"], fs::file_size(file));
    EXPECT_EQ(answer["total"], total);
    EXPECT_EQ(answer["rotated"], c.rotated);
    EXPECT_EQ(answer["path"], path_utf8(file));
    const Json& entries = answer["entries"];
    ASSERT_GT(entries.size(), 1000u);
    // Whole records, in order, none missing, ending with the newest.
    int first = record_number(entries.front());
    // A cut line gives -1 and an untruncated history gives 0. Requiring more than 0 also
    // guarantees that record first - 1 exists for the budget check at the end.
    ASSERT_GT(first, 0) << "cut first line shown: " << entries.front().dump();
    size_t shown = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i]["msg"], history_message(first + static_cast<int>(i))) << i;
      ASSERT_EQ(entries[i]["time"], STAMP);
      ASSERT_EQ(entries[i]["level"], "INFO");
      shown += history_line(first + static_cast<int>(i)).size();
    }
    EXPECT_EQ(record_number(entries.back()), next - 1);
    // Only the line that the budget cut is left out.
    EXPECT_LE(shown, logs::TAIL_BYTES);
    // The record before the first one shown would not have fitted whole. Together with the check
    // above, this pins the tail to the budget within one line.
    EXPECT_GT(shown + history_line(first - 1).size(), logs::TAIL_BYTES);
  }
}

TEST(LogViewer, LaterReadsGiveOnlyWhatWasAppendedAndResetAfterClearOrRotation) {
  test::TempDir dir;
  const std::string message(60, 'r');
  // One record's size in the file: the formatted text plus its newline. Limits below are multiples
  // of it, so the tests know when rotation is due.
  const std::uintmax_t line = format_record(LogLevel::info, message).size() + 1;
  AppLogger logger(dir.path(), false, 10 * line);
  const auto file = logger.log_file();

  Json empty = logs::read(std::nullopt, file);
  EXPECT_EQ(empty["size"], 0);
  EXPECT_EQ(empty["entries"].size(), 0u);

  for (int i = 0; i < 6; ++i) {
    logger.info(message);
  }
  Json first = logs::read(std::nullopt, file);
  EXPECT_EQ(first["entries"].size(), 6u);
  EXPECT_EQ(first["truncated"], false);

  logger.warning("appended\nwith a second line");
  // Passing back the offset of the previous answer must skip the six earlier records. The warning
  // spans two lines in the file but has to come back as one entry.
  Json appended = logs::read(first["offset"].get<std::uint64_t>(), file);
  EXPECT_EQ(appended["reset"], false);
  ASSERT_EQ(appended["entries"].size(), 1u);
  EXPECT_EQ(appended["entries"][0]["level"], "WARNING");
  EXPECT_EQ(appended["entries"][0]["msg"], "appended\nwith a second line");
  Json nothing_new = logs::read(appended["offset"].get<std::uint64_t>(), file);
  EXPECT_EQ(nothing_new["entries"].size(), 0u);
  EXPECT_EQ(nothing_new["reset"], false);

  // Fill the file to its limit; the next record rotates it and the page's offset is past the end.
  while (fs::file_size(file) + line < 10 * line) {
    logger.info(message);
  }
  Json full = logs::read(std::nullopt, file);
  logger.error(message);  // an ERROR line is one byte longer, so this one reaches the limit
  ASSERT_TRUE(fs::exists(backup_file(file, 1)));
  Json rotated = logs::read(full["offset"].get<std::uint64_t>(), file);
  EXPECT_EQ(rotated["reset"], true);
  EXPECT_EQ(rotated["rotated"], 1);
  // The old records now lie in copy 1 and the ERROR record is alone in the new file. A reset read
  // joins both, hence the earlier count plus one.
  EXPECT_EQ(rotated["entries"].size(), full["entries"].size() + 1) << "the tail again, copy included";
  EXPECT_EQ(rotated["entries"].back()["level"], "ERROR");

  ASSERT_TRUE(logs::clear(file, logger));
  // The offset from before the clear lies beyond the now empty file, which is what makes this read
  // a reset.
  Json cleared = logs::read(rotated["offset"].get<std::uint64_t>(), file);
  EXPECT_EQ(cleared["reset"], true);
  EXPECT_EQ(cleared["size"], 0);
  EXPECT_EQ(cleared["total"], 0);
  EXPECT_EQ(cleared["rotated"], 0);
  EXPECT_EQ(cleared["entries"].size(), 0u);
}

TEST(LogViewer, ParseStartsEntriesAtLogLinesAndJoinsTheRest) {
  const std::string text =
      "\n"
      "  \n"
      "started by hand\n"
      "2024-05-01 10:00:00,000 [ERROR] install failed\n"
      "Traceback (most recent call last):\n"
      "  at step 2\n"
      "\n"
      "2024-05-01 10:00:01,5 [INFO] short time\r\n"
      "2024-05-01 10:00:02,000 [INFO] \n"
      "2024-05-01 10:00:03,000 [info] lower-case level\n"
      "2024-5-01 10:00:04,000 [INFO] one-digit month\n"
      "2024-05-01 10:00:05,000 [INFO]no blank\n"
      "2024-05-01 T10:00 [INFO] letter in the time\n"
      "2024-05-01 10:00:06,000 [WARNING] last";
  // Blank lines before the first entry are dropped, and text with no log line above it becomes an
  // entry with no time and level INFO. Of the remaining lines, four are well-formed starts, which
  // makes five entries.
  auto entries = logs::parse(text);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].time, "");
  EXPECT_EQ(entries[0].level, "INFO");
  EXPECT_EQ(entries[0].msg, "started by hand");
  EXPECT_EQ(entries[1].time, "2024-05-01 10:00:00,000");
  EXPECT_EQ(entries[1].level, "ERROR");
  // Blank lines inside an entry are kept: the empty line after "at step 2" is the final newline of
  // this message.
  EXPECT_EQ(entries[1].msg, "install failed\nTraceback (most recent call last):\n  at step 2\n");
  EXPECT_EQ(entries[2].time, "2024-05-01 10:00:01,5");
  // The fraction may have fewer than three digits, and the carriage return of a Windows line
  // ending is not part of the message.
  EXPECT_EQ(entries[2].msg, "short time");
  // This entry's own message is empty, so the text begins with a newline. The four lines after it
  // each break one rule of the line form (capital level, two-digit month, blank after the bracket,
  // no letter in the time) and are therefore joined to it.
  EXPECT_EQ(entries[3].msg,
            "\n2024-05-01 10:00:03,000 [info] lower-case level\n2024-5-01 10:00:04,000 [INFO] one-digit month\n"
            "2024-05-01 10:00:05,000 [INFO]no blank\n2024-05-01 T10:00 [INFO] letter in the time");
  EXPECT_EQ(entries[4].level, "WARNING");
  EXPECT_EQ(entries[4].msg, "last");
  EXPECT_TRUE(logs::parse("\n \n").empty());
}

TEST(LogViewer, InvalidUtf8IsShownAsReplacementCharacters) {
  test::TempDir dir;
  const auto file = dir / "launcher.log";
  test::write_file(file, std::string(STAMP) + " [INFO] bad \xFF byte, cut \xE2\x82\n");
  Json answer = logs::read(std::nullopt, file);
  ASSERT_EQ(answer["entries"].size(), 1u);
  // The lone byte FF becomes one U+FFFD, and the two bytes of the unfinished sequence E2 82 share
  // a single one.
  EXPECT_EQ(answer["entries"][0]["msg"], "bad \xEF\xBF\xBD byte, cut \xEF\xBF\xBD");
  EXPECT_NO_THROW((void)answer.dump());
}

TEST(LogViewer, ConfiguredLogFileIsShownAndClearedWhileTheLauncherKeepsItsOwn) {
  test::TempDir dir;
  AppLogger logger(dir / "own", false);
  logger.info("own record");
  const auto other = dir / "other" / "tool.log";
  test::write_file(other, std::string(STAMP) + " [INFO] other record\n");
  test::write_file(backup_file(other, 1), std::string(STAMP) + " [INFO] older other record\n");
  // Both log_path() and a read() without arguments follow this variable; the logger keeps writing
  // to the file in its own folder.
  test::ScopedEnv env("PLIVEK_LOG_FILE", path_utf8(other));

  EXPECT_EQ(logs::log_path(), other);
  Json answer = logs::read();
  EXPECT_EQ(answer["path"], path_utf8(other));
  ASSERT_EQ(answer["entries"].size(), 2u);
  EXPECT_EQ(answer["entries"][0]["msg"], "older other record");
  EXPECT_EQ(answer["entries"][1]["msg"], "other record");

  // The logger passed here does not own the file being cleared, so its own records must survive
  // and it must still be able to write.
  ASSERT_TRUE(logs::clear(logs::log_path(), logger));
  EXPECT_EQ(test::read_file(other), "");
  EXPECT_FALSE(fs::exists(backup_file(other, 1)));
  logger.info("still here");
  auto own = test::read_file(logger.log_file());
  EXPECT_NE(own.find("own record"), std::string::npos);
  EXPECT_NE(own.find("still here"), std::string::npos);
}

TEST(LogViewer, AfterClearTheNextRecordDoesNotRotateTheEmptiedFile) {
  test::TempDir dir;
  const std::string message(60, 'c');
  const std::uintmax_t line = format_record(LogLevel::info, message).size() + 1;
  AppLogger logger(dir.path(), false, 10 * line);
  for (int i = 0; i < 9; ++i) {
    logger.info(message);  // one more would rotate
  }
  // Copy 2 exists without a copy 1, so clearing must not stop at the first gap in the numbering.
  test::write_file(backup_file(logger.log_file(), 2), "old copy\n");
  ASSERT_TRUE(logs::clear(logger.log_file(), logger));
  EXPECT_FALSE(fs::exists(backup_file(logger.log_file(), 2)));
  logger.info(message);
  EXPECT_FALSE(fs::exists(backup_file(logger.log_file(), 1)));
  // Exactly one record shows that writing restarted at the beginning. Had the logger gone on
  // counting its nine earlier records, this one would have reached the limit of ten and rotated
  // the file.
  EXPECT_EQ(fs::file_size(logger.log_file()), line);
}

TEST(LogViewer, ClearReportsFilesItCannotChange) {
  test::TempDir dir;
  AppLogger logger(dir / "logs", false);
  // A missing log is created empty.
  EXPECT_TRUE(logs::clear(dir / "fresh.log", logger));
  EXPECT_TRUE(fs::exists(dir / "fresh.log"));
  // The folder is missing, so the file cannot be made.
  EXPECT_FALSE(logs::clear(dir / "absent" / "launcher.log", logger));
  // A copy that cannot be deleted (here a folder with something in it): false, and what was deleted
  // before it stays deleted.
  const auto file = dir / "held.log";
  test::write_file(file, "kept\n");
  test::write_file(backup_file(file, 1), "deleted before the failure\n");
  test::write_file(backup_file(file, 2) / "inside", "x");
  test::write_file(backup_file(file, 3), "not reached\n");
  // Copies are deleted in rising order before the log itself is emptied. The failure at copy 2
  // therefore leaves copy 3 and the log's content untouched.
  EXPECT_FALSE(logs::clear(file, logger));
  EXPECT_FALSE(fs::exists(backup_file(file, 1)));
  EXPECT_TRUE(fs::exists(backup_file(file, 3)));
  EXPECT_EQ(test::read_file(file), "kept\n");
}

TEST(LogViewer, MissingFileReadsAsEmptyAndItsFolderCannotBeOpened) {
  test::TempDir dir;
  const auto file = dir / "absent" / "launcher.log";
  // No offset stands for a first read, 0 for a page that has already read an empty log. A missing
  // file has size 0, so offset 0 is not past its end and causes no reset.
  for (auto offset : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
    Json answer = logs::read(offset, file);
    EXPECT_EQ(answer["size"], 0);
    EXPECT_EQ(answer["total"], 0);
    EXPECT_EQ(answer["rotated"], 0);
    EXPECT_EQ(answer["entries"].size(), 0u);
    EXPECT_EQ(answer["truncated"], false);
    EXPECT_EQ(answer["reset"], false);
    EXPECT_FALSE(answer.contains("error"));
  }
  EXPECT_FALSE(logs::open_folder(file));
}

}  // namespace
}  // namespace plivek
