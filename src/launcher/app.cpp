/*
 * Joins the launcher's three windows, tray icon, preferences and app store to the update engine.
 * The constructor builds the parts, create_windows opens the windows, and on_started must follow
 * it, since it looks up their native handles before attaching the rest and wiring engine events.
 * After that, engine events update the store and reach the pages through push, which drops events
 * for a page that has not yet called get_state. The mutex _lock guards the window and handle maps,
 * the ready set, the diagnostics and the pending launcher update, and it is released before script
 * is run in a page. Shutdown goes through quit, which does its work once.
 */
#include "launcher/app.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "base/file_text.h"
#include "base/text.h"
#include "base/timing_marks.h"
#include "launcher/app_apis.h"
#include "launcher/launcher_installer.h"
#include "launcher/logger.h"
#include "launcher/notices.h"
#include "launcher/window_diagnostics.h"
#include "platform/environment.h"

namespace plivek {

namespace {

// Names that differ only in case count as equal here, so the stable sort in dock_apps leaves them
// in the store's order.
bool icase_less(const std::string& a, const std::string& b) { return to_lower(a) < to_lower(b); }

}  // namespace

// The titles are also lookup keys: wait_for_handles and hwnd find a native window by its title, so
// the three must stay distinct. A key other than MAIN or DOCK gets the preview's title.
std::string window_title(const std::string& key, const std::string& app_version) {
  if (key == MAIN) {
    return "Plivek Launcher v" + app_version;
  }
  return key == DOCK ? "Plivek Dock" : "Plivek Preview";
}

// One theme is light; an unknown or empty name therefore counts as dark.
bool is_light_theme(const std::string& theme) { return theme == "ocean"; }

// A non-empty PLIVEK_DEV_SERVER wins and skips the check for a built page. Otherwise the page must
// exist in dist, though the address returned names the host's page scheme and not that folder.
std::string page_url(const std::string& name, const std::filesystem::path& dist) {
  if (auto dev = platform::get_env("PLIVEK_DEV_SERVER"); dev && !dev->empty()) {
    std::string base = *dev;
    // Trailing slashes go first, so a base of "host//" and the name "main" give "host/main.html".
    while (!base.empty() && base.back() == '/') {
      base.pop_back();
    }
    return base + "/" + name + ".html";
  }
  // With the error-code overload, a path that cannot be examined counts as missing and ends in
  // FrontendMissing, not in a filesystem exception.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dist / utf8_path(name + ".html"), ec)) {
    // Made absolute first because a bare relative "dist" has an empty parent path, which would
    // leave the message without a folder.
    std::filesystem::path frontend = std::filesystem::absolute(dist, ec).parent_path();
    throw FrontendMissing("Frontend not built: run frontend/build (npm ci, then npm run build) in " +
                          path_utf8(frontend));
  }
  return std::string(host::PAGE_SCHEME_URL) + name + ".html";
}

// The event "online" with true gives: window.plivek && plivek.on("online", true). The leading test
// turns the script into a no-op on a page that has not defined its object yet.
std::string push_script(const std::string& event, const Json& data) {
  // ensure_ascii turns every character outside ASCII into \u escapes (pairs beyond the BMP), so
  // the script survives any encoding on its way into the page; bad UTF-8 throws.
  return "window.plivek && plivek.on(" + Json(event).dump(-1, ' ', true) + ", " + data.dump(-1, ' ', true) + ")";
}

