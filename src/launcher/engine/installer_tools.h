// Installer tools (vendor exe and msi installers): the task that downloads, verifies and runs the
// vendor's installer, silently or guided, and records where the program went; the task that runs
// the uninstaller Windows recorded for it; and finding the program again through the Uninstall
// entries when a vendor upgrade moved it. The launcher never writes or deletes the program's own
// folder.
//
// Threads: the engine's pool (one task per tool, under its task lock), a timer (the probe after a
// timed-out install) and callers' threads (adopting, launching). Index changes go through the
// local index; the map of programs found outside the launcher is the installed programs' own.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/timers.h"
#include "launcher/engine/app_map.h"
#include "launcher/engine/catalogue_refresh.h"
#include "launcher/engine/downloads.h"
#include "launcher/engine/installed_programs.h"
#include "launcher/engine/tool_task_kit.h"
#include "launcher/logger.h"
#include "launcher/task_progress.h"
#include "launcher/uninstall_registry.h"
#include "platform/runner.h"

namespace plivek {

class InstallerTools {
 public:
  using ToolLockSlot = ToolTaskKit::ToolLockSlot;
  struct Options {
    // Whether vendor installers can run here: on Windows, or anywhere with a replacement runner.
    bool runs_installers = false;
    // How long after a timed-out install the external probe looks for the program once more.
    std::chrono::duration<double> timed_out_probe_delay{30.0};
  };
  // The installed tool's program as the index records it.
  using ExePath = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

  InstallerTools(Options options, ExePath exe_path, ToolTaskKit& kit, Downloads& downloads, InstalledPrograms& programs,
                 const CatalogueRefresh& catalogue, const UninstallRegistry& registry, CreepingBars& creeping_bars,
                 OneShotTimers& timers, platform::ProcessRunner& runner, Log& log)
      : _options(options),
        _exe_path(std::move(exe_path)),
        _kit(kit),
        _downloads(downloads),
        _programs(programs),
        _catalogue(catalogue),
        _registry(registry),
        _creeping_bars(creeping_bars),
        _timers(timers),
        _runner(runner),
        _log(log) {}

  bool runs_installers() const { return _options.runs_installers; }
  platform::ProcessRunner& runner() const { return _runner; }

  // Runs the entry's installer at its latest version; failures are logged and reported.
  bool install(const std::string& name, const Json& entry, const ToolLockSlot& tool_lock);
  // Runs the uninstaller Windows has for the tool, else the one its index entry recorded.
  bool uninstall(const std::string& name, const Json& entry);

  // Puts the found program in the index; `adopted` for one installed outside the launcher.
  void record_installed(const std::string& name, const Json& entry, const Detection& detection, bool adopted = false);
  // Whether its Uninstall entry or its program is still there.
  bool looks_installed(const std::string& name, const Json& local_entry) const;
  // Looks for a moved program with the index entry completed by the catalogue's, and records where
  // it is now; nothing when it is not found or the tool left the library meanwhile.
  std::optional<std::filesystem::path> rediscover(const std::string& name, const Json& local_entry);
  // Publishes the catalogue's installer tools found outside the launcher; `external_found` when changed.
  AppMapPtr probe_external();

 private:
  Options _options;
  ExePath _exe_path;
  ToolTaskKit& _kit;
  Downloads& _downloads;
  InstalledPrograms& _programs;
  const CatalogueRefresh& _catalogue;
  const UninstallRegistry& _registry;
  CreepingBars& _creeping_bars;
  OneShotTimers& _timers;
  platform::ProcessRunner& _runner;
  Log& _log;
};

}  // namespace plivek
