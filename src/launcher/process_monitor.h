// Which running processes belong to a set of executables (by file name, and by full path where that
// is known and asked for), which of their top-level windows a user would recognise, and the four
// actions the dock and the pages perform on such a window.
//
// Stateless between calls: every scan takes a fresh snapshot and a fresh window enumeration and
// builds its result locally, so any thread may call any operation and scans may overlap.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/desktop.h"
#include "platform/processes.h"

namespace plivek {

struct WindowRecord {
  std::int64_t hwnd = 0;
  // "Unnamed Window" when the window has no text.
  std::string title;

  bool operator==(const WindowRecord&) const = default;
};

struct ProcessRecord {
  std::uint32_t pid = 0;
  // The process's own executable name as the snapshot spells it, also for descendants.
  std::string exe;
  // Qualifying top-level windows, top of the Z order first.
  std::vector<WindowRecord> hwnds;

  bool operator==(const ProcessRecord&) const = default;
};

// Requested name as the caller spelled it -> attributed processes: direct matches first in
// snapshot order, then descendants in the order the passes found them. Every requested name is a
// key; a failed snapshot gives no keys at all.
using ScanResult = std::map<std::string, std::vector<ProcessRecord>>;

// One program to look for. Its processes are those whose executable file name is `exe` (compared
// without regard to case); when `path` is given, a process whose full path is known and is `path`
// belongs to this program, ahead of others that share the file name.
struct ScanProgram {
  std::string key;   // the result's key for the program
  std::string exe;   // bare file name
  std::string path;  // the program's full path; empty: the file name alone decides
};

void to_json(Json& out, const WindowRecord& record);
void to_json(Json& out, const ProcessRecord& record);

// The handle a page passes back: a JSON integer or text holding a decimal integer.
std::optional<std::int64_t> window_handle_from_json(const Json& value);

class ProcessMonitor {
 public:
  // Both services must outlive the monitor.
  ProcessMonitor(platform::ProcessTable& processes, platform::Desktop& desktop);

  ScanResult scan_processes(const std::set<std::string>& target_exes) const;
  // The same for programs that may share a file name: every key is in the result. A process whose
  // path picks none of them goes to the last program in the list with its file name.
  ScanResult scan_programs(const std::vector<ScanProgram>& programs) const;

  // Restores the window when minimised, shows it and brings it to the foreground.
  void activate_window(std::int64_t hwnd) const;
  void minimize_window(std::int64_t hwnd) const;
  // Asks the window to close; does not wait for it.
  void close_window(std::int64_t hwnd) const;
  // True when the window, or another window of the same process, is in the foreground.
  bool is_window_active(std::int64_t hwnd) const;

  // Page-facing forms; a value that names no handle does nothing (and is never active).
  void activate_window(const Json& hwnd) const;
  void minimize_window(const Json& hwnd) const;
  void close_window(const Json& hwnd) const;
  bool is_window_active(const Json& hwnd) const;

 private:
  platform::ProcessTable& _processes;
  platform::Desktop& _desktop;
};

}  // namespace plivek
