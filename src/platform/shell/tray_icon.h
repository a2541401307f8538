// The notification-area icon: an image, a tooltip, a left click and a small menu. The service only
// shows the icon and reports clicks; what they do is decided above it (launcher/tray).
//
// Threads: `add` and `remove` may be called from any thread and do their work on the icon's own GUI
// thread, waiting until it is done. Events arrive on that GUI thread and must return at once.
// Windows: a hidden window on a thread of its own with a message loop receives the shell's callbacks
// and re-adds the icon when the shell restarts (the "TaskbarCreated" broadcast).
// Linux: the icon is an item of the desktop's notification-item watcher over the session bus, its
// menu exported for the desktop to draw; with no watcher on the bus it is an embedded tray icon of
// the X desktop. Both live in the default GLib main context, which the GUI loop must be running.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace plivek::platform {

struct TrayMenuItem {
  int id = 0;        // what a choice of this item reports; 0: a separator
  std::string text;  // UTF-8
};

struct TraySpec {
  std::filesystem::path icon_path;  // an .ico file; when it cannot be read, the system's application icon
  std::string tooltip;              // already as short as the shell takes it
  std::string title;                // the application's name, where the desktop shows one
  std::vector<TrayMenuItem> menu;
};

class TrayEvents {
 public:
  virtual ~TrayEvents() = default;
  virtual void on_activate() = 0;
  // A menu item's id; 0 when the menu was dismissed, on desktops that report it.
  virtual void on_menu_choice(int id) = 0;
  // Asked each time the launcher draws the menu itself.
  virtual bool menu_dark() = 0;
};

class TrayService {
 public:
  virtual ~TrayService() = default;
  // Shows the icon. False when it could not be shown; events may still start to arrive later
  // (a desktop that offers a notification area after the launcher started).
  virtual bool add(const TraySpec& spec, TrayEvents& events) = 0;
  // Takes the icon away at once; no event arrives after it returns. A second call does nothing.
  virtual void remove() = 0;
  virtual bool visible() const = 0;
};

std::unique_ptr<TrayService> make_tray_service();

}  // namespace plivek::platform
