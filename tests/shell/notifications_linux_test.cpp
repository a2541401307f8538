// Desktop notifications through libnotify on the private session bus: a notification service of the
// tests' own that records what it was sent, dunst (Debian's, started by the bus on demand) watched
// with dbus-monitor, and (run_linux.sh, in a bus with no services at all) no service.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/notifications.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;

// Holds the five characters that XML escapes (< > & and both quotes), along with non-ASCII letters
// and a shell substitution that must arrive unchanged.
const char* const HOSTILE_BODY = "Tool <b>bold</b> & \"Ä €\" 'x' $(id)";

// Owns org.freedesktop.Notifications on a connection and thread of its own.
class FakeNotificationServer {
 public:
  struct Received {
    std::string app_name, summary, body;
  };

  // Starts the server thread and returns once the name is owned or 5 s have passed. The promise
  // only says that the setup calls were made; the name itself is granted later, through the loop.
  // A timeout raises no error here, so tests must check owned() first.
  explicit FakeNotificationServer(std::vector<std::string> capabilities) : _caps(std::move(capabilities)) {
    _context = g_main_context_new();
    _loop = g_main_loop_new(_context, FALSE);
    std::promise<void> started;
    _thread = std::thread([this, &started] {
      // GLib delivers callbacks to the context that was the thread's default when they were
      // registered, so this has to come before the connection, object and name, or _loop would
      // never see their calls.
      g_main_context_push_thread_default(_context);
      // Opens a separate connection instead of GLib's shared one, so the server is a bus client of
      // its own although it lives in the same process as the notifier.
      _bus = g_dbus_connection_new_for_address_sync(
          g_getenv("DBUS_SESSION_BUS_ADDRESS"),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      _node = g_dbus_node_info_new_for_xml(XML, nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a client that finds the name
      // owned also finds the object behind it.
      _object = g_dbus_connection_register_object(_bus, "/org/freedesktop/Notifications", _node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
      _name = g_bus_own_name_on_connection(_bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &FakeNotificationServer::on_acquired, nullptr, this, nullptr);
      started.set_value();
      g_main_loop_run(_loop);
      // Once the loop has quit, everything is undone on the thread that set it up. The flush sends
      // replies that are still queued before the connection closes.
      g_bus_unown_name(_name);
      g_dbus_connection_unregister_object(_bus, _object);
      g_dbus_connection_flush_sync(_bus, nullptr, nullptr);
      g_dbus_connection_close_sync(_bus, nullptr, nullptr);
      g_object_unref(_bus);
      g_dbus_node_info_unref(_node);
      g_main_context_pop_thread_default(_context);
    });
    started.get_future().wait();
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, 5s, [&] { return _owned; });
  }
  ~FakeNotificationServer() {
    // Quitting makes g_main_loop_run() return on the server thread, which then cleans up. The loop
    // and context may be released only after the join, because that thread uses both until its
    // end.
    g_main_loop_quit(_loop);
    _thread.join();
    g_main_loop_unref(_loop);
    g_main_context_unref(_context);
  }
  bool owned() {
    std::lock_guard lock(_lock);
    return _owned;
  }
  // Returns a copy made under the lock, since the server thread may append while a test reads.
  std::vector<Received> received() {
    std::lock_guard lock(_lock);
    return _received;
  }

 private:
  static constexpr const char* XML = R"xml(<node><interface name="org.freedesktop.Notifications">
      <method name="GetCapabilities"><arg type="as" direction="out"/></method>
      <method name="Notify">
        <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
        <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
        <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
      </method>
      <method name="CloseNotification"><arg type="u" direction="in"/></method>
      <method name="GetServerInformation">
        <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
        <arg type="s" direction="out"/>
      </method>
    </interface></node>)xml";

  // Runs on the server thread once the bus has granted the name, and wakes the waiting
  // constructor.
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationServer*>(self_ptr);
    std::lock_guard lock(self->_lock);
    self->_owned = true;
    self->_changed.notify_all();
  }
  // Runs on the server thread for every method call on the object. Each branch answers the
  // invocation, because a caller left without a reply would block until its timeout.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationServer*>(self_ptr);
    const std::string name = method;
    if (name == "GetCapabilities") {
      std::vector<const char*> caps;
      for (const auto& cap : self->_caps) caps.push_back(cap.c_str());
      // "@as" takes a finished array value. The length is passed along, so the list needs no
      // closing null pointer.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@as)", g_variant_new_strv(caps.data(), static_cast<gssize>(caps.size()))));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
      // "&s" hands out pointers into the parameters instead of copies, so the strings must be
      // copied before the call ends, which storing them in Received does. Null skips an argument:
      // the replaced id, the icon, the actions, the hints and the timeout.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                    nullptr);
      {
        std::lock_guard lock(self->_lock);
        // Recorded before the reply goes out, so a client that waited for its answer can rely on
        // received() already holding the notification.
        self->_received.push_back({app, summary, body});
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "plivek", "1", "1.2"));
    } else {
      // CloseNotification ends up here: it returns no values, so an empty reply completes it.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::vector<std::string> _caps;
  GMainContext* _context = nullptr;
  GMainLoop* _loop = nullptr;
  std::thread _thread;
  GDBusConnection* _bus = nullptr;
  GDBusNodeInfo* _node = nullptr;
  guint _object = 0;
  guint _name = 0;
  // Guards _owned and _received, which the server thread writes and the test thread reads.
  std::mutex _lock;
  std::condition_variable _changed;
  bool _owned = false;
  std::vector<Received> _received;
};