// The notifier is taken from the member _services, as the parameter has been moved from by then.
// Initialisers run in declaration order, so _services must stay declared before _notifications.
Backend::Backend(BackendServices services, bool start_minimized, SingleInstance* instance_guard, bool debug)
    : _services(std::move(services)),
      _debug(debug),
      _start_minimized(start_minimized),
      _instance_guard(instance_guard),
      _notifications(*_services.notifier) {
  _tray = std::make_unique<TrayIcon>(*this, *_services.tray, _services.app_icon);
  // OsServices repairs the settings before anything below reads them.
  _services_os = std::make_unique<OsServices>(_services.engine);
  // A plain pointer into _services_os, which owns the engine; it is valid only until the
  // destructor resets that owner.
  _engine = &_services_os->engine();
  _prefs = std::make_unique<Prefs>(config(), _services.legacy_prefs, true, _services.engine.logger);
  _store = std::make_unique<AppStore>(engine(), *_prefs, engine_calls(engine()));
  _autostart = make_autostart(*_services.registry);
  // Both factories receive this object while it is still being built. Whatever they call back
  // during construction can reach only the members made above, and the dock is made before the
  // preview exists.
  _dock = _services.make_dock(*this);
  _preview = _services.make_preview(*this);
  // The preview entry is just a first value, since diag() replaces it with fresh stats on each
  // read.
  _diag = Json::object({{"main", Json::object()},
                        {"dock", Json::object()},
                        {"preview", _preview->stats()},
                        {"drop", nullptr},
                        {"focus", Json::object()}});
}

Backend::~Backend() {
  // The timer set in create_windows captures this object, so timers stop before the members go.
  _timers.stop();
  // The engine goes first and waits for its threads: their handlers use the store and the rest.
  _engine->stop();
  // The dock's auto-hide thread asks the preview, so the dock and its threads end before it.
  _dock.reset();
  _preview.reset();
  _services_os.reset();
}

void Backend::trace(const std::string& label) {
  if (_services.mark) {
    _services.mark(label);
  }
}

void Backend::create_windows() {
  // All three addresses first: a missing page ends start-up before any window exists.
  std::map<std::string, std::string> urls;
  for (const char* key : WINDOW_KEYS) {
    urls[key] = page_url(key, _services.frontend_dist);
  }
  bool locked = _services.placement->lock_foreground(true).ok();
  {
    std::lock_guard guard(_lock);
    _diag["foreground_lock"] = locked;
  }
  trace(std::string("foreground lock: ") + (locked ? "True" : "False"));
  // A fallback for a start-up that never reaches the unlock in on_started, for instance because
  // wait_for_handles threw.
  _timers.schedule(_services.foreground_safety, [this] { unlock_foreground(); });

  bool dark = is_dark();
  const std::string version = engine().app_version();
  struct Row {
    const char* key;
    host::WindowKind kind;
    int width, height;
    bool off_screen;
    int min_width, min_height;
    bool on_top, takes_focus, resizable;
  };
  // The dock and preview are not created hidden; they are placed at OFF_SCREEN instead. The main
  // window gets no position, which leaves placing it to the window manager.
  const Row rows[] = {
      {MAIN, host::WindowKind::normal, 1180, 760, false, MAIN_MIN_WIDTH, MAIN_MIN_HEIGHT, false, true, true},
      {DOCK, host::WindowKind::dock, 400, 56, true, 40, 40, true, false, false},
      {PREVIEW, host::WindowKind::popup, 300, 200, true, 40, 40, true, false, false},
  };
  for (const Row& row : rows) {
    host::WindowOptions options;
    options.title = window_title(row.key, version);
    options.url = urls[row.key];
    options.kind = row.kind;
    options.width = row.width;
    options.height = row.height;
    if (row.off_screen) {
      options.x = OFF_SCREEN;
      options.y = OFF_SCREEN;
    }
    options.min_width = row.min_width;
    options.min_height = row.min_height;
    // The keys are C strings, so one side is wrapped in std::string to compare the text and not
    // the addresses. Only the main window can start hidden.
    options.hidden = row.key == std::string(MAIN) && _start_minimized;
    options.frameless = true;
    options.transparent = true;
    if (row.key == std::string(MAIN)) {
      options.background = dark ? DARK_BACKGROUND : LIGHT_BACKGROUND;
    }
    options.on_top = row.on_top;
    options.takes_focus = row.takes_focus;
    options.resizable = row.resizable;
    host::PageApi api = row.key == std::string(MAIN)   ? main_api(*this)
                        : row.key == std::string(DOCK) ? dock_api(*this)
                                                       : preview_api(*this);
    // Called without _lock, because a page's call on a bridge thread may need that lock in the
    // meantime. Keeping a plain pointer afterwards is sound: the host keeps the window object for
    // its own lifetime, even once the window is destroyed.
    host::Window& window = _services.host->create_window(options, std::move(api));
    std::lock_guard guard(_lock);
    _windows[row.key] = &window;
  }
}

