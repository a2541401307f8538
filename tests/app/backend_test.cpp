// The Backend, the page bridge and the three page APIs against a fake host, the fake desktop and
// fake dock and preview controllers, with the real engine over the reference repository server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/backend_rig.h"
#include "base/text.h"
#include "launcher/app.h"
#include "launcher/app_apis.h"
#include "launcher/fgtrace.h"
#include "launcher/start_flags.h"
#include "platform/atomic_write.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records each state-changing call as one line of text, in call order, so a test can compare the
// whole conversation with the dock as a list. The queries visible, edge and auto_hide answer from
// plain state and leave no entry, so a test that expects an exact list isn't disturbed by how
// often they are asked.
class FakeDock : public DockControl {
 public:
  void attach(platform::WindowId window) override { record("attach " + std::to_string(window)); }
  void set_visible(bool v) override {
    shown = v;
    record(v ? "show" : "hide");
  }
  void reveal() override {
    shown = true;
    record("reveal");
  }
  bool visible() override { return shown; }
  std::string edge() override { return current_edge; }
  void set_edge(const std::string& edge) override {
    current_edge = edge;
    record("edge " + edge);
  }
  bool auto_hide() override { return hiding; }
  void set_auto_hide(bool enabled) override {
    hiding = enabled;
    record(enabled ? "auto_hide on" : "auto_hide off");
  }
  void set_suspended(bool s) override { record(s ? "suspend" : "resume"); }
  // The cast drops the fraction, so a length of 56.0 is recorded as "length 56" and not with the
  // six decimals std::to_string gives a double.
  void set_content_length(double length) override { record("length " + std::to_string(static_cast<int>(length))); }
  void begin_drag() override { record("drag"); }

  // Hands out a copy made under the lock, so a test can walk the list while another thread is
  // still adding calls to the original.
  std::vector<std::string> calls() {
    std::lock_guard guard(_lock);
    return _calls;
  }
  // Tests may set these directly to put the dock into a state; unlike set_visible and
  // set_auto_hide, that adds no entry to the recorded calls.
  std::atomic<bool> shown{false}, hiding{false};
  std::string current_edge = "bottom";

 private:
  void record(std::string call) {
    std::lock_guard guard(_lock);
    _calls.push_back(std::move(call));
  }
  std::mutex _lock;
  std::vector<std::string> _calls;
};

// The same recording scheme as FakeDock for the preview window. show only records the request: it
// leaves shown and showing as they were, so visible and app keep answering with what a test has
// assigned to those fields.
class FakePreview : public PreviewControl {
 public:
  void attach(platform::WindowId window) override { record("attach " + std::to_string(window)); }
  void hide() override {
    shown = false;
    record("hide");
  }
  bool visible() override { return shown; }
  std::string app() override { return showing; }
  Json stats() override { return Json::object({{"registered", 0}, {"failed", 0}}); }
  void show(const std::string& name, const Json&) override { record("show " + name); }
  // std::to_string writes six decimals, so cutting to four characters turns 0.3, written
  // "0.300000", into "0.30". That keeps two decimals for delays under ten seconds; a longer delay
  // would lose one.
  void schedule_hide(double seconds) override { record("schedule_hide " + std::to_string(seconds).substr(0, 4)); }
  void cancel_hide() override { record("cancel_hide"); }
  // Records the token and the number of boxes, not their contents: token 7 with one box becomes
  // "layout 7 1".
  void layout(const Json& token, const Json& boxes) override {
    record("layout " + token.dump() + " " + std::to_string(boxes.size()));
  }
  void activate(platform::WindowId window) override { record("activate " + std::to_string(window)); }
  void close_window(platform::WindowId window) override { record("close " + std::to_string(window)); }

  std::vector<std::string> calls() {
    std::lock_guard guard(_lock);
    return _calls;
  }
  std::atomic<bool> shown{false};
  std::string showing;

 private:
  void record(std::string call) {
    std::lock_guard guard(_lock);
    _calls.push_back(std::move(call));
  }
  std::mutex _lock;
  std::vector<std::string> _calls;
};

using test::parse_push;
using test::Pushed;

// A launcher with fake dock and preview controllers.
struct Rig : test::BackendRig {
  // Plain pointers into objects that the factories below hand over to their caller. They stay null
  // until the factory has run, and are valid only as long as the new owner keeps the controller.
  FakeDock* dock = nullptr;
  FakePreview* preview = nullptr;

  // Replaces the two controller factories before the services are moved into the Backend;
  // afterwards the local copy can no longer be changed. The lambdas capture this to fill in dock
  // and preview, so a Rig must stay at the address where it was built.
  explicit Rig(bool minimized = false, const std::string& server = test::test_servers().repo_url()) {
    BackendServices s = services(server);
    s.make_dock = [this](Backend&) {
      auto d = std::make_unique<FakeDock>();
      dock = d.get();
      return d;
    };
    s.make_preview = [this](Backend&) {
      auto p = std::make_unique<FakePreview>();
      preview = p.get();
      return p;
    };
    backend = std::make_unique<Backend>(std::move(s), minimized, nullptr, true);
  }
  // Raises an engine event directly, so a test reaches the Backend's handlers without having to
  // cause the download, update or uninstall that would normally lead to it.
  void emit(const std::string& event, Json args) { backend->engine().emit(event, args); }
};

