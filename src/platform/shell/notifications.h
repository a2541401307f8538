// System notifications (Windows toasts, desktop notifications on Linux). The call blocks until the
// notification was handed to the system or failed, so callers run it on a thread of their own
// (launcher/notifications). Every failure is silent: nothing is thrown, logged or reported.
//
// Windows: Windows PowerShell from the system folder runs a fixed script over the Windows Runtime
// toast classes; the title, message and app user model id reach it as environment variables of the
// child, never as part of the script's text.
// Linux: libnotify, the app id as the application's name; the body is markup-escaped for servers
// that read markup in it.
#pragma once

#include <memory>
#include <string>

namespace plivek::platform {

struct Notification {
  std::string title;
  std::string message;
  std::string app_id;  // Windows: the app user model id the toast is shown and grouped under
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Safe to call from several threads at once.
  virtual void show(const Notification& notification) = 0;
};

std::unique_ptr<Notifier> make_os_notifier();
// The process's notifier (`NotificationManager` of the window program sends through it): made on
// first use and never destroyed, so that no sender's detached thread can outlive it.
Notifier& os_notifier();

}  // namespace plivek::platform
