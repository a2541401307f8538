/*
 * Computes whether the tool library can change folder, then carries the change out as a single
 * background task. `start` builds the plan and queues `run` under one hold of the engine lock, and
 * `run` works from that same plan instead of computing a new one. A "move" carries the items
 * across first, while a "switch" only makes sure the target folder exists; both then write the
 * setting and let the engine follow under the lock. The outcome leaves through the returned task
 * and through events.
 */
#include "launcher/engine/relocation.h"

#include <algorithm>
#include <filesystem>

#include "base/text.h"
#include "launcher/config_manager.h"
#include "launcher/engine/engine_events.h"
#include "launcher/library_lock.h"
#include "launcher/payload.h"
#include "launcher/relocate.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

// Strips underscores at both ends only, inner ones stay: "__relocate__" has first = 2 and last =
// 9, so 8 characters remain, "relocate". A key made of underscores alone gives an empty string.
std::string without_underscores(const std::string& key) {
  size_t first = key.find_first_not_of('_');
  if (first == std::string::npos) {
    return {};
  }
  size_t last = key.find_last_not_of('_');
  return key.substr(first, last - first + 1);
}

std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

// Only the hooks are owned. Everything else is held by reference and must outlive this object and
// its task.
Relocation::Relocation(Hooks hooks, const LocalIndex& index, const RunningTools& running, TaskMap& tasks,
                       ConfigManager& config, EventRegistry& events, Log& log, std::recursive_mutex& lock)
    : _hooks(std::move(hooks)),
      _index(index),
      _running(running),
      _tasks(tasks),
      _config(config),
      _events(events),
      _log(log),
      _lock(lock) {}

// Engine blockers are appended to those relocate::plan already found, and the two flags are only
// ever lowered here, so a refusal from there stands. Installer tools are listed as external yet
// still passed on as installed.
Json Relocation::plan(const std::string& new_folder) const {
  auto local = _index.apps();
  std::vector<std::string> installed;
  Json external = Json::array();
  std::vector<std::string> running;
  for (const auto& [name, entry] : *local) {
    installed.push_back(name);
    if (payload::is_installer(entry)) {
      external.push_back(name);  // the map is ordered, so the list is sorted
    } else if (_running.is_running(name)) {
      running.push_back(name);  // a running installer tool lives elsewhere and does not block
    }
  }
  Json plan = relocate::plan(_hooks.install_path(), new_folder, installed);
  plan["external_apps"] = external;

  std::vector<std::string> busy;
  for (const auto& key : _tasks.busy_keys()) {
    busy.push_back(without_underscores(key));
  }
  // Sorted after the stripping, so the underscores have no say in the order shown to the user.
  std::sort(busy.begin(), busy.end());
  bool blocked = false;
  if (!busy.empty()) {
    plan["blockers"].push_back("Wait for downloads to finish: " + join(busy, ", "));
    blocked = true;
  }
  if (!running.empty()) {
    plan["blockers"].push_back("Close running tools first: " + join(running, ", "));
    blocked = true;
  }
  if (blocked) {
    plan["can_move"] = false;
    plan["can_switch"] = false;
  }
  return plan;
}

Relocation::Task Relocation::start(const std::string& new_folder, const std::string& mode) {
  // Held from the plan until the task is in the map, so no install, uninstall or second relocation
  // can start in between.
  std::lock_guard lock(_lock);
  Json planned = plan(new_folder);
  // Any mode other than "move" or "switch" is refused too; with no blockers or conflicts to quote,
  // "copy" would give "cannot copy".
  bool allowed =
      (mode == "move" && planned["can_move"].get<bool>()) || (mode == "switch" && planned["can_switch"].get<bool>());
  if (!allowed) {
    std::vector<std::string> reasons = texts_of(planned["blockers"]);
    for (const auto& conflict : planned["conflicts"]) {
      reasons.push_back(conflict.get<std::string>());
    }
    Task refused;
    refused.set_error(
        std::make_exception_ptr(relocate::Refused(reasons.empty() ? "cannot " + mode : join(reasons, "; "))));
    return refused;
  }

  // Set before the task exists: set afterwards, it could land after the callback that clears it
  // and stay on.
  _hooks.set_relocating(true);
  // The plan and mode are captured by copy because the task can outlast this call.
  return _tasks.start(
      TASK, [this, planned, mode] { return run(planned, mode); }, [this] { _hooks.set_relocating(false); });
}

Json Relocation::run(const Json& plan, const std::string& mode) {
  std::string old_text = plan["old"].get<std::string>();
  std::string new_text = plan["new"].get<std::string>();
  fs::path old_folder = utf8_path(old_text);
  fs::path new_folder = utf8_path(new_text);
  try {
    // Stays empty for a switch, so the report has the same fields in both modes.
    std::vector<std::string> leftovers;
    if (mode == "move") {
      auto items = texts_of(plan["items"]);
      _log.info("Moving install folder " + old_text + " to " + new_text + ": " + join(items, ", "));
      leftovers = relocate::move_items(old_folder, new_folder, items,
                                       [this](size_t done, size_t total, const std::string& name) {
                                         emit(engine_events::RelocateProgress{done, total, name});
                                       });
      // With an error code these removals don't throw; a failed clean-up would otherwise abort the
      // task before the engine follows items that have already moved.
      std::error_code ignored;
      // The old folder's locks go with it; they guard nothing once the library is elsewhere.
      fs::remove(old_folder / LIBRARY_LOCK_FILE, ignored);
      fs::remove_all(old_folder / TASK_LOCKS_FOLDER, ignored);
      fs::remove(old_folder, ignored);  // only when empty: other files there are not ours
    } else {
      // An existing folder is fine, but a failure throws here, before the setting is touched.
      fs::create_directories(new_folder);
    }

    // Declared outside the locked block because the report is built and sent after this lock is
    // released.
    Json apps;
    {
      std::lock_guard lock(_lock);
      // Once the items are in the new folder the engine follows them even if the setting cannot be
      // written; the failure is still reported. A switch has moved nothing and simply stops.
      std::exception_ptr settings_failure;
      try {
        _config.set_install_path(new_text);
      } catch (...) {
        if (mode != "move") {
          throw;
        }
        settings_failure = std::current_exception();
      }
      apps = _hooks.follow(new_folder);
      // Rethrown only after the follow, which skips the report, the InstallPathChanged event and
      // `followed`.
      if (settings_failure) {
        std::rethrow_exception(settings_failure);
      }
    }

    Json report = {{"mode", mode}, {"old", old_text}, {"new", new_text}, {"apps", apps}, {"leftovers", leftovers}};
    _log.info("Install folder is now " + new_text + " (" + std::to_string(apps.size()) + " tools)");
    emit(engine_events::InstallPathChanged{report});
    _hooks.followed();
    return report;
  } catch (const std::exception& e) {
    _log.error(std::string("Changing install folder failed: ") + e.what());
    _events.emit(std::string(engine_events::ErrorOccurred::NAME),
                 engine_events::ErrorOccurred{std::string("Could not change the install folder: ") + e.what() +
                                              ". Nothing was changed."}
                     .to_args());
    // Passed on so that the task itself ends in failure, besides the log line and the event.
    throw;
  }
}

}  // namespace plivek
