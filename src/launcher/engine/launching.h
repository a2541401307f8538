// Starting an installed tool with its saved arguments and the files dropped on it, and stopping its
// processes. Both run on the caller's thread and end with extra process scans (through
// `Hooks::rescan_soon`), so the pages see the change at once.
//
// Threads: callers' threads. Nothing here holds the engine lock: the index and the running map are
// read as published, and a moved installer program is found again through the installer tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "launcher/engine/engine_events.h"
#include "launcher/engine/event_registry.h"
#include "launcher/engine/installer_tools.h"
#include "launcher/engine/local_index.h"
#include "launcher/engine/running_tools.h"
#include "launcher/logger.h"
#include "platform/tool_process.h"

namespace plivek {

class ConfigManager;

class Launching {
 public:
  struct Hooks {
    // The installed tool's program as the index records it.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> exe_path;
    std::function<void(const std::vector<double>& delays)> rescan_soon;
  };

  Launching(Hooks hooks, const LocalIndex& index, const RunningTools& running, InstallerTools& installers,
            platform::ToolProcesses& tool_processes, ConfigManager& config, EventRegistry& events, Log& log)
      : _hooks(std::move(hooks)),
        _index(index),
        _running(running),
        _installers(installers),
        _tool_processes(tool_processes),
        _config(config),
        _events(events),
        _log(log) {}

  platform::ToolProcesses& tool_processes() const { return _tool_processes; }

  // Starts the installed tool with its saved arguments, then `extras` (dropped paths) each quoted on
  // its own; true when it was started.
  bool launch(const std::string& name, const std::vector<std::string>& extras);
  // Ends the process and its descendants, waiting for that; reports nothing to the user.
  void terminate_instance(const std::string& app_name, std::int64_t pid);
  // Ends every instance of the tool at once.
  void terminate(const std::string& name);

 private:
  template <class Event>
  void emit(const Event& event) const {
    _events.emit(std::string(Event::NAME), event.to_args());
  }
  void emit_error(const std::string& message) const { emit(engine_events::ErrorOccurred{message}); }

  Hooks _hooks;
  const LocalIndex& _index;
  const RunningTools& _running;
  InstallerTools& _installers;
  platform::ToolProcesses& _tool_processes;
  ConfigManager& _config;
  EventRegistry& _events;
  Log& _log;
};

}  // namespace plivek
