// An engine over a real install folder and settings file, with processes, windows and Uninstall
// entries from fakes, and the app view on top of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "launcher/prefs.h"
#include "launcher/store.h"
#include "launcher/update_manager.h"
#include "support/test_support.h"

namespace plivek::test {

struct StoreMachine {
  TempDir dir;
  std::filesystem::path install = dir / "tools";
  std::filesystem::path settings = dir / "settings.ini";
  ConfigManager config{{settings}};
  RecordingLog log;
  FakeHttpClient http;
  FakeProcessTable processes;
  FakeDesktop desktop;
  ProcessMonitor monitor{processes, desktop};
  FakeRegistry registry_data;
  UninstallRegistry registry{
      registry_data, {{platform::Hive::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}}};
  std::unique_ptr<UpdateManager> engine;
  std::unique_ptr<Prefs> prefs;
  std::unique_ptr<AppStore> store;

  // The catalogue as last fetched and the local index, as the engine finds them at start.
  void start(const Json& catalogue, const Json& local, AppStoreEngineCalls calls = {}) {
    write_file(install / ".cache" / "server_index.json", catalogue.dump());
    write_file(install / "local_installed.json", local.dump());
    UpdateManagerOptions options;
    options.install_path = install;
    options.server_url = "http://repo.test";
    options.config = &config;
    options.logger = &log;
    options.http = &http;
    options.process_monitor = &monitor;
    options.registry = &registry;
    options.fetch_delay = std::chrono::duration<double>(0);
    engine = std::make_unique<UpdateManager>(options);
    prefs = std::make_unique<Prefs>(config, std::nullopt, true, &log);
    store = std::make_unique<AppStore>(*engine, *prefs, std::move(calls));
  }

  std::filesystem::path tool_dir(const std::string& name) const { return install / utf8_path(name); }

  // A running process of `exe` with top-level windows, as the next scan sees them.
  void run(std::uint32_t pid, const std::string& exe, const std::vector<platform::WindowId>& windows) {
    processes.processes->push_back({pid, 1, exe});
    for (auto window : windows) {
      desktop.windows.push_back({window, true, "Window " + std::to_string(window), pid, false});
    }
    engine->_check_running_processes();
  }
};

}  // namespace plivek::test