// Both the safety timer and on_started come here, possibly at the same moment; the exchange lets
// just the first one release the lock.
void Backend::unlock_foreground() {
  if (!_foreground_unlocked.exchange(true)) {
    _services.placement->lock_foreground(false);
  }
}

// A page that does not load in time is not an error by itself, as the result of wait_loaded is
// ignored. The handle wait starts after the load wait and separately for each window, so the worst
// case is the sum of both waits over all windows. A handle that never turns up throws, which ends
// on_started before anything is attached.
void Backend::wait_for_handles() {
  for (const char* key : WINDOW_KEYS) {
    host::Window* w = window(key);
    if (w == nullptr) {
      continue;
    }
    w->wait_loaded(_services.loaded_wait);
    auto deadline = std::chrono::steady_clock::now() + _services.handle_wait;
    platform::WindowId handle = 0;
    // The lookup comes before the deadline test, so it is tried at least once even when
    // handle_wait is zero.
    while (true) {
      handle = _services.placement->find_own_window(w->title());
      if (handle != 0 || std::chrono::steady_clock::now() >= deadline) {
        break;
      }
      std::this_thread::sleep_for(_services.handle_poll);
    }
    if (handle == 0) {
      throw std::runtime_error("window not found: " + w->title());
    }
    std::lock_guard guard(_lock);
    _hwnds[key] = handle;
  }
}

// Must run off the GUI thread, because it waits for pages that load there, and only after
// create_windows, because it uses the dock and main windows directly.
void Backend::on_started() {
  trace("on_started");
  wait_for_handles();
  trace("all windows loaded");
  bool dark = is_dark();
  platform::WindowChrome& chrome = *_services.chrome;
  platform::WindowPlacement& placement = *_services.placement;

  platform::WindowId main_hwnd = hwnd(MAIN);
  chrome.enable_custom_frame(main_hwnd);
  Json main_backdrop = backdrop_json(chrome.apply_backdrop(main_hwnd, platform::Backdrop::mica, dark));
  set_diag_field("main", "backdrop_hresult", main_backdrop);
  set_diag_field("main", "custom_frame", true);

  for (const char* key : {DOCK, PREVIEW}) {
    platform::WindowId handle = hwnd(key);
    placement.make_tool_window(handle);
    Json result = backdrop_json(chrome.apply_backdrop(handle, platform::Backdrop::acrylic, dark));
    if (key == std::string(DOCK)) {
      set_diag_field("dock", "backdrop_hresult", result);
    }
  }
  // Read after make_tool_window, so the diagnostics show the style the dock ended up with.
  Json exstyle = exstyle_json(placement.get_exstyle(hwnd(DOCK)));
  for (const auto& [field, value] : exstyle.items()) {
    set_diag_field("dock", field, value);
  }

  _preview->attach(hwnd(PREVIEW));
  _dock->attach(hwnd(DOCK));

  window(DOCK)->on_drop([this](const host::Drop& drop) { handle_drop(drop); });
  host::Window* main_window = window(MAIN);
  // These handlers run on the host's event thread, where push may wait for the page; on the GUI
  // thread push would refuse.
  main_window->on_maximized([this] { push(MAIN, "maximized", true); });
  main_window->on_restored([this] { push(MAIN, "maximized", false); });
  // Until this handler is set, closing the main window goes through unasked, which is what the
  // host does without a handler.
  main_window->on_closing([this] { return on_closing(); });

  _tray->create();
  unlock_foreground();
  if (!_start_minimized) {
    placement.bring_to_front(main_hwnd);
  }
  trace("startup done, foreground unlocked");
  set_diag("tray", Json::object({{"visible", _tray->visible()}, {"icon", path_utf8(_tray->icon_path())}}));

  // Wake requests are served only now because switch_to_full_mode works on the dock and the main
  // window, which are attached above. A wake opens the main window even after a minimised start.
  if (_instance_guard != nullptr) {
    _instance_guard->serve([this](const WakeRequest&) { switch_to_full_mode(); });
  }
  // Handlers are subscribed before the automatic check starts, so nothing it reports is missed.
  wire_engine_events();
  engine().start_auto_check();
  push_diag();
}

