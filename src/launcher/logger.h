// The application log. One AppLogger per process (`app_logger()`); records come from every thread.
// Each record is one line "YYYY-MM-DD HH:MM:SS,mmm [LEVEL] message" (continuation lines of a message
// follow unprefixed) written to launcher.log and to standard error. One lock orders the records, and
// each record's rotation check and any rotation happen under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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

// `launcher.log.1` (index 1, the newest copy) to `launcher.log.3` beside the log file.
std::filesystem::path backup_file(const std::filesystem::path& log_file, int index);

class AppLogger : public Log {
 public:
  static constexpr std::uintmax_t MAX_BYTES = 2097152;
  static constexpr int BACKUP_COUNT = 3;
  // Renames `from` over `to`; an error means the rename was refused and nothing moved.
  using RenameFile = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

  // Records go to `<log_dir>/launcher.log`, the folder created with its parents. When the folder or
  // the file cannot be made, records still reach standard error, and the reason is said there once.
  // `max_bytes` and `rename` exist for tests: small files rotate fast, and a refused rename can be had
  // where the OS would not refuse it.
  explicit AppLogger(std::filesystem::path log_dir, bool echo_to_stderr = true, std::uintmax_t max_bytes = MAX_BYTES,
                     RenameFile rename = {});

  void write(LogLevel level, std::string_view message) override;
  const std::filesystem::path& log_file() const { return _log_file; }
  // Reopens the file after something else truncated it, so the write position is right again.
  void resync();
  // A command-line program keeps its standard error for the sentences it tells the user.
  void set_echo_to_stderr(bool echo);

 private:
  void open_locked();
  bool roll_over_locked();
  void put_off_locked(const std::filesystem::path& from, const std::error_code& error);

  std::filesystem::path _log_file;
  bool _echo_to_stderr;
  std::uintmax_t _max_bytes;
  RenameFile _rename;
  std::mutex _lock;
  std::ofstream _file;
  bool _reported_open_failure = false;
  bool _reported_put_off = false;
};

// `.plivek_launcher/logs` under the home folder.
std::filesystem::path default_log_dir();
// The process's logger, created on first use.
AppLogger& app_logger();

}  // namespace plivek
