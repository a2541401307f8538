#include "launcher/process_monitor.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "platform/text_case.h"

namespace plivek {

namespace {

constexpr int MAX_DESCENDANT_PASSES = 3;
constexpr const char* UNNAMED_WINDOW = "Unnamed Window";

// Paths compare with either separator, without "." or ".." parts, and without regard to case (a
// tool's declared program may differ in case from the file a Windows file system found).
std::string path_key(std::string_view path) {
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  std::string normal = path_utf8(utf8_path(text).lexically_normal());
  std::replace(normal.begin(), normal.end(), '\\', '/');
  return platform::fold_case(normal);
}

}  // namespace

void to_json(Json& out, const WindowRecord& record) { out = Json{{"hwnd", record.hwnd}, {"title", record.title}}; }

void to_json(Json& out, const ProcessRecord& record) {
  Json windows = Json::array();
  for (const auto& window : record.hwnds) {
    windows.push_back(window);
  }
  out = Json{{"pid", record.pid}, {"exe", record.exe}, {"hwnds", std::move(windows)}};
}

std::optional<std::int64_t> window_handle_from_json(const Json& value) {
  if (value.is_number_integer()) {
    // Unsigned values beyond the signed range name no window.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return value.get<std::int64_t>();
  }
  if (value.is_string()) {
    long long parsed = 0;
    if (parse_int(value.get<std::string>(), parsed)) {
      return static_cast<std::int64_t>(parsed);
    }
  }
  return std::nullopt;
}

ProcessMonitor::ProcessMonitor(platform::ProcessTable& processes, platform::Desktop& desktop)
    : _processes(processes), _desktop(desktop) {}

ScanResult ProcessMonitor::scan_processes(const std::set<std::string>& target_exes) const {
  std::vector<ScanProgram> programs;
  programs.reserve(target_exes.size());
  for (const auto& name : target_exes) {
    programs.push_back(ScanProgram{name, name, {}});
  }
  return scan_programs(programs);
}

ScanResult ProcessMonitor::scan_programs(const std::vector<ScanProgram>& programs) const {
  struct Named {
    std::string fallback;                                // the key of the last program with the name
    std::unordered_map<std::string, std::string> paths;  // path key -> program key
  };
  std::unordered_map<std::string, Named> lookup;  // folded file name -> its programs
  ScanResult result;
  for (const auto& program : programs) {
    auto& named = lookup[platform::fold_case(program.exe)];
    named.fallback = program.key;
    if (!program.path.empty()) {
      named.paths[path_key(program.path)] = program.key;
    }
    result[program.key];
  }

  auto snapshot = _processes.snapshot();
  if (!snapshot) {
    return {};
  }
  const auto& processes = *snapshot;

  // The requested name each attributed process belongs to.
  std::unordered_map<std::uint32_t, std::vector<ProcessRecord>*> owner;
  owner.reserve(processes.size());
  std::unordered_map<std::uint32_t, const platform::ProcessEntry*> entries;  // of the same processes
  for (const auto& process : processes) {
    auto hit = lookup.find(platform::fold_case(process.exe));
    if (hit == lookup.end() || owner.contains(process.pid)) {
      continue;
    }
    const std::string* key = &hit->second.fallback;
    if (!hit->second.paths.empty()) {
      // Only processes of a name that programs share by folder cost the query of their path.
      std::string path = _processes.program_path(process);
      if (auto by_path = path.empty() ? hit->second.paths.end() : hit->second.paths.find(path_key(path));
          by_path != hit->second.paths.end()) {
        key = &by_path->second;
      }
    }
    auto& list = result[*key];
    list.push_back(ProcessRecord{process.pid, process.exe, {}});
    owner.emplace(process.pid, &list);
    entries.emplace(process.pid, &process);
  }

  // Launcher-style tools start their real program as a child or grandchild. A parent met earlier
  // in the same pass already counts, so one pass finds every depth when parents precede children.
  if (!owner.empty()) {
    // Processes whose parent id was handed on to a later process: never that one's descendants.
    std::unordered_set<std::uint32_t> orphans;
    for (int pass = 0; pass < MAX_DESCENDANT_PASSES; ++pass) {
      bool attributed = false;
      for (const auto& process : processes) {
        if (owner.contains(process.pid) || orphans.contains(process.pid)) {
          continue;
        }
        auto parent = owner.find(process.parent_pid);
        if (parent == owner.end()) {
          continue;
        }
        if (auto entry = entries.find(process.parent_pid);
            entry != entries.end() && !_processes.may_be_parent(*entry->second, process)) {
          orphans.insert(process.pid);
          continue;
        }
        auto* list = parent->second;
        list->push_back(ProcessRecord{process.pid, process.exe, {}});
        owner.emplace(process.pid, list);
        entries.emplace(process.pid, &process);
        attributed = true;
      }
      if (!attributed) {
        break;
      }
    }
  }
  if (owner.empty()) {
    return result;
  }

  // Lists no longer grow, so records can be addressed directly.
  std::unordered_map<std::uint32_t, ProcessRecord*> records;
  records.reserve(owner.size());
  for (auto& [name, list] : result) {
    for (auto& record : list) {
      records.emplace(record.pid, &record);
    }
  }

  for (auto& window : _desktop.top_level_windows()) {
    if (!window.visible || window.tool_window) {
      continue;
    }
    auto record = records.find(window.pid);
    if (record == records.end()) {
      continue;
    }
    record->second->hwnds.push_back(
        WindowRecord{window.handle, window.title.empty() ? std::string(UNNAMED_WINDOW) : std::move(window.title)});
  }
  return result;
}

void ProcessMonitor::activate_window(std::int64_t hwnd) const {
  _desktop.show_window(hwnd, _desktop.is_iconic(hwnd) ? platform::ShowCommand::restore : platform::ShowCommand::show);
  _desktop.set_foreground_window(hwnd);
}

void ProcessMonitor::minimize_window(std::int64_t hwnd) const {
  _desktop.show_window(hwnd, platform::ShowCommand::minimize);
}

void ProcessMonitor::close_window(std::int64_t hwnd) const { _desktop.request_close(hwnd); }

bool ProcessMonitor::is_window_active(std::int64_t hwnd) const {
  platform::WindowId foreground = _desktop.foreground_window();
  if (foreground == 0) {
    return false;
  }
  if (foreground == hwnd || _desktop.root_window(foreground) == hwnd) {
    return true;
  }
  // A dialog or a second window of the same program counts as the program being active.
  std::uint32_t pid = _desktop.window_process_id(hwnd);
  return pid != 0 && pid == _desktop.window_process_id(foreground);
}

void ProcessMonitor::activate_window(const Json& hwnd) const {
  if (auto handle = window_handle_from_json(hwnd)) {
    activate_window(*handle);
  }
}

void ProcessMonitor::minimize_window(const Json& hwnd) const {
  if (auto handle = window_handle_from_json(hwnd)) {
    minimize_window(*handle);
  }
}

void ProcessMonitor::close_window(const Json& hwnd) const {
  if (auto handle = window_handle_from_json(hwnd)) {
    close_window(*handle);
  }
}

bool ProcessMonitor::is_window_active(const Json& hwnd) const {
  auto handle = window_handle_from_json(hwnd);
  return handle && is_window_active(*handle);
}

}  // namespace plivek