// Whether to time is decided once, at subscription; turning marks on later does not affect
// handlers already wired. A mark holds the event name, then start and end in nanoseconds: "100
// 250" means the handler took 150 ns.
template <class Event, class Handler>
void Backend::on(Handler handler) {
  if (timing_marks_on()) {
    // From the engine's event to the end of its pushes, each of which waits for the page's handler.
    _engine_subscriptions.push_back(engine().on<Event>([inner = std::move(handler)](const Event& e) {
      const std::int64_t start = steady_ns();
      inner(e);
      timing_mark("event " + std::string(Event::NAME) + " " + std::to_string(start) + " " +
                  std::to_string(steady_ns()));
    }));
    return;
  }
  _engine_subscriptions.push_back(engine().on<Event>(std::move(handler)));
}

// A success carries only the text; the field "ok" is sent solely for failures, with the value
// false.
void Backend::toast(const std::string& text, bool ok) {
  Json data = Json::object({{"text", text}});
  if (!ok) {
    data["ok"] = false;
  }
  push(MAIN, "toast", data);
}

void Backend::notify(const Notice& notice) { _notifications.send(notice, _services.app_user_model_id); }

// One row per engine event.
void Backend::wire_engine_events() {
  namespace ev = engine_events;
  on<ev::AppListUpdated>([this](const ev::AppListUpdated&) { refresh_apps(); });
  on<ev::AssetsUpdated>([this](const ev::AssetsUpdated& e) {
    if (!e.names.empty()) {
      _store->forget_icons(e.names);
    }
    refresh_apps();
  });
  on<ev::RunningChanged>([this](const ev::RunningChanged&) {
    broadcast("running", running_map());
    // The preview belongs to one app, so it is hidden as soon as that app is no longer running.
    if (_preview->visible()) {
      std::string shown = _preview->app();
      if (!engine().is_running(shown)) {
        _preview->hide();
      }
    }
  });
  on<ev::DownloadProgress>([this](const ev::DownloadProgress& e) {
    // The launcher's own download arrives under this name. It has its own page event and must
    // return here, or its progress would be stored as if it were an app's.
    if (e.name == "Launcher") {
      push(MAIN, "launcher_progress", Json::object({{"percent", e.percent}, {"stage", e.stage}}));
      return;
    }
    _store->set_progress(e.name, e.percent, e.stage);
    push(MAIN, "progress", Json::object({{"name", e.name}, {"percent", e.percent}, {"stage", e.stage}}));
  });
  on<ev::DownloadFinished>([this](const ev::DownloadFinished& e) {
    task_done(e.name);
    toast(notices::ready(e.name, engine().get_local_version(e.name)));
    notify(system_notices::ready(e.name));
  });
  on<ev::Uninstalled>([this](const ev::Uninstalled& e) {
    task_done(e.name);
    toast(notices::uninstalled(e.name));
  });
  on<ev::ErrorOccurred>([this](const ev::ErrorOccurred& e) { toast(e.message, false); });
  on<ev::UpdatesFound>([this](const ev::UpdatesFound& e) {
    toast(notices::updates_found(e.names));
    notify(system_notices::updates_found(e.names));
  });
  on<ev::OnlineStatusChanged>([this](const ev::OnlineStatusChanged& e) { push(MAIN, "online", e.online); });
  on<ev::LauncherUpdateFound>([this](const ev::LauncherUpdateFound& e) {
    // Stored before it is pushed: a page that is not ready misses the push but finds the record in
    // get_state. As get_state marks the page ready before reading, the record arrives one way or
    // the other, possibly twice.
    set_pending_launcher_update(e.record);
    push(MAIN, "launcher_update", e.record);
  });
  on<ev::LauncherReadyToInstall>([this](const ev::LauncherReadyToInstall& e) {
    // The launcher ends only once its installer runs: quitting without one would leave the user
    // with no launcher and no update.
    try {
      start_launcher_installer(engine().tool_processes(), utf8_path(e.installer), InstallerRun::guided);
    } catch (const std::exception& failure) {
      std::string message = std::string("Launcher update failed: ") + failure.what();
      engine().log().error(message);
      toast(message, false);
      return;
    }
    engine().stop();
    quit();
  });
  on<ev::UserFilesPreserved>([this](const ev::UserFilesPreserved& e) { toast(notices::files_kept(e.name, e.result)); });
  on<ev::GuidedInstall>([this](const ev::GuidedInstall& e) { push(MAIN, "guided_install", e.record()); });
  on<ev::RebootRequired>([this](const ev::RebootRequired& e) {
    toast(notices::reboot_required(e.name));
    notify(system_notices::reboot_required(e.name));
  });
  on<ev::ExternalFound>([this](const ev::ExternalFound&) { refresh_apps(); });
  on<ev::RelocateProgress>([this](const ev::RelocateProgress& e) {
    push(MAIN, "relocate_progress", Json::object({{"done", e.done}, {"total", e.total}, {"name", e.item}}));
  });
  on<ev::InstallPathChanged>([this](const ev::InstallPathChanged& e) {
    _store->forget_icons();
    push(MAIN, "install_path", e.report);
  });
}