TEST(Backend, CreatesTheThreeWindowsAsTheTableSays) {
  Rig rig(true);
  rig.backend->create_windows();
  ASSERT_EQ(rig.host.windows.size(), 3u);
  // The lock is taken while the windows are created and is still held here. on_started gives it
  // back, which the start-up test below checks.
  EXPECT_TRUE(rig.desk.foreground_locked);
  auto& main = rig.window(MAIN).options;
  auto& dock = rig.window(DOCK).options;
  auto& preview = rig.window(PREVIEW).options;
  EXPECT_EQ(main.title, "Plivek Launcher v2.1");
  EXPECT_EQ(dock.title, "Plivek Dock");
  EXPECT_EQ(preview.title, "Plivek Preview");
  // The built pages, at the host's own page address (each web engine has its own).
  EXPECT_EQ(main.url, std::string(host::PAGE_SCHEME_URL) + "main.html");
  EXPECT_EQ(dock.url, std::string(host::PAGE_SCHEME_URL) + "dock.html");
  // Comparing tied tuples checks all four sizes in one expectation, in the order width, height,
  // minimum width, minimum height.
  EXPECT_EQ(std::tie(main.width, main.height, main.min_width, main.min_height), std::make_tuple(1180, 760, 880, 580));
  EXPECT_FALSE(main.x.has_value());
  EXPECT_TRUE(main.hidden) << "started minimised";
  EXPECT_EQ(main.background, std::optional<std::string>("#2E3440"));
  EXPECT_TRUE(main.takes_focus && main.resizable && !main.on_top);
  EXPECT_EQ(std::tie(dock.width, dock.height), std::make_tuple(400, 56));
  EXPECT_EQ(std::tie(preview.width, preview.height), std::make_tuple(300, 200));
  // Dock and preview are created unhidden but parked far off screen at -12000, so they exist
  // without being seen until something places them. Neither takes focus or can be resized by the
  // user, and both stay on top.
  for (const auto* o : {&dock, &preview}) {
    EXPECT_EQ(o->x, std::optional<int>(-12000));
    EXPECT_EQ(o->y, std::optional<int>(-12000));
    EXPECT_EQ(std::tie(o->min_width, o->min_height), std::make_tuple(40, 40));
    EXPECT_TRUE(o->on_top && !o->takes_focus && !o->resizable && !o->hidden);
    EXPECT_FALSE(o->background.has_value());
  }
  EXPECT_EQ(dock.kind, host::WindowKind::dock);
  EXPECT_EQ(preview.kind, host::WindowKind::popup);
  for (const auto* o : {&main, &dock, &preview}) {
    EXPECT_TRUE(o->frameless && o->transparent);
  }
  // Only the listed operations are callable; the internals are not.
  auto names = [](const host::PageApi& api) {
    // Collecting the names in a set makes the comparison independent of the order in which the
    // operations were registered.
    std::set<std::string> out;
    for (const auto& [name, op] : api) {
      out.insert(name);
    }
    return out;
  };
  EXPECT_EQ(names(rig.window(DOCK).api), (std::set<std::string>{"get_state", "click", "hover", "hover_end", "resize",
                                                                "begin_drag", "open_main", "context_menu"}));
  EXPECT_EQ(names(rig.window(PREVIEW).api),
            (std::set<std::string>{"get_state", "layout", "enter", "leave", "activate", "close_window"}));
  // Only the count is checked for the main window, so adding or removing one of its operations
  // means changing this number as well.
  EXPECT_EQ(names(rig.window(MAIN).api).size(), 47u);
  for (const char* internal : {"_track", "_hwnd", "_record", "push", "quit"}) {
    EXPECT_FALSE(rig.window(MAIN).api.contains(internal)) << internal;
  }
}

TEST(Backend, PageAddressesComeFromTheDevServerOrTheBuiltPages) {
  test::TempDir dir;
  fs::path dist = dir / "frontend" / "dist";
  {
    // The inner scope ends this setting before the next one starts, so the two don't overlap. Both
    // trailing slashes of the address must go, or the result would hold more than one slash before
    // dock.html.
    test::ScopedEnv dev("PLIVEK_DEV_SERVER", "http://127.0.0.1:5173//");
    EXPECT_EQ(page_url("dock", dist), "http://127.0.0.1:5173/dock.html");
  }
  test::ScopedEnv dev("PLIVEK_DEV_SERVER", "");
  try {
    page_url("main", dist);
    ADD_FAILURE() << "no pages, no address";
  } catch (const FrontendMissing& e) {
    std::string message = e.what();
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means
    // that the message starts with this prefix.
    EXPECT_EQ(message.rfind("Frontend not built: ", 0), 0u) << message;
    // The folder named in the message is the absolute path of frontend, the parent of the dist
    // folder that was passed in. Neither was created in the temporary folder.
    EXPECT_THAT(message, ::testing::EndsWith("in " + path_utf8(fs::absolute(dir / "frontend"))));
  }
}

TEST(Backend, StartUpAppliesChromeAttachesControllersAndShowsTheTray) {
  Rig rig;
  rig.start();
  EXPECT_FALSE(rig.desk.foreground_locked) << "unlocked at the end of start-up";
  auto main_id = rig.window(MAIN).native_handle();
  auto dock_id = rig.window(DOCK).native_handle();
  auto preview_id = rig.window(PREVIEW).native_handle();
  // ElementsAre wants exactly this one entry, so start-up may attach the dock but must not show,
  // hide or move it through the controller. The same holds for the preview on the next line.
  EXPECT_THAT(rig.dock->calls(), ElementsAre("attach " + std::to_string(dock_id)));
  EXPECT_THAT(rig.preview->calls(), ElementsAre("attach " + std::to_string(preview_id)));
  EXPECT_EQ(rig.desk.foreground, main_id) << "brought to the front when not minimised";
  Json diag = rig.backend->diag();
  EXPECT_EQ(diag["main"]["custom_frame"], true);
  EXPECT_TRUE(diag["main"]["backdrop_hresult"].is_object());
  EXPECT_EQ(diag["dock"]["toolwindow"], true);
  EXPECT_EQ(diag["dock"]["noactivate"], true);
  // This stays true although the desktop is already unlocked at this point, as checked above, so
  // the field can't be read as the present state of the lock.
  EXPECT_EQ(diag["foreground_lock"], true);
  EXPECT_EQ(diag["tray"]["visible"], true);
  EXPECT_EQ(rig.tray.specs().size(), 1u);
  // The closing handler, drop and maximise handlers are in place.
  EXPECT_TRUE(rig.window(MAIN).closing && rig.window(DOCK).dropped && rig.window(MAIN).maximized);
}

TEST(Backend, StartedMinimisedNeverBringsTheMainWindowForward) {
  Rig rig(true);
  rig.start();
  EXPECT_EQ(rig.desk.foreground, 0u);
  EXPECT_FALSE(rig.window(MAIN).is_visible());
  // The tray icon appears in a minimised start too, and exactly once; the main window is hidden
  // here, and toggle_from_tray is one way to bring it back.
  EXPECT_EQ(rig.tray.specs().size(), 1u);
}

TEST(Backend, AWindowWithoutAHandleEndsStartUpWithItsTitle) {
  Rig rig;
  rig.backend->create_windows();
  // Start-up finds the native windows by title on the fake desktop. Taking the dock's title away
  // after the windows were created makes that lookup fail in on_started and not in create_windows.
  rig.desk.own_titles.erase("Plivek Dock");
  try {
    rig.backend->on_started();
    ADD_FAILURE() << "start-up went on";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "window not found: Plivek Dock");
  }
  EXPECT_TRUE(rig.tray.specs().empty()) << "the steps after the failed one did not run";
}

