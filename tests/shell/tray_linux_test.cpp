// The Linux tray icon against real desktop peers inside a private X session and session bus
// (tests/shell/run_linux.sh): a notification-item watcher of the tests' own, a desktop that reads the
// item and its exported menu over the bus, and trayer as the X tray for the embedded fallback, clicked
// through XTest.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_tray.h"
#include "launcher/tray.h"
#include "platform/shell/linux/gui_thread.h"
#include "platform/shell/tray_icon.h"
#include "support/eventually.h"

namespace plivek {
namespace {

using platform::TrayMenuItem;
using platform::TraySpec;
using namespace std::chrono_literals;

// The GUI thread: GTK initialised and GLib's default main context run there, as the window host does.
class GuiLoop : public ::testing::Environment {
 public:
  void SetUp() override {
    // The idle callback below reaches this promise by pointer, so SetUp() must not return before
    // it is fulfilled.
    std::promise<void> running;
    _thread = std::thread([&] {
      gtk_init(nullptr, nullptr);
      _loop = g_main_loop_new(nullptr, FALSE);
      // An idle source is dispatched only by a running loop, so the promise proves that the loop
      // turns, not merely that the thread started. G_SOURCE_REMOVE keeps the callback to one run;
      // a second set_value() would throw.
      g_idle_add(
          [](gpointer promise) -> gboolean {
            static_cast<std::promise<void>*>(promise)->set_value();
            return G_SOURCE_REMOVE;
          },
          &running);
      g_main_loop_run(_loop);
    });
    running.get_future().wait();
  }
  void TearDown() override {
    // Quitting makes g_main_loop_run() return and the thread end. The loop is released after the
    // join, when that thread can no longer touch it.
    g_main_loop_quit(_loop);
    _thread.join();
    g_main_loop_unref(_loop);
  }

 private:
  std::thread _thread;
  GMainLoop* _loop = nullptr;
};

// The initialiser registers the environment before the tests run, and googletest owns and deletes
// the object.
const auto* const gui_loop = ::testing::AddGlobalTestEnvironment(new GuiLoop);

// Collects the tray's callbacks, which come on another thread than the test's, in one list in
// order of arrival. An activation is stored as -1, which is no id in the menus used here.
class RecordingEvents : public platform::TrayEvents {
 public:
  void on_activate() override { push(-1); }
  void on_menu_choice(int id) override { push(id); }
  bool menu_dark() override { return true; }

  // The events so far (-1 for an activation), once there are `count` or after the timeout.
  std::vector<int> wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(_lock);
    // Events that are already there satisfy the predicate at once, and a timeout returns the
    // shorter list instead of failing. Waiting for one event more than expected, with a short
    // timeout, is therefore how a test shows that nothing else came.
    _changed.wait_for(lock, timeout, [&] { return _events.size() >= count; });
    return _events;
  }

 private:
  void push(int event) {
    std::lock_guard lock(_lock);
    _events.push_back(event);
    _changed.notify_all();
  }
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<int> _events;
};

// The entry with id 0 is the one the desktop is expected to draw as a separator.
TraySpec launcher_spec(const std::string& icon) {
  return {
      icon, "Plivek Launcher tip", "Plivek Launcher", {{1, "Show Launcher"}, {2, "Mini Mode"}, {0, ""}, {99, "Quit"}}};
}

std::string test_icon() { return std::string(PLIVEK_TEST_ICONS_DIR) + "/alpha.ico"; }

// A notification-item watcher, owned on a connection and thread of its own like a desktop's panel.
class FakeWatcher {
 public:
  // Returns once the object is registered and the name has been asked for. The bus grants the name
  // later, so a test calls owns_name() before it adds a tray.
  FakeWatcher() {
    _context = g_main_context_new();
    _loop = g_main_loop_new(_context, FALSE);
    std::promise<void> started;
    _thread = std::thread([this, &started] {
      // GDBus delivers callbacks to the context that is the thread's default when an object or a
      // name is registered. It has to be pushed before start_on_thread(), or the callbacks would
      // go to GLib's default context, which the GUI thread runs.
      g_main_context_push_thread_default(_context);
      start_on_thread();
      started.set_value();
      g_main_loop_run(_loop);
      // Runs after the loop has quit but still on this thread, with the same default context that
      // the registration was made under.
      stop_on_thread();
      g_main_context_pop_thread_default(_context);
    });
    started.get_future().wait();
  }
  ~FakeWatcher() {
    // The thread takes the watcher off the bus on its way out, so after the join the name has been
    // given up and no callback can reach this object any more.
    g_main_loop_quit(_loop);
    _thread.join();
    g_main_loop_unref(_loop);
    g_main_context_unref(_context);
  }

