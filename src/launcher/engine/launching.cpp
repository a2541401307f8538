/*
 * Starts installed tools and ends their processes. A launch reads the index entry, has
 * InstallerTools look for an installer program that is missing, builds the arguments and hands the
 * start to ToolProcesses. Stopping a tool collects its process ids from the running map and ends
 * each through terminate_instance. Failed launches are shown to the user, while failed stops are
 * only logged.
 */
#include "launcher/engine/launching.h"

#include <limits>

#include "base/parallel.h"
#include "base/text.h"
#include "launcher/config_manager.h"
#include "launcher/engine/engine_events.h"
#include "launcher/engine/safe_call.h"
#include "launcher/launch_args.h"
#include "launcher/payload.h"

namespace plivek {

namespace {

bool program_exists(const std::optional<std::filesystem::path>& path) {
  std::error_code ignored;
  return path && !path->empty() && std::filesystem::exists(*path, ignored);
}

}  // namespace

bool Launching::launch(const std::string& name, const std::vector<std::string>& extras) {
  Json entry;
  {
    // The entry is copied so that it stays as read while rediscover below may publish a changed
    // index.
    auto apps = _index.apps();
    auto it = apps->find(name);
    if (it == apps->end()) {
      return false;
    }
    entry = it->second.is_object() ? it->second : Json::object();
  }

  bool installer = payload::is_installer(entry);
  std::optional<std::filesystem::path> exe = _hooks.exe_path(name);
  if (installer && !program_exists(exe)) {
    // A vendor upgrade may have moved the program; a failed search leaves the recorded path.
    auto found = safe_call(_log, "rediscover_program", [&] { return _installers.rediscover(name, entry); });
    // Two layers: the outer optional comes from safe_call, the inner one is rediscover's own
    // answer. Both must hold a value before the path is replaced.
    if (found && *found) {
      exe = **found;
    }
  }

  std::string saved = _config.get_launch_args(name);
  std::string params = launch_args::parameters(saved, extras);
  std::string exe_text = exe ? path_utf8(*exe) : std::string();
  _log.info("Launching " + name + " from " + exe_text + ". Args: " + params);

  // Checked again because the search may have found nothing, which leaves the old path or none.
  // Past this point exe can be dereferenced.
  if (!program_exists(exe)) {
    emit_error(installer ? name + " no longer seems to be installed - reinstall it, or remove it from your library"
                         : "Launch failed: " + exe_text + " not found. Install " + name + " again to restore it.");
    return false;
  }

  platform::ToolStart start{*exe, params, exe->parent_path()};
  try {
    if (field_truth(entry, "admin_required")) {
      // The shell gives no handle to the elevated process: the scans find it.
      _tool_processes.start_elevated(start);
    } else {
      _tool_processes.start(start);
      // Announced only for a normal start; an elevated one shows up through the rescan below.
      emit(engine_events::ProcessStatusChanged{name, true});
    }
  } catch (const std::exception& e) {
    _log.error("Failed to launch " + name + ": " + e.what());
    emit_error(std::string("Launch failed: ") + e.what());
    return false;
  }
  _hooks.rescan_soon({0.5, 1.5});
  return true;
}

void Launching::terminate_instance(const std::string& app_name, std::int64_t pid) {
  std::string pid_text = std::to_string(pid);
  try {
    // The range is checked before the cast to 32 bits: 4294967297 would otherwise become 1 and end
    // an unrelated process.
    if (pid <= 0 || pid > std::numeric_limits<std::uint32_t>::max()) {
      throw std::runtime_error("there is no process " + pid_text);
    }
    _tool_processes.end_tree(static_cast<std::uint32_t>(pid));
  } catch (const std::exception& e) {
    _log.error("Failed to kill instance " + pid_text + ": " + e.what());
    return;
  }
  _log.info("Killed instance " + pid_text + " of " + app_name);
}

void Launching::terminate(const std::string& name) {
  const auto running = _running.map();
  auto found = running->find(name);
  const Json instances = found == running->end() ? Json::array() : found->second;
  std::vector<std::int64_t> pids;
  for (const auto& process : instances) {
    auto pid = process.is_object() ? process.find("pid") : process.end();
    // Entries without a whole-number pid are skipped; for an entry that is not an object, pid is
    // already end().
    if (pid != process.end() && pid->is_number_integer()) {
      pids.push_back(pid->get<std::int64_t>());
    }
  }
  // All instances at once: each stop waits for taskkill, and several in turn add up to seconds.
  // The descendants of an ended tree are usually gone when their turn comes.
  run_in_parts(pids.size(), [&](std::size_t i) { terminate_instance(name, pids[i]); });
  // Rescans even when no instance was listed or a stop failed, since terminate_instance logs its
  // failures instead of throwing them.
  _hooks.rescan_soon({0.5});
}

}  // namespace plivek