TEST(Bridge, PushesReachOnlyReadyWindowsInBroadcastOrderAsAscii) {
  std::vector<std::string> order;  // outlives the rig, whose pages answer into it
  std::mutex order_lock;
  Rig rig;
  rig.start();
  // Each window gets its own answer function, which sees the scripts sent to that page. key is
  // captured by value because the loop variable changes with each round, while order and its lock
  // are shared by reference.
  for (const char* key : WINDOW_KEYS) {
    // Only the toasts of this test: the engine's own first fetch pushes too.
    rig.window(key).answers = [&order, &order_lock, key](const std::string& script) {
      if (script.find("plivek.on(\"toast\"") != std::string::npos) {
        std::lock_guard guard(order_lock);
        order.push_back(key);
      }
      return Json();
    };
  }
  rig.backend->broadcast("toast", Json::object({{"text", "early"}}));
  EXPECT_TRUE(order.empty()) << "no page has asked for its state yet";

  // Asking for the state is what makes a window ready for pushes. The pages ask here in the order
  // dock, preview, main, while the broadcast below must arrive as main, dock, preview; so the
  // order comes from the broadcast and not from which page was ready first.
  Json state = rig.window(DOCK).call("get_state");
  for (const char* field : {"theme", "apps", "dock_apps", "dock", "running", "diag", "version", "online",
                            "launcher_update", "close_to_tray", "debug"}) {
    EXPECT_TRUE(state.contains(field)) << field;
  }
  EXPECT_EQ(state["debug"], true);
  EXPECT_EQ(state["version"], "2.1");
  EXPECT_EQ(state["dock"], Json::parse(R"({"auto_hide": false, "edge": "bottom"})"));
  rig.window(PREVIEW).call("get_state");
  rig.window(MAIN).call("get_state");
  {
    // The engine may have pushed a toast to a page that became ready a moment ago, so the list is
    // emptied, under its lock, before the broadcast that is measured.
    std::lock_guard guard(order_lock);
    order.clear();
  }
  rig.window(DOCK).clear_scripts();
  // The engine's own first fetch may still push its lists meanwhile: only this test's pushes count.
  auto pushes_of = [&rig](const std::string& event) {
    std::vector<std::string> out;
    for (auto& script : rig.window(DOCK).taken_scripts()) {
      if (script.find("plivek.on(\"" + event + "\"") != std::string::npos) {
        out.push_back(script);
      }
    }
    return out;
  };

  const std::string tricky = "Caf\xC3\xA9 \xE2\x80\x94 \"quoted\" back\\slash\nline \xF0\x9F\x98\x80 </script>";
  rig.backend->broadcast("toast", Json::object({{"text", tricky}}));
  EXPECT_THAT(order, ElementsAre("main", "dock", "preview"));
  auto scripts = pushes_of("toast");
  ASSERT_EQ(scripts.size(), 1u);
  // The loop variable is an unsigned char on purpose: with a signed char, bytes from 0x80 up would
  // be negative and would pass the comparison.
  for (unsigned char c : scripts[0]) {
    ASSERT_LT(c, 0x80) << scripts[0];
  }
  EXPECT_THAT(scripts[0], HasSubstr("\\u00e9"));
  Pushed pushed = parse_push(scripts[0]);
  EXPECT_EQ(pushed.event, "toast");
  EXPECT_EQ(pushed.data["text"], tricky);
  rig.window(DOCK).clear_scripts();
  rig.backend->push(DOCK, "flash");
  // A push without data sends null. The leading window.plivek test makes the script do nothing on
  // a page whose plivek object isn't there yet, instead of raising an error in it.
  EXPECT_EQ(pushes_of("flash"), std::vector<std::string>{"window.plivek && plivek.on(\"flash\", null)"});
}

TEST(Bridge, AFailedPushIsOneLineOnStandardOutput) {
  Rig rig;
  rig.start_ready();
  // Two different failures follow: the dock's page throws while it runs the script, and the main
  // window's text can't be encoded because the byte 0xFF never occurs in valid UTF-8. In both
  // cases push must return normally and leave just a line that names the window and the event.
  rig.window(DOCK).answers = [](const std::string&) -> Json { throw host::HostError("window is gone"); };
  ::testing::internal::CaptureStdout();
  rig.backend->push(DOCK, "flash");
  rig.backend->push(MAIN, "toast", Json::object({{"text", std::string("bad \xFF utf-8")}}));
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, HasSubstr("[push:dock] flash failed: window is gone\n"));
  EXPECT_THAT(out, HasSubstr("[push:main] toast failed: "));
  EXPECT_EQ(rig.data_of(MAIN, "toast").size(), 0u) << "nothing half encoded reached the page";
  // From the GUI thread a push would wait for itself.
  rig.host.gui_thread = std::this_thread::get_id();
  ::testing::internal::CaptureStdout();
  rig.backend->push(MAIN, "flash");
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("[push:main] flash failed: "));
  EXPECT_EQ(rig.data_of(MAIN, "flash").size(), 0u);
}

// The verified installer runs on its own and the launcher ends for it; an installer that cannot be
// started leaves the launcher running with the reason, instead of ending it for nothing.
TEST(Backend, ReadyLauncherInstallerIsStartedAndOnlyThenTheLauncherQuits) {
  Rig rig(false, test::test_servers().closed_url());
  rig.start_ready();
  fs::path installer = rig.dir / "PlivekLauncherSetup-9.0.exe";
  test::write_file(installer, "setup");

  // The refused start is still recorded by the fake, so there are two starts in the end and the
  // successful one is at index 1.
  rig.tool_processes.fail_starts("The system cannot find the file specified.");
  rig.emit("launcher_ready_to_install", Json::array({path_utf8(installer)}));
  EXPECT_THAT(rig.data_of(MAIN, "toast"),
              ::testing::Contains(Json::parse(
                  R"({"text": "Launcher update failed: The system cannot find the file specified.", "ok": false})")));
  EXPECT_FALSE(rig.backend->quitting());

  // Clearing the failure lets the same event go through. The launcher must therefore still accept
  // it after the failed attempt, and not count the installer as already started.
  rig.tool_processes.fail_starts(std::nullopt);
  rig.emit("launcher_ready_to_install", Json::array({path_utf8(installer)}));
  auto starts = rig.tool_processes.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].request.program, installer);
  EXPECT_EQ(starts[1].request.parameters, "") << "the window shows the setup program's own pages";
  EXPECT_FALSE(starts[1].elevated) << "the launcher is installed per user";
  EXPECT_TRUE(rig.backend->quitting());
}