// Waits until the page has run the script, so pushes made from one thread arrive in order. The
// lock covers only the lookups, since holding it during evaluate would block page calls that need
// it. Failures, including a missing window or a call on the GUI thread, are printed and swallowed,
// so callers cannot tell that an event was lost.
void Backend::push(const std::string& key, const std::string& event, const Json& data) {
  host::Window* target = nullptr;
  {
    std::lock_guard guard(_lock);
    if (!_ready.contains(key)) {
      return;
    }
    auto it = _windows.find(key);
    target = it != _windows.end() ? it->second : nullptr;
  }
  try {
    if (target == nullptr) {
      throw std::runtime_error("no such window");
    }
    if (_services.host->on_gui_thread()) {
      // Running script waits for this very thread: it would never come back.
      throw std::runtime_error("pushed from the GUI thread");
    }
    target->evaluate(push_script(event, data));
  } catch (const std::exception& e) {
    std::cout << "[push:" << key << "] " << event << " failed: " << e.what() << std::endl;
  }
}

void Backend::broadcast(const std::string& event, const Json& data) {
  for (const char* key : WINDOW_KEYS) {
    push(key, event, data);
  }
}

Json Backend::push_dock_prefs() {
  Json record = Json::object({{"auto_hide", _dock->auto_hide()}, {"edge", _dock->edge()}});
  broadcast("dock", record);
  return record;
}

// The page is marked ready before its state is gathered. Marked afterwards, a change falling
// between the two would be neither in the state nor pushed. The price is that a push can reach the
// page before this reply does.
Json Backend::get_state(const std::string& key) {
  {
    std::lock_guard guard(_lock);
    _ready.insert(key);
  }
  Json state = Json::object();
  state["theme"] = _prefs->theme();
  state["apps"] = _store->apps();
  state["dock_apps"] = dock_apps();
  state["dock"] = Json::object({{"auto_hide", _dock->auto_hide()}, {"edge", _dock->edge()}});
  state["running"] = running_map();
  state["diag"] = diag();
  state["version"] = engine().app_version();
  state["online"] = engine().is_online();
  state["launcher_update"] = pending_launcher_update().value_or(nullptr);
  state["close_to_tray"] = config().get_close_to_tray();
  state["debug"] = _debug;
  return state;
}

// Gives the window count per running app, but at least 1: three windows give 3, and a running app
// without windows still gives 1. An app missing from the map is not running.
Json Backend::running_map() {
  AppMapPtr running = engine().running_processes();
  Json out = Json::object();
  for (const auto& [name, processes] : *running) {
    size_t windows = UpdateManager::app_windows(*running, name).size();
    out[name] = windows == 0 ? 1 : windows;
  }
  return out;
}

