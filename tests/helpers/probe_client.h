// The test side of args_probe: where it is, what it reported, and whether the process it ran as is
// still alive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/environment.h"
#include "support/test_support.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/scoped.h"
#else
#include <signal.h>
#endif

namespace plivek::test {

// Built beside the test binaries.
inline std::filesystem::path args_probe_path() { return platform::program_dir() / PLIVEK_ARGS_PROBE_NAME; }

struct ProbeReport {
  std::uint64_t pid = 0;
  std::uint64_t child = 0;  // the copy it started, if asked to
  std::string cwd;
  std::string raw;
  std::vector<std::string> args;
  std::vector<int> fds;  // Linux: descriptors above 2 that the probe inherited
};

inline std::optional<ProbeReport> read_probe_report(const std::filesystem::path& file) {
  std::error_code ignored;
  if (!std::filesystem::exists(file, ignored)) {
    return std::nullopt;
  }
  // Wine renames the finished report through a handle that it still holds for a moment after the new
  // name appears; a read in that moment fails with a sharing violation and is a report not yet there.
  std::string text;
  try {
    text = read_file(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  ProbeReport report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("pid ", 0) == 0) {
      report.pid = std::stoull(line.substr(4));
    } else if (line.rfind("child ", 0) == 0) {
      report.child = std::stoull(line.substr(6));
    } else if (line.rfind("cwd ", 0) == 0) {
      report.cwd = line.substr(4);
    } else if (line.rfind("raw ", 0) == 0) {
      report.raw = line.substr(4);
    } else if (line.rfind("fd ", 0) == 0) {
      report.fds.push_back(std::stoi(line.substr(3)));
    } else if (line.rfind("arg ", 0) == 0) {
      report.args.push_back(line.substr(4));
    }
  }
  return report;
}

// The report of a probe that may still be starting; bounded wait.
inline std::optional<ProbeReport> wait_for_probe_report(const std::filesystem::path& file,
                                                        std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto report = read_probe_report(file)) {
      return report;
    }
    if (std::chrono::steady_clock::now() > until) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Alive and not a zombie.
inline bool process_running(std::uint64_t pid) {
#ifdef _WIN32
  platform::win32::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  return process && ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
#else
  std::error_code ignored;
  auto stat = std::filesystem::path("/proc") / std::to_string(pid) / "stat";
  if (!std::filesystem::exists(stat, ignored)) {
    return false;
  }
  std::string text = read_file(stat);
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
#endif
}

// Whether the process table still has the pid at all (a zombie counts).
inline bool process_exists(std::uint64_t pid) {
#ifdef _WIN32
  return process_running(pid);
#else
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::path("/proc") / std::to_string(pid), ignored);
#endif
}

inline void kill_process(std::uint64_t pid) {
#ifdef _WIN32
  platform::win32::UniqueHandle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 10000);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Ends probes a failed test left behind.
struct Reaper {
  std::vector<std::uint64_t> pids;
  ~Reaper() {
    for (auto pid : pids) {
      if (pid != 0 && process_running(pid)) {
        kill_process(pid);
      }
    }
  }
};

// Bounded wait until the pid has left the process table.
inline bool wait_until_gone(std::uint64_t pid, std::chrono::seconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (process_exists(pid)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Sets the probe's instructions for the runs in one scope.
class ProbeScript {
 public:
  ProbeScript(const std::filesystem::path& out, long long exit_code, long long sleep_ms = 0)
      : _out("PLIVEK_PROBE_OUT", path_utf8(out)),
        _exit("PLIVEK_PROBE_EXIT", std::to_string(exit_code)),
        _sleep("PLIVEK_PROBE_SLEEP_MS", std::to_string(sleep_ms)) {}

 private:
  ScopedEnv _out;
  ScopedEnv _exit;
  ScopedEnv _sleep;
};

}  // namespace plivek::test