TEST(LinuxNotifications, BodyIsEscapedOnlyForServersThatReadMarkup) {
  struct Case {
    std::vector<std::string> caps;
    std::string body;
  } cases[] = {
      {{"body"}, HOSTILE_BODY},
      {{"body", "body-markup"}, "Tool &lt;b&gt;bold&lt;/b&gt; &amp; &quot;Ä €&quot; &apos;x&apos; $(id)"},
  };
  // One notifier serves both rounds, so it must not carry over what the first server said about
  // markup: the second round expects escaped text.
  auto notifier = platform::make_os_notifier();
  for (const auto& c : cases) {
    // Lives for one round; its destructor gives the name back, so the next server can own it and
    // starts with an empty list.
    FakeNotificationServer server(c.caps);
    ASSERT_TRUE(server.owned());
    notifier->show({"Plivek <Launcher> & co", HOSTILE_BODY, "PlivekLauncher.Dev"});
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].app_name, "PlivekLauncher.Dev");
    // The summary is plain text for every server.
    EXPECT_EQ(received[0].summary, "Plivek <Launcher> & co");
    EXPECT_EQ(received[0].body, c.body);
  }
}

// A file that does not exist yet gives an empty string, which the polling loops below count as
// "not there yet".
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LinuxNotifications, DunstIsSentTheExactAppNameSummaryAndBody) {
  // The process id keeps the logs of test runs at the same time apart.
  const std::string log = testing::TempDir() + "plivek-notify-monitor-" + std::to_string(::getpid()) + ".txt";
  // The shell leaves the monitor running in the background and prints its pid for the test to stop
  // it later. The monitor's own output goes to the log and not into the pipe, which therefore
  // carries just that number.
  const std::string command =
      "dbus-monitor --session \"interface='org.freedesktop.Notifications',member='Notify'\" > " + log +
      " 2>&1 & echo $!";
  FILE* started = ::popen(command.c_str(), "r");
  ASSERT_NE(started, nullptr);
  int monitor = 0;
  ASSERT_EQ(std::fscanf(started, "%d", &monitor), 1);
  ::pclose(started);
  // The monitor is listening once it has printed its own name.
  for (int i = 0; i < 100 && read_file(log).find("NameAcquired") == std::string::npos; ++i) {
    // At most 100 rounds of 50 ms, so about 5 s. Sending earlier could lose the message, as the
    // monitor does not show calls made before it listened.
    std::this_thread::sleep_for(50ms);
  }

  auto notifier = platform::make_os_notifier();
  notifier->show({"Plivek Launcher", "Grüße <Tool> & co is ready!", "PlivekLauncher"});
  std::string seen;
  for (int i = 0; i < 100; ++i) {
    seen = read_file(log);
    // The body comes after the app name and summary in the message, so once its end is in the log,
    // the other strings looked for are there too.
    if (seen.find("is ready!") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(monitor, SIGTERM);
  // Removed before the checks; the text in "seen" is enough for their failure messages.
  std::remove(log.c_str());
  EXPECT_NE(seen.find("string \"PlivekLauncher\""), std::string::npos) << seen;
  EXPECT_NE(seen.find("string \"Plivek Launcher\""), std::string::npos) << seen;
  // dunst reads markup, so the body went out escaped.
  EXPECT_NE(seen.find("string \"Grüße &lt;Tool&gt; &amp; co is ready!\""), std::string::npos) << seen;
}

// Run by run_linux.sh alone, on a bus that offers no services.
TEST(LinuxNotificationsNoService, SendFailsQuietlyAndReturns) {
  auto notifier = platform::make_os_notifier();
  // Runs on another thread so that the wait below can notice a call that hangs. The future from
  // std::async still blocks in its destructor until show() returns, so a failed wait ends the test
  // only then.
  auto sent = std::async(std::launch::async, [&] {
    const auto start = std::chrono::steady_clock::now();
    notifier->show({"Plivek Launcher", "Tool is ready!", "PlivekLauncher"});
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  });
  // Far below the bus's own 25 s call timeout: nothing waited for an answer that cannot come.
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready);
  std::printf("no notification service: show returned after %.1f ms\n", sent.get());
}

}  // namespace
}  // namespace plivek