TEST(Backend, EngineEventsBecomePageEventsToastsAndNotifications) {
  // No server: nothing the engine fetches itself announces a launcher of its own.
  Rig rig(false, test::test_servers().closed_url());
  rig.start_ready();
  struct Case {
    const char* event;
    Json args;
    const char* window;
    const char* pushed;
    Json data;
  };
  // The rows run in order on one rig, so state carries over: the progress of Tool set at 12
  // percent must be gone after the later uninstalled row. Some rows pin a wording rule: with five
  // carried files the toast lists three and counts the rest, "a, b, c +2 more", and kept files
  // come before carried ones and add the note about *.new. Progress under the name Launcher goes
  // out as launcher_progress, other names as progress.
  const Case cases[] = {
      {"error_occurred", Json::array({"It broke"}), MAIN, "toast", Json::parse(R"({"text": "It broke", "ok": false})")},
      {"updates_found", Json::array({Json::array({"Alpha"})}), MAIN, "toast",
       Json::parse(R"({"text": "Update available for Alpha"})")},
      {"updates_found", Json::array({Json::array({"Alpha", "Beta", "Gamma"})}), MAIN, "toast",
       Json::parse(R"({"text": "Updates available for 3 apps"})")},
      {"user_files_preserved",
       Json::array({"Tool", Json::parse(R"({"kept": [], "carried": ["a", "b", "c", "d", "e"]})")}), MAIN, "toast",
       Json::parse(R"j({"text": "Tool: kept your settings (a, b, c +2 more)"})j")},
      {"user_files_preserved", Json::array({"Tool", Json::parse(R"({"kept": ["k.ini"], "carried": ["x"]})")}), MAIN,
       "toast", Json{{"text", "Tool: kept your settings (k.ini, x) \u2014 new defaults saved as *.new"}}},
      {"download_progress", Json::array({"Launcher", 40, "Downloading"}), MAIN, "launcher_progress",
       Json::parse(R"({"percent": 40, "stage": "Downloading"})")},
      {"download_progress", Json::array({"Tool", 12, "Verifying"}), MAIN, "progress",
       Json::parse(R"({"name": "Tool", "percent": 12, "stage": "Verifying"})")},
      {"online_status_changed", Json::array({false}), MAIN, "online", false},
      {"relocate_progress", Json::array({2, 5, "Tool"}), MAIN, "relocate_progress",
       Json::parse(R"({"done": 2, "total": 5, "name": "Tool"})")},
      {"guided_install",
       Json::array({"Vendor", Json::parse(R"({"name": "Vendor", "file": "/x.exe", "elevated": true})")}), MAIN,
       "guided_install", Json::parse(R"({"name": "Vendor", "file": "/x.exe", "elevated": true})")},
      {"reboot_required", Json::array({"Vendor"}), MAIN, "toast",
       Json::parse(R"({"text": "Restart Windows to finish installing Vendor"})")},
      {"launcher_update_found", Json::array({Json::parse(R"({"version": "9.0"})")}), MAIN, "launcher_update",
       Json::parse(R"({"version": "9.0"})")},
      {"install_path_changed", Json::array({Json::parse(R"({"mode": "switch"})")}), MAIN, "install_path",
       Json::parse(R"({"mode": "switch"})")},
      {"running_changed", Json::array({Json::object()}), PREVIEW, "running", Json::object()},
      {"uninstalled", Json::array({"Tool"}), MAIN, "toast", Json::parse(R"({"text": "Tool was uninstalled"})")},
  };
  for (const auto& c : cases) {
    // Scripts are cleared before each event so that a row can't be satisfied by a push from an
    // earlier one; several rows expect a toast in the same window.
    for (const char* key : WINDOW_KEYS) {
      rig.window(key).clear_scripts();
    }
    // The expectation follows without any waiting, so the handlers have to push to the page before
    // emit returns.
    rig.emit(c.event, c.args);
    // The engine's own first fetch may push "apps", "online" or "launcher_update" meanwhile.
    EXPECT_THAT(rig.data_of(c.window, c.pushed), ::testing::Contains(c.data)) << c.event << " " << c.args.dump();
  }
  EXPECT_EQ(rig.backend->pending_launcher_update(), std::optional<Json>(Json::parse(R"({"version": "9.0"})")));
  // The progress entry went into the card; uninstalled cleared it again.
  EXPECT_EQ(rig.backend->store().progress("Tool"), Json());
  // Each notification goes on a thread of its own: no order among them.
  std::set<std::string> notices;
  // Three are expected because just the two updates_found rows and the reboot_required row lead to
  // a notification. The other rows reach the page alone.
  for (const auto& n : rig.notifier.wait_for(3)) {
    notices.insert(n.title + ": " + n.message);
    EXPECT_EQ(n.app_id, "PlivekLauncher.Test");
  }
  EXPECT_EQ(notices, (std::set<std::string>{"Updates Found: Update available for Alpha",
                                            "Updates Found: Updates available for 3 apps",
                                            "Plivek Launcher: Restart Windows to finish installing Vendor"}));
}

TEST(Backend, TrayToggleRules) {
  struct Case {
    bool main_visible;
    bool dock_visible;
    bool main_after;
    const char* dock_call;
  };
  const Case cases[] = {
      {true, true, false, nullptr},    // main visible: hidden, the dock left as it was
      {false, true, false, "reveal"},  // only the dock: revealed
      {false, false, true, "hide"},    // neither: full mode
  };
  for (const auto& c : cases) {
    // A launcher that starts minimised has its main window hidden, so the flag is the opposite of
    // main_visible.
    Rig rig(!c.main_visible);
    rig.start();
    rig.dock->shown = c.dock_visible;
    // Start-up has already recorded its attach call. Remembering the count here lets the test look
    // only at what the toggle itself added.
    auto before = rig.dock->calls().size();
    rig.backend->toggle_from_tray();
    auto main_id = rig.window(MAIN).native_handle();
    EXPECT_EQ(rig.window(MAIN).is_visible(), c.main_after) << c.main_visible << c.dock_visible;
    auto calls = rig.dock->calls();
    std::vector<std::string> added(calls.begin() + static_cast<long>(before), calls.end());
    // A null dock_call means that the dock must not be touched at all, not even with a call that
    // would leave it in the same state.
    if (c.dock_call) {
      EXPECT_THAT(added, ElementsAre(c.dock_call));
    } else {
      EXPECT_TRUE(added.empty());
    }
    if (c.main_after) {
      EXPECT_TRUE(rig.window(MAIN).activation_allowed);
      EXPECT_EQ(rig.desk.foreground, main_id);
    }
    // The fake desktop follows the host window's visibility for the next toggle.
    if (!rig.window(MAIN).is_visible()) {
      rig.desk.shown.erase(main_id);
    }
  }
}

