#include <libnotify/notify.h>

#include <mutex>

#include "platform/shell/notifications.h"

namespace plivek::platform {

namespace {

bool server_reads_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

class LibnotifyNotifier : public Notifier {
 public:
  void show(const Notification& n) override {
    // libnotify keeps its connection to the server in globals it does not lock.
    std::lock_guard lock(_lock);
    if (!notify_is_initted() && !notify_init(n.app_id.c_str())) {
      return;
    }
    // A server that reads markup in the body would take "<" or "&" in a tool's name as markup.
    std::string body = n.message;
    if (server_reads_markup()) {
      gchar* escaped = g_markup_escape_text(n.message.c_str(), -1);
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* notification = notify_notification_new(n.title.c_str(), body.c_str(), nullptr);
    notify_notification_set_app_name(notification, n.app_id.c_str());
    GError* error = nullptr;
    notify_notification_show(notification, &error);
    g_clear_error(&error);
    g_object_unref(notification);
  }

 private:
  std::mutex _lock;
};

}  // namespace

std::unique_ptr<Notifier> make_os_notifier() { return std::make_unique<LibnotifyNotifier>(); }

Notifier& os_notifier() {
  static Notifier* const notifier = make_os_notifier().release();
  return *notifier;
}

}  // namespace plivek::platform
