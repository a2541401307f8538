// The application object of the window program: it owns the preferences, the engine, the app
// view, the start-at-login entry, the tray icon and the dock and preview controllers; creates the
// three windows; turns engine events into page events and notifications; and decides what closing
// the main window, a tray click, a drop on the dock, a theme change, a second start or quitting do.
//
// Threads: construction and create_windows on the start-up thread before the GUI loop; on_started
// on the host's start thread; engine events on engine threads; page calls on bridge threads; tray
// actions on threads of their own. Nothing here runs on the GUI thread but the closing handler,
// which only answers. `_lock` guards ready, hwnds, diag and the pending launcher update, and is
// never held while pushing or calling another object.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/timers.h"
#include "host/webview_host.h"
#include "launcher/app_controllers.h"
#include "launcher/autostart.h"
#include "launcher/notifications.h"
#include "launcher/os_services.h"
#include "launcher/prefs.h"
#include "launcher/single_instance.h"
#include "launcher/store.h"
#include "launcher/tray.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/window_chrome.h"
#include "platform/windowing/window_placement.h"

namespace plivek {

inline constexpr const char* MAIN = "main";
inline constexpr const char* DOCK = "dock";
inline constexpr const char* PREVIEW = "preview";
inline constexpr const char* WINDOW_KEYS[] = {MAIN, DOCK, PREVIEW};

inline constexpr int MAIN_MIN_WIDTH = 880;
inline constexpr int MAIN_MIN_HEIGHT = 580;
inline constexpr int OFF_SCREEN = -12000;
inline constexpr const char* DARK_BACKGROUND = "#2E3440";
inline constexpr const char* LIGHT_BACKGROUND = "#F0F4F8";

// The pages are not built: what() is the message start-up prints before it ends with status 1.
class FrontendMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The title of a window key; "main" carries the application version.
std::string window_title(const std::string& key, const std::string& app_version);
bool is_light_theme(const std::string& theme);

// The page address: PLIVEK_DEV_SERVER's value without trailing slashes + "/{name}.html" when set
// and not empty; else the page under the host's scheme, after checking that `dist/{name}.html`
// exists (FrontendMissing when not).
std::string page_url(const std::string& name, const std::filesystem::path& dist);

// "window.plivek && plivek.on(<event>, <data>)" with both values as JSON in which every non-ASCII
// character is a \u escape. Throws when the data is not valid UTF-8.
std::string push_script(const std::string& event, const Json& data);

// What the Backend needs of the world; all must outlive it.
struct BackendServices {
  host::Host* host = nullptr;
  platform::Screens* screens = nullptr;
  platform::WindowPlacement* placement = nullptr;
  platform::WindowChrome* chrome = nullptr;
  platform::Desktop* desktop = nullptr;
  platform::TrayService* tray = nullptr;
  platform::Notifier* notifier = nullptr;
  platform::Registry* registry = nullptr;  // for the start-at-login entry
  // The engine's options; what they leave empty OsServices fills with the real thing.
  UpdateManagerOptions engine;
  std::optional<std::filesystem::path> legacy_prefs = legacy_prefs_path();
  // Opens a file or address with the desktop's default action; false when nothing opened.
  std::function<bool(const std::string& target)> shell_open;
  // The start-up trace; may be empty.
  std::function<void(const std::string& label)> mark;
  // The controllers of the dock and the preview, made with the Backend.
  std::function<std::unique_ptr<DockControl>(Backend&)> make_dock;
  std::function<std::unique_ptr<PreviewControl>(Backend&)> make_preview;
  std::filesystem::path app_icon;
  std::filesystem::path frontend_dist;
  std::string app_user_model_id;
  // Waits of on_started; shorter in tests.
  std::chrono::milliseconds loaded_wait{20000};
  std::chrono::milliseconds handle_wait{15000};
  std::chrono::milliseconds handle_poll{100};
  std::chrono::milliseconds foreground_safety{30000};
};

class Backend : public TrayActions {
 public:
  Backend(BackendServices services, bool start_minimized = false, SingleInstance* instance_guard = nullptr,
          bool debug = false);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  void create_windows();
  // Throws std::runtime_error("window not found: {title}") when a window's handle never appears.
  void on_started();