TEST(Backend, CloseToTraySendsTheBackgroundNoticeOnce) {
  Rig rig;
  rig.start();
  // The handler returns false to refuse the close. This is the first of two close requests;
  // request_close on the next line is the second, and together they may send a single notice.
  EXPECT_FALSE(rig.window(MAIN).closing()) << "the close is refused";
  rig.backend->request_close();
  rig.notifier.wait_for(1);
  // The first wait can end as soon as one notice has arrived. The pause gives a second one time to
  // come in, so that the size check after it means something.
  std::this_thread::sleep_for(100ms);
  auto shown = rig.notifier.wait_for(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Plivek Launcher");
  EXPECT_EQ(shown[0].message, "App is running in background.");
  EXPECT_FALSE(rig.window(MAIN).is_visible());
  EXPECT_FALSE(rig.backend->quitting());
}

TEST(Backend, WithoutCloseToTrayTheCloseQuitsOnItsOwnThreadAndIsThenAllowed) {
  Rig rig;
  // Set before start, so the launcher is already in this mode when its closing handler is first
  // called.
  rig.config->set_close_to_tray(false);
  rig.start();
  // Atomic because the windows are destroyed on the thread that quits, while this thread polls the
  // count.
  std::atomic<int> destroyed{0};
  for (auto& w : rig.host.windows) {
    w.on_destroy = [&destroyed](const std::string&) { ++destroyed; };
  }
  EXPECT_FALSE(rig.window(MAIN).closing());
  // Waits at most 200 times 10 ms, two seconds, and stops as soon as the three windows are gone.
  // The first close is refused and returns before the quit is finished, hence the polling.
  for (int i = 0; i < 200 && destroyed < 3; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(destroyed, 3);
  EXPECT_TRUE(rig.window(MAIN).closing()) << "the close that quit causes goes through";
}

TEST(Backend, QuitFromThreeThreadsRunsOnce) {
  Rig rig;
  rig.start();
  std::vector<std::string> destroyed;
  std::mutex lock;
  for (auto& w : rig.host.windows) {
    // Whichever of the three threads does the quitting calls this, so the list needs its own lock.
    w.on_destroy = [&](const std::string& title) {
      std::lock_guard guard(lock);
      destroyed.push_back(title);
    };
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] { rig.backend->quit(); });
  }
  for (auto& t : threads) {
    t.join();
  }
  // Each title appears once, so two of the three calls did no destroying. The main window goes
  // last, the reverse of the order in which the windows are expected in the broadcast test.
  EXPECT_THAT(destroyed, ElementsAre("Plivek Preview", "Plivek Dock", "Plivek Launcher v2.1"));
  EXPECT_EQ(rig.tray.removes(), 1);
  EXPECT_TRUE(rig.backend->quitting());
}

