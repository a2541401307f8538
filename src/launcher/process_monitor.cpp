#include "launcher/process_monitor.h"

#include <limits>
#include <unordered_map>

#include "base/text.h"

namespace plivek {

namespace {

constexpr int MAX_DESCENDANT_PASSES = 3;
constexpr const char* UNNAMED_WINDOW = "Unnamed Window";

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
  std::unordered_map<std::string, std::string> lookup;
  ScanResult result;
  for (const auto& name : target_exes) {
    lookup[to_lower(name)] = name;
    result[name];
  }

  auto snapshot = _processes.snapshot();
  if (!snapshot) {
    return {};
  }
  const auto& processes = *snapshot;

  // The requested name each attributed process belongs to.
  std::unordered_map<std::uint32_t, std::vector<ProcessRecord>*> owner;
  owner.reserve(processes.size());
  for (const auto& process : processes) {
    auto hit = lookup.find(to_lower(process.exe));
    if (hit == lookup.end() || owner.contains(process.pid)) {
      continue;
    }
    auto& list = result[hit->second];
    list.push_back(ProcessRecord{process.pid, process.exe, {}});
    owner.emplace(process.pid, &list);
  }

  // Launcher-style tools start their real program as a child or grandchild. A parent met earlier
  // in the same pass already counts, so one pass finds every depth when parents precede children.
  if (!owner.empty()) {
    for (int pass = 0; pass < MAX_DESCENDANT_PASSES; ++pass) {
      bool attributed = false;
      for (const auto& process : processes) {
        if (owner.contains(process.pid)) {
          continue;
        }
        auto parent = owner.find(process.parent_pid);
        if (parent == owner.end()) {
          continue;
        }
        auto* list = parent->second;
        list->push_back(ProcessRecord{process.pid, process.exe, {}});
        owner.emplace(process.pid, list);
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