  // Page events.
  void push(const std::string& key, const std::string& event, const Json& data = nullptr);
  void broadcast(const std::string& event, const Json& data = nullptr);
  void push_dock(const std::string& event, const Json& data = nullptr) { push(DOCK, event, data); }
  void push_preview(const std::string& event, const Json& data = nullptr) { push(PREVIEW, event, data); }
  Json push_dock_prefs();
  // Enrols the window and gives the state snapshot.
  Json get_state(const std::string& key);

  Json running_map();
  Json dock_apps();
  void refresh_apps();
  void task_done(const std::string& name);
  void rescan_soon();
  void set_theme(const std::string& theme);
  bool is_dark() override;
  bool main_visible();
  void switch_to_full_mode() override;
  void show_main() { switch_to_full_mode(); }
  void switch_to_mini_mode() override;
  void toggle_from_tray() override;
  void request_close();
  // The main window's "closing": true lets it close.
  bool on_closing();
  void handle_drop(const host::Drop& drop);
  void quit() override;

  // Diagnostics.
  Json diag();
  void set_diag(const std::string& key, Json value);
  void set_diag_field(const std::string& map, const std::string& field, Json value);
  void push_diag() { push(MAIN, "diag", diag()); }

  std::optional<Json> pending_launcher_update();
  void set_pending_launcher_update(std::optional<Json> record);

  // The window's native handle: the one found at start-up, else found now by its title; 0 when none.
  platform::WindowId hwnd(const std::string& key);
  host::Window* window(const std::string& key);
  double scale(platform::WindowId window);

  bool debug() const { return _debug; }
  bool start_minimized() const { return _start_minimized; }
  bool quitting() const { return _quitting.load(); }
  UpdateManager& engine() { return *_engine; }
  ConfigManager& config() { return _services_os->config(); }
  Prefs& prefs() { return *_prefs; }
  AppStore& store() { return *_store; }
  Autostart& autostart() { return *_autostart; }
  DockControl& dock() { return *_dock; }
  PreviewControl& preview() { return *_preview; }
  TrayIcon& tray() { return *_tray; }
  const BackendServices& services() const { return _services; }
  NotificationManager& notifications() { return _notifications; }

 private:
  void wire_engine_events();
  template <class Event, class Handler>
  void on(Handler handler);
  void toast(const std::string& text, bool ok = true);
  void notify(const Notice& notice);
  void unlock_foreground();
  void trace(const std::string& label);
  void wait_for_handles();

  BackendServices _services;
  const bool _debug;
  const bool _start_minimized;
  SingleInstance* _instance_guard;
  std::unique_ptr<TrayIcon> _tray;
  std::atomic<bool> _quitting{false};
  std::atomic<bool> _background_notice_sent{false};
  NotificationManager _notifications;
  std::unique_ptr<OsServices> _services_os;
  // Also valid while the engine is being destroyed, when its last handlers may still run.
  UpdateManager* _engine = nullptr;
  std::unique_ptr<Prefs> _prefs;
  std::unique_ptr<AppStore> _store;
  std::unique_ptr<Autostart> _autostart;
  std::unique_ptr<DockControl> _dock;
  std::unique_ptr<PreviewControl> _preview;
  std::vector<Subscription> _engine_subscriptions;

  std::mutex _lock;
  std::map<std::string, host::Window*> _windows;
  std::map<std::string, platform::WindowId> _hwnds;
  std::set<std::string> _ready;
  Json _diag;
  std::optional<Json> _pending_launcher_update;

  std::atomic<bool> _foreground_unlocked{false};
  OneShotTimers _timers;
};

}  // namespace plivek
