// The engine as most tests need it: a private install folder and settings file, a recording log,
// fakes for the network, processes, windows and Uninstall entries, and its events recorded and
// waitable. A test that needs the real thing (the test servers, the OS's process table) replaces
// that one option after `options()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_desktop.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "launcher/update_manager.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek::test {

// The engine's events in the order they went out, each as the pages receive it (name and arguments).
class EventRecorder {
 public:
  using Event = std::pair<std::string, Json>;

  void attach(UpdateManager& m, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      _subscriptions.push_back(m.on(name, make_handler([this, name](const Json& args) {
                                      {
                                        std::lock_guard guard(_lock);
                                        _events.emplace_back(name, args);
                                      }
                                      _changed.notify_all();
                                    })));
    }
  }
  std::vector<Event> all() const {
    std::lock_guard guard(_lock);
    return _events;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, args] : all()) {
      out.push_back(name);
    }
    return out;
  }
  std::vector<Json> args_of(const std::string& event) const {
    std::lock_guard guard(_lock);
    return matching(event);
  }
  size_t count(const std::string& event) const { return args_of(event).size(); }
  bool empty() const {
    std::lock_guard guard(_lock);
    return _events.empty();
  }
  // Waits (at most `limit`) until the events of that name satisfy `done`.
  bool wait_for(const std::string& event, const std::function<bool(const std::vector<Json>&)>& done,
                std::chrono::duration<double> limit = std::chrono::seconds(10)) const {
    std::unique_lock guard(_lock);
    return _changed.wait_for(guard, limit, [&] { return done(matching(event)); });
  }
  // Waits (at most `limit`) until there is one of that name.
  bool wait_for(const std::string& event, std::chrono::duration<double> limit = std::chrono::seconds(10)) const {
    return wait_for(
        event, [](const std::vector<Json>& seen) { return !seen.empty(); }, limit);
  }
  void clear() {
    std::lock_guard guard(_lock);
    _events.clear();
  }

 private:
  std::vector<Json> matching(const std::string& event) const {
    std::vector<Json> out;
    for (const auto& [name, args] : _events) {
      if (name == event) {
        out.push_back(args);
      }
    }
    return out;
  }

  mutable std::mutex _lock;
  mutable std::condition_variable _changed;
  std::vector<Event> _events;
  std::vector<Subscription> _subscriptions;
};

struct EngineFixture {
  static constexpr const char* FAKE_SERVER = "http://repo.test";

  TempDir dir;
  std::filesystem::path install = dir / "tools";
  std::filesystem::path settings = dir / "settings.ini";
  ScopedEnv home{"HOME", (dir.path() / "home").string()};  // where a protected password's key would go
  std::unique_ptr<ConfigManager> config = std::make_unique<ConfigManager>(std::vector<std::filesystem::path>{settings});
  RecordingLog log;
  FakeHttpClient http;
  FakeProcessTable processes;
  FakeDesktop desktop;
  ProcessMonitor monitor{processes, desktop};
  FakeRegistry registry_data;
  UninstallRegistry registry;
  EventRecorder events;

  // `uninstall_keys`: where the registry reader looks for Uninstall entries (none by default).
  explicit EngineFixture(std::vector<UninstallKey> uninstall_keys = {})
      : registry(registry_data, std::move(uninstall_keys)) {}

  // The engine's options over this fixture. The network is the real one unless `base` names a
  // client (`with_fake_http`). `settings_text`, when given, is written as the settings file and read
  // anew; `catalogue`, when given, is the cached catalogue the engine finds at start.
  UpdateManagerOptions options(const std::string& server, UpdateManagerOptions base = {},
                               const std::string& settings_text = {}, const Json& catalogue = nullptr) {
    if (!settings_text.empty()) {
      write_file(settings, settings_text);
      config = std::make_unique<ConfigManager>(std::vector<std::filesystem::path>{settings});
    }
    if (!catalogue.is_null()) {
      write_file(install / ".cache" / "server_index.json", catalogue.dump());
    }
    base.install_path = install;
    base.server_url = server;
    base.config = config.get();
    base.logger = &log;
    base.process_monitor = &monitor;
    base.registry = &registry;
    base.fetch_delay = std::chrono::milliseconds(1);
    return base;
  }
  UpdateManagerOptions with_fake_http(UpdateManagerOptions base = {}) {
    base.http = &http;
    return base;
  }

  // An engine over `options(...)` with `recorded` events recorded.
  template <class Engine = UpdateManager>
  std::unique_ptr<Engine> make(const std::string& server, UpdateManagerOptions base = {},
                               const std::string& settings_text = {}, const Json& catalogue = nullptr,
                               const std::vector<std::string>& recorded = {"download_progress", "assets_updated",
                                                                           "error_occurred", "app_list_updated"}) {
    return attach(std::make_unique<Engine>(options(server, std::move(base), settings_text, catalogue)), recorded);
  }
  template <class Engine>
  std::unique_ptr<Engine> attach(std::unique_ptr<Engine> engine, const std::vector<std::string>& recorded) {
    events.attach(*engine, recorded);
    return engine;
  }
};

}  // namespace plivek::test
