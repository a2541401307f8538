// The application log. One AppLogger per process (`app_logger()`); records come from every thread.
// Each record is one line "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message" (continuation lines of a message
// follow unprefixed) written to launcher.log and to standard error. One lock orders the records.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace plivek {

enum class LogLevel { info, warning, error };

// What the launcher's units write to. Implementations must be safe to call from any thread.
class Log {
 public:
  virtual ~Log() = default;
  virtual void write(LogLevel level, std::string_view message) = 0;
  void info(std::string_view message) { write(LogLevel::info, message); }
  void warning(std::string_view message) { write(LogLevel::warning, message); }
  void error(std::string_view message) { write(LogLevel::error, message); }
};

const char* level_name(LogLevel level);
// "2026-12-18 14:41:14,123 [INFO] message"
std::string format_record(LogLevel level, std::string_view message);

class AppLogger : public Log {
 public:
  // Records go to `<log_dir>/launcher.log`, the folder created with its parents. When the folder or
  // the file cannot be made, records still reach standard error, and the reason is said there once.
  explicit AppLogger(std::filesystem::path log_dir, bool echo_to_stderr = true);

  void write(LogLevel level, std::string_view message) override;
  const std::filesystem::path& log_file() const { return _log_file; }
  // Reopens the file after something else truncated it, so the write position is right again.
  void resync();

 private:
  void open_locked();

  std::filesystem::path _log_file;
  bool _echo_to_stderr;
  std::mutex _lock;
  std::ofstream _file;
  bool _reported_open_failure = false;
};

// `.plivek_launcher/logs` under the home folder.
std::filesystem::path default_log_dir();
// The process's logger, created on first use.
AppLogger& app_logger();

}  // namespace plivek
