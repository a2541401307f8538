#include "launcher/logger.h"

#include <cstdio>
#include <iostream>

#include "base/callback_guard.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace plivek {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
  }
  return "INFO";
}

std::string format_record(LogLevel level, std::string_view message) {
  auto t = platform::local_time_now();
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  std::string record = stamp;
  record += " [";
  record += level_name(level);
  record += "] ";
  record += message;
  return record;
}

std::filesystem::path backup_file(const std::filesystem::path& log_file, int index) {
  std::filesystem::path copy = log_file;
  copy += "." + std::to_string(index);
  return copy;
}

AppLogger::AppLogger(std::filesystem::path log_dir, bool echo_to_stderr, std::uintmax_t max_bytes, RenameFile rename)
    : _log_file(log_dir / "launcher.log"),
      _echo_to_stderr(echo_to_stderr),
      _max_bytes(max_bytes),
      _rename(rename ? std::move(rename) : RenameFile(platform::replace_file)) {
  std::error_code ec;
  std::filesystem::create_directories(log_dir, ec);
  if (ec) {
    std::cerr << "Cannot create the log folder " << path_utf8(log_dir) << ": " << ec.message()
              << "; log records go to standard error only\n";
    _reported_open_failure = true;
  }
  std::lock_guard lock(_lock);
  open_locked();
}

void AppLogger::open_locked() {
  _file.close();
  _file.clear();
  _file.open(_log_file, std::ios::binary | std::ios::app);
  if (_file) {
    // Appending writes land at the end anyway; the seek makes the write position, which the rotation
    // check reads, start at the length the file has now.
    _file.seekp(0, std::ios::end);
  } else if (!_reported_open_failure) {
    std::cerr << "Cannot open the log file " << path_utf8(_log_file) << "; log records go to standard error only\n";
    _reported_open_failure = true;
  }
}

void AppLogger::put_off_locked(const std::filesystem::path& from, const std::error_code& error) {
  // Said once per streak: while another program holds the file, every record finds the rotation due.
  if (!_reported_put_off) {
    std::cerr << "Log rotation put off: cannot rename " << path_utf8(from) << ": " << platform::error_message(error)
              << "\n";
    _reported_put_off = true;
  }
}

bool AppLogger::roll_over_locked() {
  namespace fs = std::filesystem;
  // The file moves aside under a temporary name before any copy is touched. While another program
  // holds it open that first rename is refused and the copies stay as they are; shifting them first
  // would delete the oldest copy once for every record that found the rotation due, and so wipe the
  // whole history within a few records.
  fs::path aside = _log_file;
  aside += ".rotating";
  _file.close();
  if (auto error = _rename(_log_file, aside)) {
    put_off_locked(_log_file, error);
    open_locked();
    return false;
  }
  auto give_up = [&](const fs::path& from, const std::error_code& error) {
    put_off_locked(from, error);
    if (auto restore_error = _rename(aside, _log_file)) {
      std::cerr << "Cannot move the log file back from " << path_utf8(aside) << ": "
                << platform::error_message(restore_error) << "\n";
    }
    open_locked();
    return false;
  };
  // Renames replace their target, so the oldest copy goes when the next one moves onto it. A gap left
  // by an earlier refused attempt stays a gap instead of costing a copy.
  for (int index = BACKUP_COUNT - 1; index >= 1; --index) {
    fs::path from = backup_file(_log_file, index);
    std::error_code missing;
    if (!fs::exists(from, missing)) {
      continue;
    }
    if (auto error = _rename(from, backup_file(_log_file, index + 1))) {
      return give_up(from, error);
    }
  }
  if (auto error = _rename(aside, backup_file(_log_file, 1))) {
    return give_up(aside, error);
  }
  _reported_put_off = false;
  open_locked();
  return true;
}

void AppLogger::write(LogLevel level, std::string_view message) {
  std::string line = format_record(level, message);
  line += '\n';
  std::lock_guard lock(_lock);
  if (_file.is_open()) {
    auto position = static_cast<std::streamoff>(_file.tellp());
    if (position > 0 && static_cast<std::uintmax_t>(position) + line.size() >= _max_bytes) {
      roll_over_locked();
    }
  }
  if (_file.is_open()) {
    _file.write(line.data(), static_cast<std::streamsize>(line.size()));
    _file.flush();
    if (!_file) {
      // A full disk or a vanished folder: try a fresh handle for the next record rather than go silent.
      open_locked();
    }
  }
  if (_echo_to_stderr) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void AppLogger::resync() {
  std::lock_guard lock(_lock);
  open_locked();
}

void AppLogger::set_echo_to_stderr(bool echo) {
  std::lock_guard lock(_lock);
  _echo_to_stderr = echo;
}

std::filesystem::path default_log_dir() { return platform::home_dir() / ".plivek_launcher" / "logs"; }

AppLogger& app_logger() {
  static AppLogger logger(default_log_dir());
  // Failures caught where C code called back are worth a log line like any other.
  static const bool reports_callbacks = [] {
    set_callback_failure_report([](std::string_view message) noexcept {
      try {
        app_logger().error(message);
      } catch (...) {
      }
    });
    return true;
  }();
  (void)reports_callbacks;
  return logger;
}

}  // namespace plivek
