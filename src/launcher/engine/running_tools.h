// Which installed tools run, with which processes and windows. Each scan publishes a new map whole
// and says what changed; the engine turns that into its events.
//
// Threads: any. Readers take no lock; scans may run side by side (the last one published wins),
// and the set of program names already reported as shared has a lock of its own.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/engine/app_map.h"
#include "launcher/logger.h"
#include "launcher/process_monitor.h"

namespace plivek {

class RunningTools {
 public:
  // What one scan changed.
  struct Changes {
    std::vector<std::pair<std::string, bool>> started_or_stopped;  // tool name, running now
    bool windows_changed = false;
    AppMapPtr published;
  };
  // Where a tool's program is, when that is known.
  using ProgramPath = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

  RunningTools(ProcessMonitor& monitor, Log& log);

  AppMapPtr map() const { return _map.load(); }
  bool is_running(const std::string& name) const { return map()->count(name) != 0; }
  ProcessMonitor& monitor() const { return _monitor; }

  // Scans the processes of every tool of the local index and publishes the result.
  Changes scan(const AppMap& index, const ProgramPath& program_path);

  // Every window of the tool's processes, in process order.
  static Json app_windows(const AppMap& running, const std::string& name);

 private:
  ProcessMonitor& _monitor;
  Log& _log;
  std::atomic<AppMapPtr> _map;
  std::mutex _clash_lock;
  std::set<std::string> _exe_clashes;  // folded program names declared by two tools, already logged
};

}  // namespace plivek
