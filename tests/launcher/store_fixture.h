// An engine over a real install folder and settings file, with processes, windows and Uninstall
// entries from fakes, and the app view on top of it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/text.h"
#include "launcher/prefs.h"
#include "launcher/store.h"
#include "support/engine_fixture.h"

namespace plivek::test {

struct StoreMachine : EngineFixture {
  std::unique_ptr<UpdateManager> engine;
  std::unique_ptr<Prefs> prefs;
  std::unique_ptr<AppStore> store;

  StoreMachine() : EngineFixture({{platform::Hive::local_machine, std::string(UNINSTALL_PATH)}}) {}

  // The catalogue as last fetched and the local index, as the engine finds them at start.
  void start(const Json& catalogue, const Json& local, AppStoreEngineCalls calls = {}) {
    write_file(install / "local_installed.json", local.dump());
    auto o = options(FAKE_SERVER, with_fake_http(), {}, catalogue);
    o.fetch_delay = std::chrono::duration<double>(0);
    engine = std::make_unique<UpdateManager>(o);
    prefs = std::make_unique<Prefs>(*config, std::nullopt, true, &log);
    store = std::make_unique<AppStore>(*engine, *prefs, std::move(calls));
  }

  std::filesystem::path tool_dir(const std::string& name) const { return install / utf8_path(name); }

  // A running process of `exe` with top-level windows, as the next scan sees them.
  void run(std::uint32_t pid, const std::string& exe, const std::vector<platform::WindowId>& windows) {
    processes.processes->push_back({pid, 1, exe});
    for (auto window : windows) {
      desktop.windows.push_back({window, true, "Window " + std::to_string(window), pid, false});
    }
    engine->check_running_processes();
  }
};

}  // namespace plivek::test
