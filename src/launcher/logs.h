// The log viewer's backend: reads the application log across its rotated copies for the main page,
// empties it, and opens its folder. Stateless; the page keeps the offset between reads. Called from
// page-call threads; reads take no lock, so a read that meets a rotation shows `reset` on the next one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "launcher/logger.h"

namespace plivek::logs {

// The most a first read shows, however long the history.
inline constexpr std::uintmax_t TAIL_BYTES = 524288;

// PLIVEK_LOG_FILE when set and not empty, else the application logger's file.
std::filesystem::path log_path();
// The rotated copies, newest first.
std::vector<std::filesystem::path> backups(const std::filesystem::path& file);
// The copies oldest first, then the file itself: the order in which they form one stream.
std::vector<std::filesystem::path> rotation(const std::filesystem::path& file);

struct LogEntry {
  std::string time;  // "2026-12-18 14:41:14,123"; empty for text that is not a log line
  std::string level;
  std::string msg;  // continuation lines joined with '\n'
};

// Whether `line` (without its line break) starts an entry: "YYYY-MM-DD <digits, ':' and ','> [LEVEL] message".
bool match_line(std::string_view line, LogEntry& entry);
// The entries of a text, oldest first; lines that do not start an entry continue the one before.
std::vector<LogEntry> parse(std::string_view text);

// The viewer answer: `offset`, `size`, `total`, `rotated`, `entries` (`time`, `level`, `msg`),
// `truncated`, `reset`, `path`; and `error` only when an existing file could not be read.
// Without an offset: the last TAIL_BYTES of the whole rotation. With one: what the file gained since,
// or the tail again with `reset` when the file is now shorter than the offset.
Json read(std::optional<std::uint64_t> offset, const std::filesystem::path& file);
Json read(std::optional<std::uint64_t> offset = std::nullopt);

// Deletes the rotated copies and empties the file (creating it when missing), then has `logger`
// reopen its file. False when a copy cannot be deleted or the file cannot be emptied; whatever was
// deleted before the failure stays deleted.
bool clear(const std::filesystem::path& file, AppLogger& logger);
bool clear(const std::filesystem::path& file);  // with app_logger()
bool clear();                                   // log_path() with app_logger()

// Opens the folder that holds the log in the desktop's file manager. False when the folder does not
// exist or the file manager cannot be started.
bool open_folder(const std::filesystem::path& file);
bool open_folder();

}  // namespace plivek::logs