// Installed apps only, favourites first and then by name regardless of case: with "zeta" as the
// favourite, the order is zeta, Alpha, beta.
Json Backend::dock_apps() {
  std::vector<Json> cards;
  for (auto& card : _store->apps()) {
    if (card.value("installed", false)) {
      // The card is moved out of what apps() returned, so that result must be a separate copy and
      // not the store's own list.
      cards.push_back(std::move(card));
    }
  }
  std::stable_sort(cards.begin(), cards.end(), [](const Json& a, const Json& b) {
    bool fa = a.value("favorite", false);
    bool fb = b.value("favorite", false);
    if (fa != fb) {
      return fa;
    }
    return icase_less(a.value("name", ""), b.value("name", ""));
  });
  Json out = Json::array();
  for (const auto& card : cards) {
    Json entry = Json::object();
    for (const char* field : {"name", "icon", "running", "favorite", "windows", "version"}) {
      // A field the card lacks becomes null, so each entry has the same six keys.
      entry[field] = card.contains(field) ? card[field] : Json();
    }
    out.push_back(std::move(entry));
  }
  return out;
}

void Backend::refresh_apps() {
  push(MAIN, "apps", _store->apps());
  push(DOCK, "apps", dock_apps());
}

// Progress and icon are cleared before the refresh, so the cards it sends are built without the
// finished task's leftovers.
void Backend::task_done(const std::string& name) {
  _store->clear_progress(name);
  _store->forget_icons({name});
  refresh_apps();
}

void Backend::rescan_soon() { engine().rescan_soon(); }

// Handles are copied so that the chrome calls run without _lock. Before wait_for_handles has
// filled the map only the pages are told, and on_started reads the saved theme for itself.
void Backend::set_theme(const std::string& theme) {
  _prefs->set_theme(theme);
  _prefs->save();
  bool dark = !is_light_theme(theme);
  std::map<std::string, platform::WindowId> handles;
  {
    std::lock_guard guard(_lock);
    handles = _hwnds;
  }
  for (const auto& [key, handle] : handles) {
    _services.chrome->set_dark_mode(handle, dark);
  }
  broadcast("theme", theme);
}

bool Backend::is_dark() { return !is_light_theme(_prefs->theme()); }

// Uses recorded handles only, without the search by title that hwnd falls back on, so it answers
// false until start-up has found the main window.
bool Backend::main_visible() {
  platform::WindowId handle;
  {
    std::lock_guard guard(_lock);
    auto it = _hwnds.find(MAIN);
    handle = it != _hwnds.end() ? it->second : 0;
  }
  return handle != 0 && _services.placement->is_visible(handle);
}

void Backend::switch_to_full_mode() {
  _dock->set_visible(false);
  if (host::Window* main_window = window(MAIN)) {
    // Must come before show: a main window created hidden by a minimised start would otherwise
    // appear without being activated.
    main_window->allow_activation();
    main_window->show();
  }
  if (platform::WindowId handle = hwnd(MAIN)) {
    _services.placement->bring_to_front(handle);
  }
}

void Backend::switch_to_mini_mode() {
  if (host::Window* main_window = window(MAIN)) {
    main_window->hide();
  }
  _dock->reveal();
}

// A visible main window is hidden; failing that, a visible dock is revealed; with neither, the
// main window opens. A true main_visible implies a recorded handle and hence a window, so the
// pointer needs no test.
void Backend::toggle_from_tray() {
  if (main_visible()) {
    window(MAIN)->hide();
  } else if (_dock->visible()) {
    _dock->reveal();
  } else {
    switch_to_full_mode();
  }
}

void Backend::request_close() {
  if (!config().get_close_to_tray()) {
    quit();
    return;
  }
  if (host::Window* main_window = window(MAIN)) {
    main_window->hide();
  }
  // The notice about running on in the background is sent for the first such close only, not each
  // time.
  if (!_background_notice_sent.exchange(true)) {
    notify(system_notices::running_in_background());
  }
}

// The first answer is a refusal, with the real decision left to request_close. If that quits, the
// window goes through destroy, which does not ask this handler again.
bool Backend::on_closing() {
  if (_quitting.load()) {
    return true;
  }
  // The closing question is asked on the GUI thread, which hiding and quitting wait for.
  std::thread([this] { request_close(); }).detach();
  return false;
}

