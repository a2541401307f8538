// The system notifications the launcher sends, and the fire-and-forget sender: each notification
// gets a detached thread of its own, so the caller (an engine or page-call thread) never waits, not
// even for a process to start. No queue and no ordering between notifications sent together.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/notifications.h"

namespace plivek {

struct Notice {
  std::string title;
  std::string message;
};

namespace system_notices {
// "Plivek Launcher" / "{name} is ready!"
Notice ready(const std::string& name);
// "Plivek Launcher" / "Restart Windows to finish installing {name}"
Notice reboot_required(const std::string& name);
// "Updates Found" / "Update available for {name}" or "Updates available for {count} apps"
Notice updates_found(const std::vector<std::string>& names);
// "Plivek Launcher" / "App is running in background."
Notice running_in_background();
}  // namespace system_notices

class NotificationManager {
 public:
  // The notifier must outlive every notification sent (the process's own lives until exit).
  explicit NotificationManager(platform::Notifier& notifier) : _notifier(notifier) {}

  void send_toast(std::string title, std::string message, std::string app_id);
  void send(const Notice& notice, const std::string& app_id) { send_toast(notice.title, notice.message, app_id); }

 private:
  platform::Notifier& _notifier;
};

}  // namespace plivek
