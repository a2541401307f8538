#include "launcher/logs.h"

#include <fstream>
#include <system_error>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/file_manager.h"

namespace plivek::logs {

namespace fs = std::filesystem;

fs::path log_path() {
  auto configured = platform::get_env("PLIVEK_LOG_FILE");
  if (configured && !configured->empty()) {
    return utf8_path(*configured);
  }
  return app_logger().log_file();
}

std::vector<fs::path> backups(const fs::path& file) {
  std::vector<fs::path> copies;
  for (int index = 1; index <= AppLogger::BACKUP_COUNT; ++index) {
    copies.push_back(backup_file(file, index));
  }
  return copies;
}

std::vector<fs::path> rotation(const fs::path& file) {
  auto copies = backups(file);
  std::vector<fs::path> stream(copies.rbegin(), copies.rend());
  stream.push_back(file);
  return stream;
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// By hand rather than with std::regex: a first read parses half a megabyte, and libstdc++'s regex is
// slow and recursive enough to be a risk on long lines.
bool match_line(std::string_view line, LogEntry& entry) {
  // "YYYY-MM-DD " is 11 characters; the shortest whole line is "YYYY-MM-DD T [L] ".
  if (line.size() < 17) {
    return false;
  }
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!is_digit(line[i])) {
      return false;
    }
  }
  if (line[4] != '-' || line[7] != '-' || line[10] != ' ') {
    return false;
  }
  size_t at = 11;
  while (at < line.size() && (is_digit(line[at]) || line[at] == ':' || line[at] == ',')) {
    ++at;
  }
  size_t time_end = at;
  if (time_end == 11 || at + 1 >= line.size() || line[at] != ' ' || line[at + 1] != '[') {
    return false;
  }
  at += 2;
  size_t level_begin = at;
  while (at < line.size() && line[at] >= 'A' && line[at] <= 'Z') {
    ++at;
  }
  size_t level_end = at;
  if (level_end == level_begin || at + 1 >= line.size() || line[at] != ']' || line[at + 1] != ' ') {
    return false;
  }
  entry.time.assign(line.substr(0, time_end));
  entry.level.assign(line.substr(level_begin, level_end - level_begin));
  entry.msg.assign(line.substr(at + 2));
  return true;
}

std::vector<LogEntry> parse(std::string_view text) {
  std::vector<LogEntry> entries;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    LogEntry entry;
    if (match_line(line, entry)) {
      entries.push_back(std::move(entry));
    } else if (!entries.empty()) {
      // Tracebacks and other multi-line messages.
      entries.back().msg += '\n';
      entries.back().msg.append(line);
    } else if (!trim(line).empty()) {
      entries.push_back({"", "INFO", std::string(line)});
    }
  }
  return entries;
}

namespace {

struct Measured {
  fs::path path;
  std::optional<std::uintmax_t> size;  // nothing: missing (or not a readable file)
};

std::optional<std::uintmax_t> size_of(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::nullopt;
  }
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) {
    return std::nullopt;
  }
  return size;
}

// Up to `length` bytes from `begin`; fewer when the file shrank since it was measured. False when the
// file exists but cannot be read; a file gone since it was measured reads as empty.
bool read_range(const fs::path& path, std::uintmax_t begin, std::uintmax_t length, std::string& out) {
  out.clear();
  if (length == 0) {
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    return !fs::exists(path, ec);
  }
  in.seekg(static_cast<std::streamoff>(begin));
  if (!in) {
    return true;
  }
  out.resize(static_cast<size_t>(length));
  in.read(out.data(), static_cast<std::streamsize>(length));
  out.resize(static_cast<size_t>(in.gcount()));
  return !in.bad();
}

}  // namespace

Json read(std::optional<std::uint64_t> offset, const fs::path& file) {
  // Every size is measured once, here; bytes appended later belong to the next read.
  std::vector<Measured> stream;
  for (auto& path : rotation(file)) {
    auto size = size_of(path);
    stream.push_back({std::move(path), size});
  }
  const std::uintmax_t size = stream.back().size.value_or(0);
  std::uintmax_t total = 0;
  int rotated = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    if (stream[i].size) {
      total += *stream[i].size;
      rotated += i + 1 < stream.size() ? 1 : 0;
    }
  }

  const bool reset = offset.has_value() && size < *offset;
  bool truncated = false;
  std::optional<fs::path> unreadable;
  std::string bytes;
  if (!offset || reset) {
    // The tail of the rotation, walked from the newest file back.
    std::uintmax_t budget = TAIL_BYTES;
    std::vector<std::string> pieces;
    for (auto it = stream.rbegin(); it != stream.rend(); ++it) {
      if (!it->size || *it->size == 0) {
        continue;
      }
      if (budget == 0) {
        truncated = true;
        continue;
      }
      std::uintmax_t take = *it->size;
      if (take > budget) {
        take = budget;
        truncated = true;
      }
      std::string piece;
      if (!read_range(it->path, *it->size - take, take, piece)) {
        unreadable = it->path;
      }
      pieces.push_back(std::move(piece));
      budget -= take;
    }
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
      bytes += *it;
    }
  } else if (*offset < size) {
    if (!read_range(file, *offset, size - *offset, bytes)) {
      unreadable = file;
    }
  }

  std::string text = repair_utf8(bytes);
  if (truncated) {
    // The first line was most likely cut in the middle.
    size_t line_break = text.find('\n');
    if (line_break != std::string::npos) {
      text.erase(0, line_break + 1);
    }
  }

  Json entries = Json::array();
  for (auto& entry : parse(text)) {
    entries.push_back(
        Json{{"time", std::move(entry.time)}, {"level", std::move(entry.level)}, {"msg", std::move(entry.msg)}});
  }
  Json answer = {{"offset", size},
                 {"size", size},
                 {"total", total},
                 {"rotated", rotated},
                 {"entries", std::move(entries)},
                 {"truncated", truncated},
                 {"reset", reset},
                 {"path", path_utf8(file)}};
  if (unreadable) {
    answer["error"] = "Cannot read " + path_utf8(*unreadable);
  }
  return answer;
}

Json read(std::optional<std::uint64_t> offset) { return read(offset, log_path()); }

bool clear(const fs::path& file, AppLogger& logger) {
  for (const auto& copy : backups(file)) {
    std::error_code ec;
    fs::remove(copy, ec);  // a missing copy is no error
    if (ec) {
      return false;
    }
  }
  {
    std::ofstream emptied(file, std::ios::binary | std::ios::trunc);
    if (!emptied) {
      return false;
    }
  }
  // The logger's write position still shows the old length; without this its next record would
  // rotate the emptied file.
  logger.resync();
  return true;
}

bool clear(const fs::path& file) { return clear(file, app_logger()); }

bool clear() { return clear(log_path()); }

bool open_folder(const fs::path& file) {
  try {
    std::error_code ec;
    fs::path absolute = fs::absolute(file, ec);
    return !ec && platform::open_in_file_manager(absolute.parent_path());
  } catch (...) {
    // Never a reason to fail the page call; the caller only learns that nothing opened.
    return false;
  }
}

bool open_folder() { return open_folder(log_path()); }

}  // namespace plivek::logs