TEST(Backend, DropsLaunchOnlyWithATargetAndPaths) {
  struct Case {
    Json target;
    std::vector<fs::path> paths;
    bool dropped;
  };
  const Case cases[] = {
      {nullptr, {"/tmp/a.txt"}, false},
      {"Tool", {}, false},
      {"Tool", {"/tmp/a.txt", "/tmp/b c.txt"}, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.start_ready();
    // The launcher asks the dock page which icon lies under the drop. The page answers that one
    // script with the target of the case and gives null to the rest.
    rig.window(DOCK).answers = [&c](const std::string& script) {
      return script == "plivek.dropTarget()" ? c.target : Json();
    };
    // The 3 is the number of files the drop reported and is independent of the paths that came
    // with it. The diagnostics keep both, so a drop with files seen but no paths can be told apart
    // from an empty one.
    rig.window(DOCK).dropped(host::Drop{3, c.paths});
    Json diag = rig.backend->diag()["drop"];
    EXPECT_EQ(diag["target"], c.target);
    EXPECT_EQ(diag["files_seen"], 3);
    EXPECT_EQ(diag["paths"].size(), c.paths.size());
    EXPECT_EQ(rig.data_of(MAIN, "diag").size(), 1u);
    auto dropped = rig.data_of(DOCK, "dropped");
    if (c.dropped) {
      ASSERT_EQ(dropped.size(), 1u);
      EXPECT_EQ(dropped[0], Json::parse(R"({"app": "Tool", "count": 2})"));
    } else {
      EXPECT_TRUE(dropped.empty()) << c.target.dump();
    }
  }
}

TEST(Backend, ThemeIsSavedAndBroadcast) {
  Rig rig;
  rig.start_ready();
  rig.window(MAIN).call("set_theme", Json::array({"ocean"}));
  EXPECT_FALSE(rig.backend->is_dark());
  // A new ConfigManager on the same settings file reads the theme back, which shows that it was
  // written to disk and not just held in memory.
  EXPECT_EQ(ConfigManager({rig.settings}).get_theme(), "ocean");
  for (const char* key : WINDOW_KEYS) {
    EXPECT_EQ(rig.data_of(key, "theme"), std::vector<Json>{"ocean"}) << key;
  }
}

TEST(PageApis, BadArgumentsEndTheCallWithAClearError) {
  Rig rig;
  rig.start_ready();
  struct Case {
    const char* key;
    const char* op;
    Json args;
    const char* message;
  };
  // Positions in the messages count from 1, and the first bad argument is the one named. An
  // argument that is absent is reported like one of the wrong kind: hover with only a name fails
  // on argument 2. Null is accepted as the tool of context_menu, so that row fails on its second
  // argument. The long texts of 300 and 70000 characters lie above the limits of 255 and 65536
  // bytes.
  const Case cases[] = {
      {MAIN, "launch", Json::array(), "argument 1 must be a text"},
      {MAIN, "install", Json::array({42}), "argument 1 must be a text"},
      {MAIN, "uninstall", Json::array({"../outside"}), "argument 1 is not a tool name"},
      {MAIN, "readme", Json::array({"a/b"}), "argument 1 is not a tool name"},
      {MAIN, "forget", Json::array({std::string(300, 'x')}), "argument 1 is longer than 255 bytes"},
      {MAIN, "preview_launch_args", Json::array({std::string(70000, 'x')}), "argument 1 is longer than 65536 bytes"},
      {MAIN, "set_dock_edge", Json::array({"middle"}), "argument 1 must be top, bottom, left or right"},
      {MAIN, "set_check_interval", Json::array({"abc"}), "argument 1 must be a number"},
      {MAIN, "relocate", Json::array({"/tmp/x", "copy"}), "argument 2 must be move or switch"},
      {DOCK, "context_menu", Json::array({nullptr, "x", 1}), "argument 2 must be a number"},
      {DOCK, "hover", Json::array({"Tool"}), "argument 2 must be the icon's rectangle"},
      {PREVIEW, "activate", Json::array({"12"}), "argument 1 must be a window handle"},
      {PREVIEW, "layout", Json::array({1, "boxes"}), "argument 2 must be a list of boxes"},
  };
  for (const auto& c : cases) {
    try {
      rig.window(c.key).call(c.op, c.args);
      ADD_FAILURE() << c.op << " accepted " << c.args.dump().substr(0, 80);
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.op;
    }
  }
  // The refused name "../outside" would resolve to a folder beside the install folder. The call
  // must end before anything appears there.
  EXPECT_FALSE(fs::exists(rig.install / ".." / "outside"));
}

TEST(PageApis, LaunchArgumentsAndCheckIntervals) {
  Rig rig;
  rig.start_ready();
  auto& main = rig.window(MAIN);
  EXPECT_EQ(main.call("launch_args", Json::array({"Tool"})), Json::parse(R"({"ok": true, "args": "", "argv": []})"));
  // A line break inside the text is refused, and the text comes back unchanged next to the error
  // so the page can go on showing what was typed.
  Json broken = main.call("preview_launch_args", Json::array({"-a\n-b"}));
  EXPECT_EQ(broken,
            Json::parse(R"({"ok": false, "error": "Arguments must be on one line.", "args": "-a\n-b", "argv": []})"));
  // Outer blanks and the final line break are trimmed before the one-line rule applies, so this
  // text is accepted. The quotes hold A B together, which gives three arguments from four words,
  // and the percent sign stays as it is.
  Json saved = main.call("set_launch_args", Json::array({"Tool", "  --name \"A B\" 100%\n"}));
  EXPECT_EQ(saved, Json::parse(R"({"ok": true, "args": "--name \"A B\" 100%", "argv": ["--name", "A B", "100%"]})"));
  EXPECT_EQ(main.call("launch_args", Json::array({"Tool"}))["args"], "--name \"A B\" 100%");

  struct Interval {
    Json given;
    Json answer_ok;
    const char* error;
  };
  // The interval may arrive as a number or as numeric text. 120 is a proper number but not one of
  // the supported intervals, so it comes back as an error in the answer and not as an exception.
  const Interval intervals[] = {
      {300, true, nullptr}, {"900", true, nullptr}, {120, false, "Unsupported interval: 120s"}};
  for (const auto& c : intervals) {
    Json answer = main.call("set_check_interval", Json::array({c.given}));
    EXPECT_EQ(answer["ok"], c.answer_ok) << c.given;
    if (c.error) {
      EXPECT_EQ(answer["error"], c.error);
    } else {
      int seconds = c.given.is_string() ? std::stoi(c.given.get<std::string>()) : c.given.get<int>();
      EXPECT_EQ(answer["settings"]["interval"], seconds);
      // The next check is planned from the moment of the call, and now is read separately. The
      // five seconds of tolerance absorb the time between the two readings.
      EXPECT_NEAR(answer["settings"]["next_check_at"].get<double>() - answer["settings"]["now"].get<double>(), seconds,
                  5);
      EXPECT_EQ(ConfigManager({rig.settings}).get_check_interval(), seconds);
    }
  }
  EXPECT_EQ(main.call("dismiss_launcher_update"), Json());
  EXPECT_EQ(main.call("install_launcher_update"), false) << "nothing pending";
  EXPECT_EQ(main.call("set_close_to_tray", Json::array({false})), false);
  EXPECT_EQ(main.call("pick_install_folder"), Json()) << "cancelled";
  main.picked = rig.dir / "elsewhere";
  EXPECT_EQ(main.call("pick_install_folder"), path_utf8(rig.dir / "elsewhere"));
  EXPECT_EQ(main.picked_from, rig.install);
  main.call("set_dock_edge", Json::array({"left"}));
  auto dock_calls = rig.dock->calls();
  // Looks at the last two calls only, since start-up recorded others. The edge has to be set
  // before the reveal, so the dock appears at its new place.
  EXPECT_THAT(std::vector<std::string>(dock_calls.end() - 2, dock_calls.end()), ElementsAre("edge left", "reveal"));
  EXPECT_EQ(rig.data_of(PREVIEW, "dock"), std::vector<Json>{Json::parse(R"({"auto_hide": false, "edge": "left"})")});
  // An unknown edge doesn't end this call with an exception, unlike set_dock_edge; it is noted in
  // the diagnostics, which are then pushed once to the main window.
  main.call("win_begin_resize", Json::array({"middle"}));
  EXPECT_EQ(rig.backend->diag()["main"]["resize_path"], "unknown edge (middle)");
  EXPECT_EQ(rig.data_of(MAIN, "diag").size(), 1u);
}

TEST(PageApis, DockMenuItemsAndActions) {
  Rig rig;
  rig.start_ready();
  auto dock_id = rig.window(DOCK).native_handle();
  rig.desk.rects[dock_id] = {100, 900, 500, 956};
  rig.desk.dpis[dock_id] = 144;
  auto& dock = rig.window(DOCK);

  // Choosing 0 stands for a menu closed without a choice. The items are still built and kept in
  // last_menu, which lets the test read them without causing an action.
  rig.desk.menu_choice = 0;
  dock.call("context_menu", Json::array({"Tool", 20, 10}));
  std::vector<std::string> labels;
  for (const auto& item : rig.desk.last_menu) {
    labels.push_back(std::to_string(item.id) + " " + item.label);
  }
  EXPECT_THAT(labels, ElementsAre("1 Launch new instance of Tool", "0 ", "3 Favorite"));
  EXPECT_THAT(rig.dock->calls(), ::testing::IsSupersetOf({"suspend", "resume"}));

  rig.dock->hiding = true;
  rig.dock->current_edge = "left";
  struct Choice {
    std::uint32_t id;
    const char* dock_call;
  };
  // The choices build on each other: the first turns off the auto-hide set above, the second moves
  // the dock from left to top, the third from top to right. Each menu is built before its own
  // choice takes effect.
  const Choice choices[] = {{11, "auto_hide off"}, {20, "edge top"}, {23, "edge right"}};
  for (const auto& c : choices) {
    rig.desk.menu_choice = c.id;
    for (const char* key : WINDOW_KEYS) {
      rig.window(key).clear_scripts();
    }
    dock.call("context_menu", Json::array({nullptr, 20, 10}));
    // The change must be the last recorded call, so the dock has to be resumed before the choice
    // is carried out and not after it.
    EXPECT_EQ(rig.dock->calls().back(), c.dock_call);
    for (const char* key : WINDOW_KEYS) {
      EXPECT_EQ(rig.data_of(key, "dock").size(), 1u) << key << " after " << c.id;
    }
  }
  // The last menu was built with auto-hide off and the dock on top: one item checked.
  std::vector<std::uint32_t> checked;
  for (const auto& item : rig.desk.last_menu) {
    if (item.flags & platform::MENU_CHECKED) {
      checked.push_back(item.id);
    }
  }
  // The menu for choice 23 was built while the edge was still top, so item 20 is the checked one
  // although the dock is on the right by now.
  EXPECT_THAT(checked, ElementsAre(20u));
  EXPECT_EQ(rig.desk.last_menu.size(), 10u);
  EXPECT_EQ(rig.dock->current_edge, "right");

  // Id 3 is the Favorite item listed for Tool above. Choosing it marks the tool and sends new app
  // lists to both the dock and the main window.
  rig.desk.menu_choice = 3;
  dock.call("context_menu", Json::array({"Tool", 0, 0}));
  EXPECT_TRUE(rig.backend->prefs().is_favorite("Tool"));
  // (The engine's own catalogue fetch may push "apps" too.)
  EXPECT_GE(rig.data_of(DOCK, "apps").size(), 1u);
  EXPECT_GE(rig.data_of(MAIN, "apps").size(), 1u);

  rig.desk.menu_choice = 99;
  dock.call("context_menu", Json::array({nullptr, 0, 0}));
  EXPECT_TRUE(rig.backend->quitting());
}

TEST(PageApis, DockMenuOpensAtTheScaledPoint) {
  Rig rig;
  rig.start_ready();
  auto dock_id = rig.window(DOCK).native_handle();
  rig.desk.rects[dock_id] = {100, 900, 500, 956};
  rig.desk.dpis[dock_id] = 144;
  rig.window(DOCK).call("context_menu", Json::array({nullptr, 20, 10}));
  // The page gives its point in unscaled units relative to the dock. At 144 dpi against the usual
  // 96 the factor is 1.5, so x is 100 + 20 * 1.5 = 130 and y is 900 + 10 * 1.5 = 915.
  EXPECT_EQ(rig.desk.menu_at, (platform::Point{130, 915}));
}

TEST(PageApis, PreviewAndHoverForwardToTheController) {
  Rig rig;
  rig.start_ready();
  rig.window(DOCK).call("hover",
                        Json::array({"Tool", Json::parse(R"({"left": 1, "top": 2, "width": 3, "height": 4})")}));
  rig.window(DOCK).call("hover_end");
  rig.window(PREVIEW).call("enter");
  rig.window(PREVIEW).call("leave");
  rig.window(PREVIEW).call("layout", Json::array({7, Json::array({Json::object()})}));
  rig.window(PREVIEW).call("activate", Json::array({42}));
  rig.window(PREVIEW).call("close_window", Json::array({43}));
  auto calls = rig.preview->calls();
  calls.erase(calls.begin());  // attach
  // The three delays differ by cause: 0.15 for hovering Tool in this rig, where no preview is
  // shown for it, 0.30 for leaving an icon and 0.25 for leaving the preview. Entering the preview
  // cancels a pending hide, so the pointer can travel from the icon to it.
  EXPECT_THAT(calls, ElementsAre("schedule_hide 0.15", "schedule_hide 0.30", "cancel_hide", "schedule_hide 0.25",
                                 "layout 7 1", "activate 42", "close 43"));
  EXPECT_EQ(rig.window(DOCK).call("click", Json::array({"Tool"})), "failed");
  EXPECT_EQ(rig.backend->diag()["focus"]["dock_became_foreground"], false);
}

// The real engine over the reference server: a page installs a tool and sees its progress, the
// ready toast and fresh app lists; the check and the server change wait for their fetch.
TEST(PageApis, InstallAndChecksOverTheReferenceServer) {
  fs::path manifest_file = test::test_servers().repo_dir / "apps_manifest.json";
  // Kept as text, so the shared manifest can be written back at the end without being reformatted
  // by the JSON writer.
  std::string original = test::read_file(manifest_file);
  Json manifest = read_json_file(manifest_file);
  manifest["apps"]["Portable"] = {{"latest_version", "1.0"},
                                  {"sha256", "3a02ce251955d0ad9d7fb8e9d0697d75ecc7e6317414c5238c5dbd54da4f3a5a"},
                                  {"exe_name", "tool.sh"},
                                  {"description", "A portable tool"}};
  platform::atomic_write_json(manifest_file, manifest, 2);
  {
    // The inner scope ends the rig, and the engine with it, before the manifest is put back, so
    // this launcher doesn't see the file change again.
    Rig rig;
    rig.start_ready();
    auto& main = rig.window(MAIN);
    // Has to come before the install: it waits for a fetch, after which the engine knows the
    // Portable entry just added to the manifest.
    EXPECT_EQ(main.call("check_updates"), true);
    EXPECT_EQ(main.call("install", Json::array({"Portable"})), true);
    const Json ready = Json::parse(R"({"text": "Portable v1.0 is ready"})");
    auto toasts = rig.data_of(MAIN, "toast");
    // The install call returns before the work is done, so the toast is polled for at most 500
    // times 20 ms, ten seconds.
    for (int i = 0; i < 500 && std::find(toasts.begin(), toasts.end(), ready) == toasts.end(); ++i) {
      std::this_thread::sleep_for(20ms);
      toasts = rig.data_of(MAIN, "toast");
    }
    EXPECT_THAT(toasts, ::testing::Contains(Json::parse(R"({"text": "Portable v1.0 is ready"})")));
    EXPECT_FALSE(rig.data_of(MAIN, "progress").empty());
    EXPECT_EQ(rig.backend->store().progress("Portable"), Json());
    // Several app lists may have been pushed by now, and the earlier ones can predate the install,
    // so the last one is taken.
    Json dock_apps = rig.data_of(DOCK, "apps").back();
    ASSERT_EQ(dock_apps.size(), 1u);
    EXPECT_EQ(dock_apps[0]["name"], "Portable");
    // A dock entry carries six fields; a new field in the dock's list means changing this number.
    EXPECT_EQ(dock_apps[0].size(), 6u);
    EXPECT_EQ(main.call("uninstall", Json::array({"Nothing"})), false);

    Json refused = main.call("set_server_url", Json::array({test::test_servers().repo_url() + "/?x=1"}));
    EXPECT_EQ(refused, Json::parse(R"({"ok": false, "error": "The server address cannot contain ? or #"})"));
    // Blanks around the address and the slash at its end are removed before saving, so what is
    // stored equals repo_url again.
    Json changed = main.call("set_server_url", Json::array({"  " + test::test_servers().repo_url() + "/  "}));
    EXPECT_EQ(changed["ok"], true);
    EXPECT_EQ(changed["online"], true);
    EXPECT_EQ(changed["apps"], manifest["apps"].size());
    EXPECT_EQ(changed["settings"]["server_url"], test::test_servers().repo_url());
    EXPECT_EQ(ConfigManager({rig.settings}).get_server_url(), test::test_servers().repo_url());

    // The version comes from the installed tool. An unknown name gives a null version and a null
    // name gives a null tool, so a report can be made without either.
    Json context = main.call("report_context", Json::array({"Portable"}));
    EXPECT_EQ(context["tool_version"], "1.0");
    EXPECT_EQ(main.call("report_context", Json::array({"Unknown"}))["tool_version"], Json());
    EXPECT_EQ(main.call("report_context", Json::array({nullptr}))["tool"], Json());
  }
  test::write_file(manifest_file, original);
}

// Pushes from eight threads while the pages ask for their state and checks wait for their fetch.
TEST(Bridge, PushesFromManyThreadsWhilePagesCall) {
  Rig rig;
  rig.start_ready();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&rig, t] {
      for (int i = 0; i < 50; ++i) {
        // The key names the pushing thread, T0 to T7, which lets the count below tell these pushes
        // from the engine's own running events.
        rig.backend->broadcast("running", Json::object({{"T" + std::to_string(t), i}}));
      }
    });
  }
  std::thread states([&] {
    while (!stop) {
      rig.window(DOCK).call("get_state");
    }
  });
  std::atomic<int> checks{0};
  std::thread check([&] {
    while (!stop) {
      if (rig.window(MAIN).call("check_updates") == true) {
        ++checks;
      }
    }
  });
  for (auto& t : threads) {
    t.join();
  }
  // Set only after the eight pushing threads have ended, so the two calling threads overlap with
  // them throughout. It has to come before their joins, because their loops run until it is true.
  stop = true;
  states.join();
  check.join();
  size_t ours = 0;
  for (const auto& data : rig.data_of(PREVIEW, "running")) {
    // The size is tested first, so begin is never read on an empty object.
    ours += data.size() == 1 && data.begin().key()[0] == 'T' ? 1 : 0;
  }
  // Eight threads with 50 pushes each make 400, so not a single push may be lost or sent twice
  // under load.
  EXPECT_EQ(ours, 400u);
  EXPECT_GE(checks, 1);
}

