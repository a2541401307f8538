// A launcher for the Backend's tests: the engine fixture (private folder, settings, log, registry)
// with a fake host, windows, desktop, tray, notifier and thumbnails, the real engine over the
// reference repository server. A test's own rig adds the dock and preview controllers it wants and builds the Backend.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_desktop.h"
#include "fakes/fake_host.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_thumbnails.h"
#include "fakes/fake_tool_processes.h"
#include "fakes/fake_tray.h"
#include "fakes/fake_windowing.h"
#include "launcher/app.h"
#include "launcher/process_monitor.h"
#include "support/engine_fixture.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek::test {

// One pushed event as the page receives it.
struct Pushed {
  std::string event;
  Json data;
};

// The event and data of a push envelope; fails the test when the script is not one.
inline Pushed parse_push(const std::string& script) {
  const std::string head = "window.plivek && plivek.on(";
  EXPECT_EQ(script.rfind(head, 0), 0u) << script;
  EXPECT_EQ(script.back(), ')');
  // The page's own JSON parser reads the same text: a JSON array of the two values.
  Json both = Json::parse("[" + script.substr(head.size(), script.size() - head.size() - 1) + "]");
  return {both[0].get<std::string>(), both[1]};
}

// The fake desktop, also keeping where the last menu opened.
struct MenuDesktop : FakeScreenDesktop {
  std::uint32_t popup_menu(platform::WindowId owner, const std::vector<platform::MenuItem>& items, platform::Point at,
                           bool dark) override {
    menu_at = at;
    return FakeScreenDesktop::popup_menu(owner, items, at, dark);
  }
  platform::Point menu_at;
};

struct BackendRig : EngineFixture {
  std::filesystem::path dist = dir / "frontend" / "dist";
  FakeHost host;
  MenuDesktop desk;
  FakeThumbnails thumbs;
  FakeTrayService tray;
  FakeNotifier notifier;
  // The Backend's engine sees the windows of this rig's desktop.
  ProcessMonitor desk_monitor{processes, desk};
  FakeToolProcesses tool_processes;
  // Declared last, so it ends before the fakes it uses.
  std::unique_ptr<Backend> backend;

  BackendRig() {
    for (const char* page : {"main", "dock", "preview"}) {
      write_file(dist / (std::string(page) + ".html"), "<html></html>");
    }
    host.on_create = [this](FakeWindow& w) {
      desk.own_titles[w.title()] = w.native_handle();
      if (!w.options.hidden) {
        desk.shown.insert(w.native_handle());
      }
    };
  }
  BackendRig(const BackendRig&) = delete;
  BackendRig& operator=(const BackendRig&) = delete;
  ~BackendRig() {
    backend.reset();
    notifier.drain();
  }

  // The services over this rig's fakes, without the dock and preview factories.
  BackendServices services(const std::string& server = test_servers().repo_url()) {
    using namespace std::chrono_literals;
    BackendServices s;
    s.host = &host;
    s.screens = &desk;
    s.placement = &desk;
    s.chrome = &desk;
    s.desktop = &desk;
    s.tray = &tray;
    s.notifier = &notifier;
    s.registry = &registry_data;
    s.engine = options(server);
    s.engine.process_monitor = &desk_monitor;
    s.engine.tool_processes = &tool_processes;
    s.engine.fetch_delay = std::chrono::duration<double>(0);
    s.legacy_prefs = std::nullopt;
    s.app_icon = dir / "icon.ico";
    s.frontend_dist = dist;
    s.app_user_model_id = "PlivekLauncher.Test";
    s.handle_wait = 300ms;
    s.handle_poll = 10ms;
    return s;
  }

  FakeWindow& window(const std::string& key) { return host.windows.at(key == MAIN ? 0 : key == DOCK ? 1 : 2); }
  platform::WindowId handle(const std::string& key) { return window(key).native_handle(); }
  void start() {
    backend->create_windows();
    backend->on_started();
  }
  // Starts, and lets every page ask for its state.
  void start_ready() {
    start();
    for (const char* key : WINDOW_KEYS) {
      window(key).call("get_state");
      window(key).clear_scripts();
    }
  }
  std::vector<Pushed> pushes(const std::string& key) {
    std::vector<Pushed> out;
    for (const auto& script : window(key).taken_scripts()) {
      if (script.rfind("window.plivek && ", 0) == 0) {  // not the drop target question
        out.push_back(parse_push(script));
      }
    }
    return out;
  }
  std::vector<Json> data_of(const std::string& key, const std::string& event) {
    std::vector<Json> out;
    for (auto& p : pushes(key)) {
      if (p.event == event) {
        out.push_back(p.data);
      }
    }
    return out;
  }
};

}  // namespace plivek::test
