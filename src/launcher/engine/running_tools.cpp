#include "launcher/engine/running_tools.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "platform/text_case.h"

namespace plivek {

namespace {

// The file name of a declared program, whichever separator its folders use.
std::string program_file_name(std::string_view declared) {
  std::string text = trim(declared);
  auto slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Tool name -> ascending window handles of all its processes: what running_changed compares.
std::map<std::string, std::vector<std::int64_t>> window_signature(const AppMap& running) {
  std::map<std::string, std::vector<std::int64_t>> signature;
  for (const auto& [name, processes] : running) {
    auto& handles = signature[name];
    for (const auto& process : processes) {
      for (const auto& window : process.value("hwnds", Json::array())) {
        handles.push_back(window.value("hwnd", std::int64_t{0}));
      }
    }
    std::sort(handles.begin(), handles.end());
  }
  return signature;
}

}  // namespace

RunningTools::RunningTools(ProcessMonitor& monitor, Log& log)
    : _monitor(monitor), _log(log), _map(std::make_shared<const AppMap>()) {}

RunningTools::Changes RunningTools::scan(const AppMap& index, const ProgramPath& program_path) {
  // A portable tool's program may sit in a sub-folder ("bin/run.sh", "app\\tool.exe"): processes
  // are matched by the program's file name, and by its full path where the process's is known, so
  // that tools sharing a file name each get their own.
  std::map<std::string, std::string> holder_of;  // folded file name -> tool
  std::vector<ScanProgram> programs;
  for (const auto& [name, entry] : index) {
    std::string declared = entry.is_object() ? json_text(entry.value("exe_name", Json())) : std::string();
    std::string file = platform::fold_case(program_file_name(declared));
    if (file.empty()) {
      continue;
    }
    auto held = holder_of.find(file);
    if (held != holder_of.end()) {
      std::lock_guard lock(_clash_lock);
      if (_exe_clashes.insert(file).second) {
        _log.warning(name + " and " + held->second + " both run " + file + "; running instances are attributed to " +
                     name);
      }
    }
    holder_of[file] = name;
    std::string path;
    if (auto exe = program_path(name)) {
      path = path_utf8(*exe);
    }
    programs.push_back(ScanProgram{name, file, std::move(path)});
  }

  AppMap fresh;
  if (!programs.empty()) {
    for (const auto& [name, processes] : _monitor.scan_programs(programs)) {
      if (processes.empty()) {
        continue;
      }
      Json list = Json::array();
      for (const auto& process : processes) {
        list.push_back(process);
      }
      fresh[name] = std::move(list);
    }
  }

  auto published = std::make_shared<const AppMap>(std::move(fresh));
  AppMapPtr previous = _map.exchange(published);
  Changes changes;
  changes.published = published;

  std::set<std::string> names;
  for (const auto& [name, processes] : *previous) {
    names.insert(name);
  }
  for (const auto& [name, processes] : *published) {
    names.insert(name);
  }
  for (const auto& name : names) {
    bool was = previous->count(name) != 0;
    bool now = published->count(name) != 0;
    if (was != now) {
      changes.started_or_stopped.emplace_back(name, now);
    }
  }
  changes.windows_changed = window_signature(*previous) != window_signature(*published);
  return changes;
}

Json RunningTools::app_windows(const AppMap& running, const std::string& name) {
  Json windows = Json::array();
  auto it = running.find(name);
  if (it == running.end() || !it->second.is_array()) {
    return windows;
  }
  for (const auto& process : it->second) {
    auto hwnds = process.find("hwnds");
    if (hwnds == process.end() || !hwnds->is_array()) {
      continue;
    }
    for (const auto& window : *hwnds) {
      windows.push_back(window);
    }
  }
  return windows;
}

}  // namespace plivek
