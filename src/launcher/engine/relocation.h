// Moving the install folder, or switching to another one: the plan completed with the blockers only
// the engine knows (tasks under way, running tools), the start under the engine lock, and the task
// that moves the items and then has the engine follow them through `Hooks::follow`.
//
// Threads: callers' threads (the plan and the start) and one pool task at a time under the
// relocation key. The engine lock, given at construction, is held from the plan until the task is
// in the task map, and again while the engine follows the new folder.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/pending.h"
#include "launcher/engine/event_registry.h"
#include "launcher/engine/local_index.h"
#include "launcher/engine/running_tools.h"
#include "launcher/engine/task_map.h"
#include "launcher/logger.h"

namespace plivek {

class ConfigManager;

class Relocation {
 public:
  using Task = Pending<Json>;
  static constexpr const char* TASK = "__relocate__";
  struct Hooks {
    std::function<std::filesystem::path()> install_path;
    std::function<void(bool)> set_relocating;
    // Called under the engine lock once the setting is written (or, for a move, failed to be): the
    // engine takes the folder as its own and gives the names of the tools found there.
    std::function<Json(const std::filesystem::path& folder)> follow;
    // After the report went out: the catalogue again and a scan soon.
    std::function<void()> followed;
  };

  Relocation(Hooks hooks, const LocalIndex& index, const RunningTools& running, TaskMap& tasks, ConfigManager& config,
             EventRegistry& events, Log& log, std::recursive_mutex& lock);

  // The plan of relocate::plan completed with `external_apps` and the busy and running blockers.
  Json plan(const std::string& new_folder) const;
  // Starts a "move" or "switch"; a refusal is a result that already holds the relocate::Refused
  // failure, and nothing has changed then. Resolves to the relocation report.
  Task start(const std::string& new_folder, const std::string& mode);

 private:
  Json run(const Json& plan, const std::string& mode);
  template <class Event>
  void emit(const Event& event) const {
    _events.emit(std::string(Event::NAME), event.to_args());
  }

  Hooks _hooks;
  const LocalIndex& _index;
  const RunningTools& _running;
  TaskMap& _tasks;
  ConfigManager& _config;
  EventRegistry& _events;
  Log& _log;
  std::recursive_mutex& _lock;
};

}  // namespace plivek
