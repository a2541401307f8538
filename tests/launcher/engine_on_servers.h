// An engine over a private install folder and settings file that talks to the test servers (or to a
// fake client), with its events recorded and waitable.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_desktop.h"
#include "fakes/fake_registry.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "launcher/update_manager.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek::test {

// Handlers append name and argument pairs under one mutex, from whichever thread raises the event,
// and the test reads them back in arrival order. The handlers keep a pointer to this object, so it
// must stay in place and outlive the last event of an engine it is attached to.
class RecordedEvents {
 public:
  void attach(UpdateManager& m, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      m.on(name, make_handler([this, name](const Json& args) {
             {
               std::lock_guard guard(_lock);
               _events.emplace_back(name, args);
             }
             // The lock is already released here, so a woken waiter can take it at once.
             _changed.notify_all();
           }));
    }
  }
  std::vector<Json> args_of(const std::string& event) const {
    std::lock_guard guard(_lock);
    std::vector<Json> out;
    for (const auto& [name, args] : _events) {
      if (name == event) {
        out.push_back(args);
      }
    }
    return out;
  }
  // Waits (at most 10 s) until the events of that name satisfy `done`.
  bool wait_for(const std::string& event, const std::function<bool(const std::vector<Json>&)>& done) const {
    std::unique_lock guard(_lock);
    // The condition is tested before the first wait, so events recorded earlier count too. It runs
    // with the mutex held: `done` must not call args_of or clear on this object, because the mutex
    // is not recursive. After ten seconds the result is whatever `done` says then.
    return _changed.wait_for(guard, std::chrono::seconds(10), [&] {
      std::vector<Json> matching;
      for (const auto& [name, args] : _events) {
        if (name == event) {
          matching.push_back(args);
        }
      }
      return done(matching);
    });
  }
  void clear() {
    std::lock_guard guard(_lock);
    _events.clear();
  }

 private:
  // Mutable because the const readers have to lock it and wait on the condition variable.
  mutable std::mutex _lock;
  mutable std::condition_variable _changed;
  std::vector<std::pair<std::string, Json>> _events;
};

// Member order matters: the paths are built from the folder, and the monitor and registry from the
// fakes declared above them. The engine receives raw pointers to these members, so this object
// must outlive the engines it makes and must not be moved meanwhile.
struct EngineOnServers {
  TempDir dir;
  std::filesystem::path install = dir / "tools";
  std::filesystem::path settings = dir / "settings.ini";
  ScopedEnv home{"HOME", (dir.path() / "home").string()};  // where a protected password's key would go
  std::unique_ptr<ConfigManager> config;
  RecordingLog log;
  FakeProcessTable processes;
  FakeDesktop desktop;
  ProcessMonitor monitor{processes, desktop};
  FakeRegistry registry_data;
  UninstallRegistry registry{registry_data, {}};
  RecordedEvents events;

  // `settings_text` is the settings file's content; `catalogue`, when given, is the cached catalogue.
  UpdateManagerOptions options(const std::string& server, UpdateManagerOptions base = {},
                               const std::string& settings_text = {}, const Json& catalogue = nullptr) {
    // An empty text writes nothing, so a file left by an earlier call stays as it was.
    if (!settings_text.empty()) {
      write_file(settings, settings_text);
    }
    if (!catalogue.is_null()) {
      write_file(install / ".cache" / "server_index.json", catalogue.dump());
    }
    // Built after the files are written, so they are in place whenever the manager reads them. A
    // second call destroys the previous manager, so an engine made from earlier options must be
    // gone by then.
    config = std::make_unique<ConfigManager>(std::vector<std::filesystem::path>{settings});
    base.install_path = install;
    base.server_url = server;
    base.config = config.get();
    base.logger = &log;
    base.process_monitor = &monitor;
    base.registry = &registry;
    base.fetch_delay = std::chrono::milliseconds(1);
    return base;
  }

  // Engine may be a subclass, as long as it is constructible from the options and converts to
  // UpdateManager for attach.
  template <class Engine = UpdateManager>
  std::unique_ptr<Engine> make(const std::string& server, UpdateManagerOptions base = {},
                               const std::string& settings_text = {}, const Json& catalogue = nullptr) {
    auto m = std::make_unique<Engine>(options(server, std::move(base), settings_text, catalogue));
    // Recording starts once the constructor has returned, so events raised during construction are
    // not seen.
    events.attach(*m, {"download_progress", "assets_updated", "error_occurred", "app_list_updated"});
    return m;
  }
};

}  // namespace plivek::test