  // Waits up to 5 s for `count` registrations and then returns a copy of all of them, possibly
  // fewer than asked for. Tests check the size, or use at(), which throws on an empty list.
  std::vector<std::string> registrations(std::size_t count = 1) {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, 5s, [&] { return _registered.size() >= count; });
    return _registered;
  }
  bool owns_name() {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, 5s, [&] { return _owned; });
    return _owned;
  }

 private:
  // GDBus needs this description to export the object. It answers introspection from it and turns
  // away calls whose arguments do not match before on_call() sees them.
  static constexpr const char* XML = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
    </interface></node>)xml";

  void start_on_thread() {
    // A connection of its own, not the shared one g_bus_get_sync() returns: stop_on_thread()
    // closes it, and that must not cut off the test's ItemReader. The message-bus flag makes it
    // introduce itself to the bus, without which it could own no name.
    _bus = g_dbus_connection_new_for_address_sync(
        g_getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    _node = g_dbus_node_info_new_for_xml(XML, nullptr);
    // There is no setter, as the properties in the XML are all read-only.
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::on_call, &FakeWatcher::on_property, nullptr, {}};
    _object = g_dbus_connection_register_object(_bus, "/StatusNotifierWatcher", _node->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // an object behind it. on_acquired() comes later, from the loop.
    _name = g_bus_own_name_on_connection(_bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         &FakeWatcher::on_acquired, nullptr, this, nullptr);
  }
  void stop_on_thread() {
    g_bus_unown_name(_name);
    g_dbus_connection_unregister_object(_bus, _object);
    // Sends out what is still queued, the release of the name included, before the connection
    // closes.
    g_dbus_connection_flush_sync(_bus, nullptr, nullptr);
    g_dbus_connection_close_sync(_bus, nullptr, nullptr);
    g_object_unref(_bus);
    g_dbus_node_info_unref(_node);
  }
  static void on_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<FakeWatcher*>(self_ptr);
    std::lock_guard lock(self->_lock);
    self->_owned = true;
    self->_changed.notify_all();
  }
  // Records the service of an item that registers. Registering a host gets the same empty answer
  // and leaves no trace.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeWatcher*>(self_ptr);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      // "&s" lends a pointer into `parameters`; push_back() makes the copy that outlives the call.
      g_variant_get(parameters, "(&s)", &service);
      std::lock_guard lock(self->_lock);
      self->_registered.push_back(service);
      self->_changed.notify_all();
    }
    // Each call is answered, as its sender would otherwise wait for its timeout. The lock is
    // already released here and the registration stored, so a caller that has its reply can count
    // on it being listed.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self_ptr) {
    auto* self = static_cast<FakeWatcher*>(self_ptr);
    const std::string name = property;
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    // Past the two fixed answers, the list of items is the one property left in the XML. The lock
    // is held until the strings have been copied into the variant, since `items` merely points
    // into `_registered`.
    std::lock_guard lock(self->_lock);
    std::vector<const char*> items;
    for (const auto& item : self->_registered) items.push_back(item.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }

  GMainContext* _context = nullptr;
  GMainLoop* _loop = nullptr;
  std::thread _thread;
  GDBusConnection* _bus = nullptr;
  GDBusNodeInfo* _node = nullptr;
  guint _object = 0;
  guint _name = 0;
  // Guards `_registered` and `_owned`, which the watcher's thread writes and the test's thread
  // reads.
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<std::string> _registered;
  bool _owned = false;
};

// The desktop's side of the item: sync calls on the test's own bus connection.
class ItemReader {
 public:
  // g_bus_get_sync() hands out a new reference to the connection shared by the process. The
  // destructor gives that reference back and must not close the connection.
  explicit ItemReader(std::string service)
      : _service(std::move(service)), _bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}
  ~ItemReader() { g_object_unref(_bus); }

  // Returns the reply, which the caller must unref, or null on an error or after 3 s. A floating
  // `args` is consumed. The call blocks the test's thread alone, so the item can answer from the
  // GUI thread meanwhile.
  GVariant* call(const char* path, const char* interface, const char* method, GVariant* args, GError** error) {
    return g_dbus_connection_call_sync(_bus, _service.c_str(), path, interface, method, args, nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, error);
  }
  // The property's value (owned by the caller), or null.
  GVariant* property(const char* name) {
    GVariant* reply = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    // The reply wraps the value in a variant. Unpacking takes a reference of its own, so the reply
    // can be released first.
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  // Strings and object paths come back as they are, other types in GVariant's text form, in which
  // strings stand in quotes. A property that cannot be read gives "<missing>", so a comparison
  // fails with a readable message.
  std::string string_property(const char* name) {
    GVariant* value = property(name);
    if (value == nullptr) return "<missing>";
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    } else {
      gchar* printed = g_variant_print(value, FALSE);
      text = printed;
      g_free(printed);
    }
    g_variant_unref(value);
    return text;
  }
  // True when the item replied. An error reply and a timeout both give false, and the error's text
  // is dropped.
  bool item_call(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args, &error);
    g_clear_error(&error);
    if (reply != nullptr) g_variant_unref(reply);
    return reply != nullptr;
  }
  // Sends a menu event as a panel does and waits for the reply, so consecutive events are handled
  // in the order of the calls. The ASSERT leaves just this helper: the test is marked as failed
  // but runs on.
  void menu_event(int id, const char* event) {
    GVariant* reply = call("/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, event, g_variant_new_int32(0), 0u), nullptr);
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }

 private:
  std::string _service;
  GDBusConnection* _bus;
};