TEST(StartUp, FlagsAndTheForegroundTrace) {
  struct Case {
    std::vector<std::string> args;
    bool minimized, debug, dev;
  };
  // The rows show that the minimise flags are accepted in either case, with a slash or with
  // dashes, and anywhere in the list. The debug and dev flags must be written in lower case, and a
  // bare minimized without a prefix isn't a flag.
  const Case cases[] = {
      {{"/SILENT"}, true, false, false},
      {{"x", "-Minimized"}, true, false, false},
      {{"--silent", "--debug", "--dev"}, true, true, true},
      {{"--DEBUG", "--Dev", "minimized"}, false, false, false},
  };
  for (const auto& c : cases) {
    StartFlags flags = parse_start_flags(c.args);
    EXPECT_EQ(std::tie(flags.minimized, flags.debug, flags.dev), std::tie(c.minimized, c.debug, c.dev))
        << c.args.front();
  }
  // Just the text 1 turns the trace on; other words that usually mean yes leave it off.
  for (const char* value : {"true", "yes", "0"}) {
    test::ScopedEnv env("PLIVEK_TRACE_FOREGROUND", value);
    EXPECT_FALSE(foreground_trace_wanted()) << value;
  }
  test::ScopedEnv on("PLIVEK_TRACE_FOREGROUND", "1");
  EXPECT_TRUE(foreground_trace_wanted());
  {
    test::ScopedEnv seconds("PLIVEK_TRACE_SECONDS", "soon");
    // A value that isn't a number falls back to 15 seconds instead of ending the launcher.
    EXPECT_EQ(foreground_trace_seconds(), 15);
  }

  test::FakeDesktop desk;
  // The 42 in the first window matches the last argument given to the trace below, which makes
  // window 7 one of ours; window 8 carries 9 and counts as other.
  desk.windows = {{7, true, std::string(130, 'a'), 42, false}, {8, true, "Other", 9, false}};
  desk.foreground = 7;
  std::ostringstream out;
  ForegroundTrace trace(desk, out, true, 42);
  trace.mark("on_started");
  // "[fg " + six characters of seconds + "] -- " + label + " (fg: " + description + ")"
  std::string line = out.str();
  // The seconds are padded to six characters, so a trace less than ten seconds old starts with a
  // blank and a 0. The digits after that vary from run to run, so the comparison resumes at
  // position 10, after four characters of prefix and six of time.
  EXPECT_EQ(line.substr(0, 6), "[fg  0");
  // The title of 130 characters is cut to 127 in the description.
  EXPECT_EQ(line.substr(10), "] -- on_started (fg: OURS '" + std::string(127, 'a') + "')\n");
  EXPECT_EQ(trace.describe(8), "other 'Other'");
  std::ostringstream quiet;
  // A trace that is switched off may be marked like any other and writes nothing, so callers need
  // no check of their own.
  ForegroundTrace off(desk, quiet, false, 42);
  off.mark("x");
  EXPECT_EQ(quiet.str(), "");
}

}  // namespace
}  // namespace plivek
