#include "launcher/tray.h"

#include <system_error>
#include <thread>

#include "platform/environment.h"

namespace plivek {

std::string cut_tooltip(std::string_view text) {
  std::size_t end = 0;
  std::size_t chars = 0;
  while (end < text.size() && chars < TOOLTIP_MAX_CHARS) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
      ++end;  // continuation bytes belong to the character just started
    }
    ++chars;
  }
  return std::string(text.substr(0, end));
}

std::vector<platform::TrayMenuItem> tray_menu() {
  return {{MENU_SHOW, "Show Launcher"}, {MENU_MINI, "Mini Mode"}, {0, ""}, {MENU_QUIT, "Quit"}};
}

TrayIcon::TrayIcon(TrayActions& backend, platform::TrayService& service, std::filesystem::path icon_path,
                   std::string_view tooltip)
    : _backend(backend), _service(service), _icon_path(std::move(icon_path)), _tooltip(cut_tooltip(tooltip)) {}

TrayIcon::~TrayIcon() { dispose(); }

void TrayIcon::create() {
  std::lock_guard lock(_lock);
  if (_created) {
    return;
  }
  platform::TraySpec spec{_icon_path, _tooltip, std::string(TRAY_DEFAULT_TOOLTIP), tray_menu()};
  _service.add(spec, *this);
  // Even when the shell refused it now, the service may show it later, so it must be removed.
  _created = true;
}

void TrayIcon::dispose() {
  std::lock_guard lock(_lock);
  if (!_created) {
    return;
  }
  _created = false;
  _service.remove();
}

bool TrayIcon::visible() const { return _service.visible(); }

void TrayIcon::on_activate() { start_action(&TrayActions::toggle_from_tray); }

void TrayIcon::handle_command(int cmd) {
  switch (cmd) {
    case MENU_SHOW:
      start_action(&TrayActions::switch_to_full_mode);
      break;
    case MENU_MINI:
      start_action(&TrayActions::switch_to_mini_mode);
      break;
    case MENU_QUIT:
      start_action(&TrayActions::quit);
      break;
    default:
      break;
  }
}

void TrayIcon::start_action(void (TrayActions::*action)()) {
  TrayActions& backend = _backend;
  try {
    std::thread([&backend, action] {
      platform::set_current_thread_name("tray-action");
      (backend.*action)();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the click is lost, the GUI thread goes on.
  }
}

}  // namespace plivek
