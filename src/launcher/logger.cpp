#include "launcher/logger.h"

#include <cstdio>
#include <iostream>

#include "base/text.h"
#include "platform/environment.h"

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

AppLogger::AppLogger(std::filesystem::path log_dir, bool echo_to_stderr)
    : _log_file(log_dir / "launcher.log"), _echo_to_stderr(echo_to_stderr) {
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
  if (!_file && !_reported_open_failure) {
    std::cerr << "Cannot open the log file " << path_utf8(_log_file) << "; log records go to standard error only\n";
    _reported_open_failure = true;
  }
}

void AppLogger::write(LogLevel level, std::string_view message) {
  std::string line = format_record(level, message);
  line += '\n';
  std::lock_guard lock(_lock);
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

std::filesystem::path default_log_dir() { return platform::home_dir() / ".plivek_launcher" / "logs"; }

AppLogger& app_logger() {
  static AppLogger logger(default_log_dir());
  return logger;
}

}  // namespace plivek
