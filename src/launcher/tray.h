// The launcher's notification-area icon: its tooltip, its menu, and what a click or a menu choice
// starts. The actions themselves belong to the application object (TrayActions); each runs on a new
// detached "tray-action" thread, because the icon's events arrive on a GUI thread and the actions push
// to pages or sleep, which would freeze or deadlock it.
//
// Threads: `create`, `dispose` and `visible` from any thread; the service's events on its GUI thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/tray_icon.h"

namespace plivek {

inline constexpr int MENU_SHOW = 1;
inline constexpr int MENU_MINI = 2;
inline constexpr int MENU_QUIT = 99;
inline constexpr std::size_t TOOLTIP_MAX_CHARS = 63;
inline constexpr std::string_view TRAY_DEFAULT_TOOLTIP = "Plivek Launcher";

// What the icon asks of the application object. It must outlive every action started (the
// application object lives until the process ends).
class TrayActions {
 public:
  virtual ~TrayActions() = default;
  virtual void toggle_from_tray() = 0;
  virtual void switch_to_full_mode() = 0;
  virtual void switch_to_mini_mode() = 0;
  virtual void quit() = 0;
  virtual bool is_dark() = 0;
};

// The first 63 characters (code points; a UTF-8 sequence is never split).
std::string cut_tooltip(std::string_view text);

// Show Launcher, Mini Mode, a separator, Quit.
std::vector<platform::TrayMenuItem> tray_menu();

class TrayIcon : private platform::TrayEvents {
 public:
  TrayIcon(TrayActions& backend, platform::TrayService& service, std::filesystem::path icon_path,
           std::string_view tooltip = TRAY_DEFAULT_TOOLTIP);
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  ~TrayIcon() override;

  // Shows the icon (once; later calls do nothing while it exists).
  void create();
  // Removes the icon at once; a second call does nothing.
  void dispose();
  // Starts the action of a menu id; 0 and unknown ids start nothing.
  void handle_command(int cmd);
  bool visible() const;

  const std::filesystem::path& icon_path() const { return _icon_path; }
  const std::string& tooltip() const { return _tooltip; }

 private:
  void on_activate() override;
  void on_menu_choice(int id) override { handle_command(id); }
  bool menu_dark() override { return _backend.is_dark(); }
  void start_action(void (TrayActions::*action)());

  TrayActions& _backend;
  platform::TrayService& _service;
  const std::filesystem::path _icon_path;
  const std::string _tooltip;
  std::mutex _lock;  // orders create and dispose
  bool _created = false;
};

}  // namespace plivek