// The bus answers with an error when nobody owns the name. The reply is then null and the result
// an empty string.
std::string name_owner(const std::string& name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  std::string owner;
  if (reply != nullptr) {
    const gchar* text = nullptr;
    g_variant_get(reply, "(&s)", &text);
    owner = text;
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owner;
}

using test::eventually;

// A null-terminated list without entries, which GetLayout takes as a request for all properties.
const gchar* const NO_PROPERTIES[] = {nullptr};

// Walks one item through its whole life. The events add up from step to step, so each check
// compares the full list so far and would also catch a stray event from an earlier step.
TEST(LinuxTrayItem, RegistersAnswersTheDesktopAndGoesAwayOnRemove) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  RecordingEvents events;
  auto tray = platform::make_tray_service();
  ASSERT_TRUE(tray->add(launcher_spec(test_icon()), events));
  EXPECT_TRUE(tray->visible());

  const auto registered = watcher.registrations();
  ASSERT_EQ(registered.size(), 1u);
  const std::string service = registered[0];
  // The name carries the process id and a number: process 4321 must register
  // org.kde.StatusNotifierItem-4321-1.
  EXPECT_EQ(service, "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1");
  ItemReader desktop(service);

  EXPECT_EQ(desktop.string_property("Title"), "Plivek Launcher");
  EXPECT_EQ(desktop.string_property("Status"), "Active");
  EXPECT_EQ(desktop.string_property("Menu"), "/MenuBar");
  EXPECT_EQ(desktop.string_property("IconName"), "");
  GVariant* tooltip = desktop.property("ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* tip_title = nullptr;
  // Null skips a member. `tip_title` points into the tooltip, so it is compared before the unref.
  g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &tip_title, nullptr);
  EXPECT_STREQ(tip_title, "Plivek Launcher tip");
  g_variant_unref(tooltip);

  // The icon's pixels as the desktop gets them: ARGB, the top row first (formula of make_test_icons.py).
  GVariant* pixmaps = desktop.property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  GVariant* pixmap = g_variant_get_child_value(pixmaps, 0);
  gint32 width = 0, height = 0;
  GVariant* data = nullptr;
  // "@ay" gives a reference to the byte array, which needs an unref of its own besides the
  // pixmap's.
  g_variant_get(pixmap, "(ii@ay)", &width, &height, &data);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 64);
  gsize size = 0;
  const auto* bytes = static_cast<const guint8*>(g_variant_get_fixed_array(data, &size, 1));
  ASSERT_EQ(size, 64u * 64u * 4u);
  // Two opposite corners and a point with x different from y, so swapped axes, a flipped image or
  // a wrong byte order would show. For (10, 5) the offset is (5 * 64 + 10) * 4 = 1320, and the
  // bytes must be 235, 40, 20 and 180.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{10, 5}, std::pair{63, 63}}) {
    const guint8* p = bytes + (y * 64 + x) * 4;
    EXPECT_EQ(p[0], 255 - 2 * x) << x << "," << y;
    EXPECT_EQ(p[1], 4 * x);
    EXPECT_EQ(p[2], 4 * y);
    EXPECT_EQ(p[3], 200 - 2 * x);
  }
  g_variant_unref(data);
  g_variant_unref(pixmap);
  g_variant_unref(pixmaps);

  // A left click on the desktop's icon.
  ASSERT_TRUE(desktop.item_call("Activate", g_variant_new("(ii)", 10, 10)));
  EXPECT_EQ(events.wait_for(1), std::vector<int>{-1});

  // The menu as the desktop draws it.
  GVariant* reply = desktop.call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii^as)", 0, -1, NO_PROPERTIES), nullptr);
  ASSERT_NE(reply, nullptr);
  // The reply is a revision number and the root item. An item is an id, its properties and its
  // children, so member 2 of the root is the list of entries.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::vector<std::string> items;
  std::vector<int> ids;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // Children travel inside variants and have to be unboxed before their members can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
    const gchar* text = nullptr;
    // An entry without a label shows its type instead, which is how the separator becomes
    // "[separator]".
    if (g_variant_lookup(props, "label", "&s", &text)) {
      items.push_back(text);
    } else if (g_variant_lookup(props, "type", "&s", &text)) {
      items.push_back(std::string("[") + text + "]");
    }
    ids.push_back(id);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  EXPECT_EQ(items, (std::vector<std::string>{"Show Launcher", "Mini Mode", "[separator]", "Quit"}));
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[3], 99);

  // Only a click on a command reaches the launcher.
  desktop.menu_event(ids[2], "clicked");
  desktop.menu_event(1, "hovered");
  desktop.menu_event(2, "clicked");
  desktop.menu_event(99, "clicked");
  // Had the separator's click or the hover been passed on, it would stand between -1 and 2.
  EXPECT_EQ(events.wait_for(3), (std::vector<int>{-1, 2, 99}));

  tray->remove();
  EXPECT_FALSE(tray->visible());
  // The bus name is gone, which is how the watcher learns that the item left.
  EXPECT_EQ(name_owner(service), "");
  // A second remove() must do no harm and send no event: the next line waits 200 ms for a fourth
  // one and expects three.
  tray->remove();
  EXPECT_EQ(events.wait_for(4, 200ms).size(), 3u);
}

