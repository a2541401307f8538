// The services one run of `plivek` works with, wired as the launcher window wires them: the
// settings (after their one-time repairs), the engine over the install folder and server of this
// run, the app view, and the engine's events turned into the sentences and the progress line of
// the console. The engine's schedule loop is never started: each command asks for exactly the
// work it needs.
//
// Threads: built and used on the command's thread; event handlers run on the engine's threads and
// touch only the console and the error list (under its lock). The destructor stops the engine and
// waits for its threads, so nothing is left running or half written when the program ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"
#include "launcher/config_manager.h"
#include "launcher/os_services.h"
#include "launcher/prefs.h"
#include "launcher/store.h"
#include "launcher/update_manager.h"

namespace plivek::cli {

// Where this run's install folder and server come from: the option, else the environment variable
// (when not empty), else the settings (nothing here). Throws UsageError for a --server that is not
// a usable address.
struct RunPlaces {
  std::optional<std::filesystem::path> install_path;
  std::optional<std::string> server_url;
};
RunPlaces run_places(const Invocation& invocation);

// The settings object, repaired once per run as the window's start-up repairs it.
ConfigManager& settings();

class Session {
 public:
  Session(const Invocation& invocation, Console& console);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  UpdateManager& engine() { return _services->engine(); }
  AppStore& store() { return *_store; }
  ConfigManager& config() { return _config; }

  // The messages of `error_occurred` since the last call, oldest first (each already told).
  std::vector<std::string> take_errors();
  // One catalogue fetch, waited for at most 30 seconds; false when it failed (the cached catalogue
  // stays in use).
  bool fetch_catalogue();
  // The same, with `meanwhile` run on this thread while the catalogue is on its way.
  bool fetch_catalogue(const std::function<void()>& meanwhile);
  // The fetch, with a scan of the running tools in the meantime.
  bool scan_and_fetch();
  // Why the last fetch failed, for the user.
  std::string fetch_error() const;
  // The launcher release that a fetch of this run announced as newer than this program, if any.
  std::optional<Json> launcher_update();

 private:
  void wire_events();

  Console& _console;
  ConfigManager& _config;
  Prefs _prefs;
  std::unique_ptr<OsServices> _services;
  UpdateManager* _engine = nullptr;
  std::unique_ptr<AppStore> _store;
  std::mutex _errors_lock;
  std::vector<std::string> _errors;
  std::optional<Json> _launcher_update;  // under _errors_lock
  bool _fetch_timed_out = false;
  std::vector<Subscription> _subscriptions;
};

}  // namespace plivek::cli