// The dock's page is asked which app the files were dropped on; the host runs this after the
// page's own drop handler, so the page already knows. Non-local items count only in files_seen:
// three items with two local files give 3 there and two launch arguments.
void Backend::handle_drop(const host::Drop& drop) {
  Json paths = Json::array();
  std::vector<std::string> arguments;
  for (const auto& path : drop.paths) {
    paths.push_back(path_utf8(path));
    arguments.push_back(path_utf8(path));
  }
  Json target;
  if (host::Window* dock_window = window(DOCK)) {
    try {
      target = dock_window->evaluate("plivek.dropTarget()");
    } catch (const std::exception& e) {
      app_logger().warning(std::string("Could not ask the dock where files were dropped: ") + e.what());
    }
  }
  // Recorded before the checks below, so a drop that launches nothing still shows in the
  // diagnostics.
  set_diag(
      "drop",
      Json::object({{"target", target.is_string() ? target : Json()}, {"paths", paths}, {"files_seen", drop.files}}));
  push_diag();
  if (!target.is_string() || target.get<std::string>().empty() || arguments.empty()) {
    return;
  }
  std::string name = target.get<std::string>();
  _store->launch(name, arguments);
  push(DOCK, "dropped", Json::object({{"app", name}, {"count", arguments.size()}}));
  rescan_soon();
}

// The flag is set before anything is torn down, so on_closing lets closes through from here on. A
// second caller returns at once, perhaps while the first is still working.
void Backend::quit() {
  if (_quitting.exchange(true)) {
    return;
  }
  _tray->dispose();
  // The engine may already be stopped by the installer event, and the destructor stops it again,
  // so stop must tolerate repeated calls.
  engine().stop();
  if (_instance_guard != nullptr) {
    _instance_guard->close();
  }
  // Destroying the last window ends the GUI loop, so the windows go after the tray, the engine and
  // the instance guard.
  for (const char* key : {PREVIEW, DOCK, MAIN}) {
    try {
      if (host::Window* w = window(key)) {
        w->destroy();
      }
    } catch (const std::exception&) {
      // One window that will not go must not keep the others.
    }
  }
}

Json Backend::diag() {
  Json copy;
  {
    std::lock_guard guard(_lock);
    copy = _diag;
  }
  // Asked for after _lock is released, so the preview's own work never happens under it.
  copy["preview"] = _preview->stats();
  return copy;
}

void Backend::set_diag(const std::string& key, Json value) {
  std::lock_guard guard(_lock);
  _diag[key] = std::move(value);
}

void Backend::set_diag_field(const std::string& map, const std::string& field, Json value) {
  std::lock_guard guard(_lock);
  _diag[map][field] = std::move(value);
}

std::optional<Json> Backend::pending_launcher_update() {
  std::lock_guard guard(_lock);
  return _pending_launcher_update;
}

void Backend::set_pending_launcher_update(std::optional<Json> record) {
  std::lock_guard guard(_lock);
  _pending_launcher_update = std::move(record);
}

// Falls back to a search by title when no handle is recorded yet, and does not store what it
// finds. The result is 0 for an unknown key or when the search finds nothing, so callers must be
// ready for that.
platform::WindowId Backend::hwnd(const std::string& key) {
  host::Window* w = nullptr;
  {
    std::lock_guard guard(_lock);
    if (auto it = _hwnds.find(key); it != _hwnds.end()) {
      return it->second;
    }
    auto it = _windows.find(key);
    w = it != _windows.end() ? it->second : nullptr;
  }
  return w != nullptr ? _services.placement->find_own_window(w->title()) : 0;
}

host::Window* Backend::window(const std::string& key) {
  std::lock_guard guard(_lock);
  auto it = _windows.find(key);
  return it != _windows.end() ? it->second : nullptr;
}

// The cast keeps the fraction: a dpi of one and a half times BASE_DPI gives 1.5.
double Backend::scale(platform::WindowId window) {
  return static_cast<double>(_services.screens->dpi(window)) / platform::BASE_DPI;
}

}  // namespace plivek