TEST(LinuxTrayItem, WithoutItsIconFileNamesTheStockApplicationIcon) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  RecordingEvents events;
  auto tray = platform::make_tray_service();
  ASSERT_TRUE(tray->add(launcher_spec("/nonexistent/PlivekLauncher.ico"), events));
  // at() throws if nothing registered within the 5 s, which ends the test here.
  ItemReader desktop(watcher.registrations().at(0));
  EXPECT_EQ(desktop.string_property("IconName"), "application-x-executable");
  GVariant* pixmaps = desktop.property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  // The property still exists, but without a picture in it, so a desktop has to go by the icon
  // name.
  EXPECT_EQ(g_variant_n_children(pixmaps), 0u);
  g_variant_unref(pixmaps);
  tray->remove();
}

TEST(LinuxTrayItem, FollowsTheWatcherAwayAndBack) {
  RecordingEvents events;
  auto tray = platform::make_tray_service();
  std::string service;
  {
    // The scope ends the first watcher while the tray stays added. The item has to notice the loss
    // by itself, as add() is not called again.
    FakeWatcher first;
    ASSERT_TRUE(first.owns_name());
    ASSERT_TRUE(tray->add(launcher_spec(test_icon()), events));
    service = first.registrations().at(0);
  }
  // The panel went away: the X tray (trayer) holds the icon meanwhile.
  ASSERT_TRUE(eventually([&] { return tray->visible(); }));
  FakeWatcher second;
  ASSERT_TRUE(second.owns_name());
  const auto again = second.registrations();
  // The second watcher starts with an empty list, so this registration was made anew, and made
  // once.
  ASSERT_EQ(again.size(), 1u);
  // The item keeps its bus name across the change of watcher.
  EXPECT_EQ(again[0], service);
  ItemReader desktop(service);
  ASSERT_TRUE(desktop.item_call("Activate", g_variant_new("(ii)", 0, 0)));
  EXPECT_EQ(events.wait_for(1), std::vector<int>{-1});
  tray->remove();
}

