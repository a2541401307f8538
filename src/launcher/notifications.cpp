/*
 * Words the launcher's notifications, taking the restart and update sentences from the notices
 * code so that both say the same, and hands each one to a thread that owns its strings.
 */
#include "launcher/notifications.h"

#include <system_error>
#include <thread>

#include "launcher/notices.h"
#include "platform/environment.h"

namespace plivek {

namespace system_notices {

namespace {
constexpr const char* LAUNCHER_TITLE = "Plivek Launcher";
}

Notice ready(const std::string& name) { return {LAUNCHER_TITLE, name + " is ready!"}; }

Notice reboot_required(const std::string& name) { return {LAUNCHER_TITLE, notices::reboot_required(name)}; }

Notice updates_found(const std::vector<std::string>& names) { return {"Updates Found", notices::updates_found(names)}; }

Notice running_in_background() { return {LAUNCHER_TITLE, "App is running in background."}; }

}  // namespace system_notices

void NotificationManager::send_toast(std::string title, std::string message, std::string app_id) {
  // The thread captures this reference instead of `this`, so the manager may be destroyed while a
  // notification is still being shown.
  platform::Notifier& notifier = _notifier;
  try {
    std::thread([&notifier, n = platform::Notification{std::move(title), std::move(message), std::move(app_id)}] {
      platform::set_current_thread_name("notification");
      notifier.show(n);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the notification is dropped, as every other failure of it is.
  }
}

}  // namespace plivek