// The launcher's icon over the bus: a click and a menu choice start their actions on threads of
// their own, and the GUI thread keeps answering while those are held.
TEST(LinuxTrayItem, TheLaunchersIconHandsClicksToWorkerThreads) {
  FakeWatcher watcher;
  ASSERT_TRUE(watcher.owns_name());
  test::RecordingTrayActions backend;
  auto service = platform::make_tray_service();
  TrayIcon tray(backend, *service, test_icon(), std::string(70, 'x'));
  tray.create();
  ASSERT_TRUE(tray.visible());
  ItemReader desktop(watcher.registrations().at(0));
  const std::string tooltip = desktop.string_property("ToolTip");
  // The 70 characters given must arrive cut to 63. The quotes of the printed form are part of the
  // search, so a longer or shorter run of x does not match.
  EXPECT_NE(tooltip.find("'" + std::string(63, 'x') + "'"), std::string::npos) << tooltip;
  // Holds the actions before the first click. If the GUI thread ran an action itself, it would be
  // stuck in it and the calls below would time out.
  backend.hold();
  ASSERT_TRUE(desktop.item_call("Activate", g_variant_new("(ii)", 0, 0)));
  desktop.menu_event(MENU_QUIT, "clicked");
  const auto calls = backend.wait_for(2);
  ASSERT_EQ(calls.size(), 2u);
  // Each action has a thread of its own, so either may be recorded first.
  std::vector<std::string> actions{calls[0].action, calls[1].action};
  std::sort(actions.begin(), actions.end());
  EXPECT_EQ(actions, (std::vector<std::string>{"quit", "toggle"}));
  // Both actions are still held here, so this answer shows that the GUI thread is free.
  EXPECT_EQ(desktop.string_property("Title"), "Plivek Launcher");
  // The held actions are let go before drain(), which has to see them finish, and the icon is
  // disposed of after that.
  backend.release();
  backend.drain();
  tray.dispose();
  EXPECT_FALSE(tray.visible());
}

// --- the embedded fallback, in trayer ---

void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args;
  // ASSERT returns from this helper, not from the test that called it. The caller goes on, marked
  // as failed.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// GTK may be used on its own thread only, so the search runs there. `shown` is read right after
// the call, which relies on run_on_gui_thread() coming back once the function has run.
bool menu_is_shown() {
  bool shown = false;
  platform::linux_shell::run_on_gui_thread([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
      // GTK puts a popup menu into a top-level window of its own as that window's child. Windows
      // without a child are possible, hence the null test.
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
      shown = shown || (gtk_widget_get_mapped(GTK_WIDGET(w->data)) && child != nullptr && GTK_IS_MENU(child));
    }
    // The list belongs to the caller, the windows in it do not.
    g_list_free(windows);
  });
  return shown;
}

TEST(LinuxTrayEmbedded, WithoutAWatcherTheXTrayHoldsTheIconAndItsClicksWork) {
  // With a watcher on the bus the item would register there, and the X tray would not be put to
  // the test.
  ASSERT_EQ(name_owner("org.kde.StatusNotifierWatcher"), "");
  RecordingEvents events;
  auto tray = platform::make_tray_service();
  ASSERT_TRUE(tray->add(launcher_spec(test_icon()), events));
  ASSERT_TRUE(eventually([&] { return tray->visible(); })) << "trayer did not embed the icon";

  // Where trayer put the icon, in screen coordinates.
  GdkRectangle area{};
  bool found = false;
  // The embedded icon is this process's one plug window, once trayer has mapped it.
  ASSERT_TRUE(eventually([&] {
    platform::linux_shell::run_on_gui_thread([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_PLUG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
          GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->data));
          gdk_window_get_origin(window, &area.x, &area.y);
          area.width = gdk_window_get_width(window);
          area.height = gdk_window_get_height(window);
          // A window that has not been laid out yet can be 1 by 1, and a click aimed at its centre
          // would miss the later icon. The poll goes on until both sides are larger.
          found = area.width > 1 && area.height > 1;
        }
      }
      g_list_free(windows);
    });
    return found;
  }));
  ASSERT_TRUE(found);
  // The centre of the icon: a left edge of 100 and a width of 24 give x = 112.
  const std::string at = std::to_string(area.x + area.width / 2) + " " + std::to_string(area.y + area.height / 2);

  xdotool("mousemove " + at + " click 1");
  EXPECT_EQ(events.wait_for(1), std::vector<int>{-1});

  xdotool("mousemove " + at + " click 3");
  ASSERT_TRUE(eventually(menu_is_shown)) << "the right click opened no menu";
  // The menu opens with nothing selected, so the first Down goes to "Show Launcher" and the second
  // to "Mini Mode", whose id is 2.
  xdotool("key Down Down Return");
  EXPECT_EQ(events.wait_for(2), (std::vector<int>{-1, 2}));
  EXPECT_TRUE(eventually([] { return !menu_is_shown(); }));

  // Escape dismisses the menu and chooses nothing.
  xdotool("mousemove " + at + " click 3");
  ASSERT_TRUE(eventually(menu_is_shown));
  xdotool("key Escape");
  EXPECT_TRUE(eventually([] { return !menu_is_shown(); }));
  // No third event within 300 ms: dismissing this menu is not reported at all, not even as choice
  // 0.
  EXPECT_EQ(events.wait_for(3, 300ms).size(), 2u);

  tray->remove();
  EXPECT_FALSE(tray->visible());
}

}  // namespace
}  // namespace plivek
