// The tray icon on Linux desktops. Where the desktop runs a notification-item watcher, the icon is a
// notification item on the session bus (left click "Activate", its menu exported in the menu
// protocol the desktop draws); otherwise an embedded X tray icon. The icon follows the watcher: when
// one appears the item registers with it, when it goes away the embedded icon takes over, so the icon
// comes back after the desktop's panel restarts.
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "base/callback_guard.h"
#include "platform/shell/linux/gui_thread.h"
#include "platform/shell/tray_icon.h"

namespace plivek::platform {

namespace {

// Both the bus name and the interface name of the watcher; register_with_watcher() passes it in
// both places.
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
constexpr const char* WATCHER_PATH = "/StatusNotifierWatcher";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* MENU_INTERFACE = "com.canonical.dbusmenu";
constexpr const char* MENU_PATH = "/MenuBar";
// Themed icon used by the bus item and the embedded icon alike when the icon file could not be
// loaded.
constexpr const char* STOCK_ICON = "application-x-executable";
// Separators need an id of their own in the exported menu; commands keep theirs.
constexpr int SEPARATOR_ID_BASE = 100000;
// Limit for the blocking method calls on the bus. They run on the GUI thread, so a peer that does
// not answer holds up the interface for as long as this.
constexpr int BUS_TIMEOUT_MS = 2000;

// The contract of the two exported objects. GDBus checks incoming calls against it, so a method or
// property that is absent here does not reach the handlers, and the values the handlers return
// must have the types written here. Adding a method or property therefore takes a change both here
// and in its handler.
constexpr const char* INTROSPECTION = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/><signal name="NewIcon"/><signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
  </interface>
</node>)xml";

// The menu protocol reads "_" as the mark of an access key; a literal one is doubled.
std::string menu_label(const std::string& text) {
  // "my_tool" becomes "my__tool", which the desktop draws with a single underscore.
  std::string label;
  for (char c : text) {
    label += c;
    if (c == '_') {
      label += '_';
    }
  }
  return label;
}

// Keeps one icon in one of two forms. add() and remove() hand their work to the GUI thread, where
// the bus and GTK handlers also run, so the plain fields need no lock; only the two flags behind
// visible() are atomic. Clicks and menu choices from either form end in the same TrayEvents
// object. The watcher handlers switch between the forms for as long as _events is set.
class LinuxTray : public TrayService {
 public:
  // The bus and GTK hold raw pointers to this object, so they must be detached before it goes
  // away.
  ~LinuxTray() override { remove(); }

  bool add(const TraySpec& spec, TrayEvents& events) override {
    bool shown = false;
    // The lambda may refer to locals and arguments because the call returns only after the work
    // has run.
    linux_shell::run_on_gui_thread([&] { shown = add_on_gui(spec, events); });
    return shown;
  }

  void remove() override {
    linux_shell::run_on_gui_thread([&] { remove_on_gui(); });
  }

  // Reads atomics only, so it can be asked from any thread without waiting for the GUI thread.
  bool visible() const override { return _registered.load() || _embedded.load(); }

 private:
  // One menu line under two numbers: the desktop addresses it by dbus_id, the launcher by command.
  // They are equal except for a separator.
  struct MenuEntry {
    int dbus_id;
    int command;  // 0 for a separator
    std::string text;
  };

  // Tries the bus item first and falls back to the embedded icon. A second call without remove()
  // in between changes nothing, not even the events object, and just reports whether an icon can
  // be seen. The events object is kept by address, so it must outlive the tray's use of it, up to
  // remove().
  bool add_on_gui(const TraySpec& spec, TrayEvents& events) {
    if (_events != nullptr) {
      return visible();
    }
    _spec = spec;
    _events = &events;
    _entries.clear();
    for (std::size_t i = 0; i < spec.menu.size(); ++i) {
      const auto& item = spec.menu[i];
      // Id 0 belongs to the menu's root in the protocol, so a separator cannot export its own 0:
      // one at index 2 gets 100002, while a command with id 7 stays 7.
      _entries.push_back({item.id == 0 ? SEPARATOR_ID_BASE + static_cast<int>(i) : item.id, item.id, item.text});
    }
    GError* error = nullptr;
    // A file that cannot be loaded is no failure: _pixbuf stays null and the stock icon takes its
    // place.
    _pixbuf = gdk_pixbuf_new_from_file(spec.icon_path.c_str(), &error);
    g_clear_error(&error);

    // Null when there is no session bus; the embedded icon is then the only form left, and no
    // watcher is followed.
    _bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (_bus != nullptr && export_objects()) {
      // The owner is recorded before registering, so that the watch's first report is recognised
      // as the same watcher and does not register the item twice.
      _watcher_owner = name_owner(WATCHER_NAME);
      if (!_watcher_owner.empty()) {
        register_with_watcher();
      }
      // Reports the present owner at once (already registered with above) and every later change.
      _watch_id = g_bus_watch_name_on_connection(_bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 &LinuxTray::on_watcher_appeared, &LinuxTray::on_watcher_vanished, this,
                                                 nullptr);
    }
    // Reached without a registration when the bus, the export, the watcher or its answer is
    // lacking. If the watch was set up, a later watcher can still take the icon over.
    if (!_registered) {
      show_embedded_icon();
    }
    // An embedded icon counts as shown once it exists, although visible() stays false until a tray
    // has really taken it in.
    return _registered || _status_icon != nullptr;
  }

  // Undoes add_on_gui(), including one that got only part of the way: each resource is released
  // only if it was obtained. Afterwards add() can start afresh, and a repeated remove() does
  // nothing.
  void remove_on_gui() {
    if (_events == nullptr) {
      return;
    }
    // Cleared first, because the handlers take a null _events as the sign that the tray is gone
    // and then call nobody.
    _events = nullptr;
    if (_watch_id != 0) {
      g_bus_unwatch_name(_watch_id);
      _watch_id = 0;
    }
    if (_bus != nullptr) {
      // One of the ids may be 0 when the export stopped half way.
      for (guint* id : {&_item_id, &_menu_id}) {
        if (*id != 0) {
          g_dbus_connection_unregister_object(_bus, *id);
          *id = 0;
        }
      }
      // Giving up the name is what makes the watcher drop the item at once.
      if (!_bus_name.empty()) {
        // The session connection is shared within the process, so dropping our reference need not
        // close it, and the bus would then keep the name for us. The reply's content does not
        // matter; a null reply only means that there is nothing to free.
        GVariant* reply = g_dbus_connection_call_sync(
            _bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", _bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, nullptr);
        if (reply != nullptr) {
          g_variant_unref(reply);
        }
        _bus_name.clear();
      }
      // Pushes out messages still queued on the connection before our reference to it goes.
      g_dbus_connection_flush_sync(_bus, nullptr, nullptr);
      g_clear_object(&_bus);
    }
    _registered = false;
    _watcher_owner.clear();
    hide_embedded_icon();
    if (_menu != nullptr) {
      // Destroying takes the menu apart, and the unref then gives back the reference that
      // popup_menu() took. The null pointer makes the next popup build a menu from the entries of
      // the next add().
      gtk_widget_destroy(_menu);
      g_object_unref(_menu);
      _menu = nullptr;
    }
    g_clear_object(&_pixbuf);
    if (_node != nullptr) {
      g_dbus_node_info_unref(_node);
      _node = nullptr;
    }
  }

  // --- the notification item on the bus ---

  bool export_objects() {
    // Order matters here: both objects are registered before the name is requested, and the caller
    // registers with the watcher only after that, so whoever looks up the name finds the objects
    // in place. On failure, what was already set up stays in the fields for remove_on_gui() to
    // release.
    _node = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
    if (_node == nullptr) {
      return false;
    }
    // The null entry is the property setter: every property in the introspection text is
    // read-only.
    static const GDBusInterfaceVTable item_vtable = {
        &LinuxTray::on_item_call, &LinuxTray::on_item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vtable = {
        &LinuxTray::on_menu_call, &LinuxTray::on_menu_property, nullptr, {}};
    _item_id =
        g_dbus_connection_register_object(_bus, ITEM_PATH, g_dbus_node_info_lookup_interface(_node, ITEM_INTERFACE),
                                          &item_vtable, this, nullptr, nullptr);
    _menu_id =
        g_dbus_connection_register_object(_bus, MENU_PATH, g_dbus_node_info_lookup_interface(_node, MENU_INTERFACE),
                                          &menu_vtable, this, nullptr, nullptr);
    // An id of 0 is GDBus's sign of failure, for example when the path already carries this
    // interface on the shared connection. A second tray in the same process would meet this.
    if (_item_id == 0 || _menu_id == 0) {
      return false;
    }
    // The name the protocol asks items to own; taken synchronously so registration can follow at once.
    std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // With pid 4242 the name asked for is "org.kde.StatusNotifierItem-4242-1". Without queueing
    // the answer is final: the name is ours now or not at all.
    GVariant* reply =
        g_dbus_connection_call_sync(_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, nullptr);
    if (reply == nullptr) {
      return false;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    if (answer != 1 && answer != 4) {  // primary owner, or already the owner
      return false;
    }
    // Stored only once the name is owned, since remove_on_gui() takes a non-empty _bus_name as a
    // name to release.
    _bus_name = name;
    return true;
  }

  // The unique name of the name's owner, empty when nobody owns it.
  std::string name_owner(const char* name) {
    // The bus answers with an error when the name has no owner, which arrives here as a null
    // reply, the same as a timeout.
    GVariant* reply = g_dbus_connection_call_sync(
        _bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, nullptr);
    if (reply == nullptr) {
      return {};
    }
    const gchar* owner = nullptr;
    // "&s" lends a pointer into the reply, so the text is copied before the reply is released.
    g_variant_get(reply, "(&s)", &owner);
    std::string result = owner;
    g_variant_unref(reply);
    return result;
  }

  // Announces the item by its bus name. The embedded icon is hidden only after the watcher has
  // accepted, so a refusal or timeout leaves an embedded icon that is already there in place.
  void register_with_watcher() {
    GVariant* reply = g_dbus_connection_call_sync(_bus, WATCHER_NAME, WATCHER_PATH, WATCHER_NAME,
                                                  "RegisterStatusNotifierItem", g_variant_new("(s)", _bus_name.c_str()),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS, nullptr, nullptr);
    if (reply == nullptr) {
      return;
    }
    g_variant_unref(reply);
    _registered = true;
    hide_embedded_icon();
  }

  // Runs for the first report of the watch and for each new owner. The same owner with a live
  // registration is skipped; a different owner is a new watcher that knows nothing of the item,
  // and a registration that failed before gets another try.
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self_ptr) {
    guard_callback("the tray's watcher handler", [&] {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      if (self->_events == nullptr || (self->_registered && self->_watcher_owner == owner)) {
        return;
      }
      self->_watcher_owner = owner;
      self->register_with_watcher();
    });
  }

  // GDBus also calls this when the watch starts and nobody owns the name; show_embedded_icon()
  // then finds the icon already there and returns.
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    guard_callback("the tray's watcher handler", [&] {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      if (self->_events == nullptr) {
        return;
      }
      self->_registered = false;
      self->_watcher_owner.clear();
      self->show_embedded_icon();
    });
  }

  // The icon as a list of at most one image, empty when no file was loaded. The protocol wants
  // four bytes a pixel in the order alpha, red, green, blue, whereas the pixbuf holds red, green,
  // blue and perhaps alpha, so each pixel is rearranged. A 22 by 22 icon gives 1936 bytes.
  GVariant* pixmaps() const {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (_pixbuf != nullptr) {
      // ARGB32 in network byte order, row by row.
      const int width = gdk_pixbuf_get_width(_pixbuf);
      const int height = gdk_pixbuf_get_height(_pixbuf);
      // A row may end in padding, so rows are stepped by the stride and not by width times
      // channels.
      const int stride = gdk_pixbuf_get_rowstride(_pixbuf);
      const int channels = gdk_pixbuf_get_n_channels(_pixbuf);
      const bool alpha = gdk_pixbuf_get_has_alpha(_pixbuf);
      const guchar* pixels = gdk_pixbuf_read_pixels(_pixbuf);
      std::string argb;
      argb.reserve(static_cast<std::size_t>(width) * height * 4);
      for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
          const guchar* p = row + x * channels;
          // The pixel 16, 32, 48 with alpha 128 is written as 128, 16, 32, 48; without an alpha
          // channel the first byte is 255, fully opaque.
          argb += static_cast<char>(alpha ? p[3] : 255);
          argb += static_cast<char>(p[0]);
          argb += static_cast<char>(p[1]);
          argb += static_cast<char>(p[2]);
        }
      }
      // Copies the bytes, so the local buffer may go out of scope.
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&list, "(ii@ay)", width, height, bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Answers reads of the item's properties. The fixed ones are empty or constant; title, tooltip
  // and icon come from the spec that add() copied.
  static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer self_ptr) {
    GVariant* value = guard_callback("a tray property", static_cast<GVariant*>(nullptr), [&]() -> GVariant* {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      const std::string name = property;
      // Empty when pixel data is available, so that a desktop which prefers names over pixels does
      // not pick the stock icon.
      const char* icon_name = self->_pixbuf != nullptr ? "" : STOCK_ICON;
      if (name == "Category") return g_variant_new_string("ApplicationStatus");
      if (name == "Id") return g_variant_new_string("PlivekLauncher");
      if (name == "Title") return g_variant_new_string(self->_spec.title.c_str());
      if (name == "Status") return g_variant_new_string("Active");
      if (name == "WindowId") return g_variant_new_int32(0);
      if (name == "IconName") return g_variant_new_string(icon_name);
      if (name == "IconPixmap") return self->pixmaps();
      if (name == "IconThemePath" || name == "OverlayIconName" || name == "AttentionIconName" ||
          name == "AttentionMovieName") {
        return g_variant_new_string("");
      }
      if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") {
        // An empty array still needs its element type, which cannot be derived from zero elements.
        return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
      }
      if (name == "ToolTip") {
        return g_variant_new("(s@a(iiay)ss)", icon_name, self->pixmaps(), self->_spec.tooltip.c_str(), "");
      }
      // Tells the desktop that a left click is an activation and does not open the menu.
      if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
      if (name == "Menu") return g_variant_new_object_path(MENU_PATH);
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
      return nullptr;
    });
    // GDBus requires an error along with a null value. The unknown-property case has set its own;
    // this fills in when the guarded code ended without a value for another reason.
    if (value == nullptr && error != nullptr && *error == nullptr) {
      g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the tray cannot give this property");
    }
    return value;
  }

  // Handles clicks that the desktop passes on. SecondaryActivate and Scroll are answered too but
  // have no effect.
  static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                           GDBusMethodInvocation* invocation, gpointer self_ptr) {
    guard_callback("a tray method", [&] {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      const std::string name = method;
      // Answered before the event is handled, so the desktop does not wait for the launcher's
      // work. The invocation must not be used after this, which is why the method name was copied
      // first.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      if (self->_events == nullptr) {
        return;
      }
      if (name == "Activate") {
        self->_events->on_activate();
      } else if (name == "ContextMenu") {
        // Desktops that do not draw the exported menu ask the item to show it.
        self->popup_menu();
      }
    });
  }

  // --- the exported menu ---

  GVariant* item_properties(const MenuEntry& entry) const {
    // A separator carries a type and no label; a command carries the label with its underscores
    // doubled. Both are marked visible.
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (entry.command == 0) {
      g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(menu_label(entry.text).c_str()));
      g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
    }
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&props);
  }

  // The root is no entry of _entries; this property is what tells the desktop that it has children
  // to draw.
  GVariant* root_properties() const {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
    return g_variant_builder_end(&props);
  }

  // A leaf of the layout tree: id, properties and an empty child list, since the menu has a single
  // level.
  GVariant* layout(const MenuEntry& entry) const {
    return g_variant_new("(i@a{sv}@av)", entry.dbus_id, item_properties(entry),
                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  }

  // Looks up by exported id. Neither the root's 0 nor an unknown id is found; the pointer stays
  // valid until add() refills the entries.
  const MenuEntry* find_entry(int id) const {
    for (const auto& entry : _entries) {
      if (entry.dbus_id == id) {
        return &entry;
      }
    }
    return nullptr;
  }

  // Null for an unknown id, which the callers either skip or turn into an error. Otherwise a
  // floating variant that the caller must consume or release.
  GVariant* properties_of(int id) const {
    if (id == 0) {
      return root_properties();
    }
    const MenuEntry* entry = find_entry(id);
    return entry != nullptr ? item_properties(*entry) : nullptr;
  }

  // Only "clicked" on a command counts. Other events, separators and unknown ids are ignored, as
  // is a click once the tray has been removed.
  void menu_event(int id, const char* event_id) {
    const MenuEntry* entry = find_entry(id);
    if (_events != nullptr && entry != nullptr && entry->command != 0 && std::string(event_id) == "clicked") {
      _events->on_menu_choice(entry->command);
    }
  }

  // Serves the menu protocol from _entries. Each branch answers the invocation exactly once, with
  // a value or an error, and those that lead to a menu choice answer before the launcher acts on
  // it.
  static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    guard_callback("a tray method", [&] {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      const std::string name = method;
      if (name == "GetLayout") {
        gint32 parent = 0;
        gint32 depth = 0;
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, nullptr);
        GVariant* tree = nullptr;
        // Depth 0 asks for the root alone. With a single level below the root, any other depth, -1
        // for "no limit" included, gives the whole menu.
        if (parent == 0) {
          GVariantBuilder children;
          g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
          if (depth != 0) {
            for (const auto& entry : self->_entries) {
              g_variant_builder_add(&children, "v", self->layout(entry));
            }
          }
          tree = g_variant_new("(i@a{sv}@av)", 0, self->root_properties(), g_variant_builder_end(&children));
        } else if (const MenuEntry* entry = self->find_entry(parent)) {
          tree = self->layout(*entry);
        } else {
          g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No item %d",
                                                parent);
          // The error has answered the call, so the common reply below must be skipped.
          return;
        }
        // The entries do not change between add() and remove(), so the revision stays at 1. The
        // new tuple takes over the floating tree.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u@(ia{sv}av))", 1u, tree));
      } else if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai^a&s)", &ids, nullptr);
        GVariantBuilder result;
        g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
        // Ids that are no longer or never were in the menu are left out of the answer without an
        // error.
        auto add = [&](int id) {
          if (GVariant* props = self->properties_of(id)) {
            g_variant_builder_add(&result, "(i@a{sv})", id, props);
          }
        };
        // An empty id list asks for all items, the root included; the loop below then has nothing
        // to do.
        if (g_variant_iter_n_children(ids) == 0) {
          add(0);
          for (const auto& entry : self->_entries) {
            add(entry.dbus_id);
          }
        }
        gint32 id = 0;
        while (g_variant_iter_next(ids, "i", &id)) {
          add(id);
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
      } else if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        GVariant* props = self->properties_of(id);
        GVariant* value = props != nullptr ? g_variant_lookup_value(props, property, nullptr) : nullptr;
        if (props != nullptr) {
          // The dictionary is still floating, as no container took it: sinking and then releasing
          // it frees it. The value found has a reference of its own and survives.
          g_variant_unref(g_variant_ref_sink(props));
        }
        if (value == nullptr) {
          g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                "No property %s of item %d", property, id);
          return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        // The reply tuple took its own reference, because a value from a lookup is not floating;
        // ours is given back here.
        g_variant_unref(value);
      } else if (name == "Event") {
        gint32 id = 0;
        const gchar* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
        // The text lies in the call's parameters, which may go away with the invocation once it is
        // answered, so it is copied first.
        std::string event = event_id;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        self->menu_event(id, event.c_str());
      } else if (name == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        // Clicks are gathered here and acted on after the reply, for the same reasons as in
        // "Event". The strings are copies, so they outlive the parameters.
        std::vector<std::pair<int, std::string>> clicks;
        gint32 id = 0;
        const gchar* event_id = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        while (g_variant_iter_next(events, "(i&svu)", &id, &event_id, &data, &timestamp)) {
          // Each round hands out a new reference to the event's data, which has no use here.
          g_variant_unref(data);
          if (self->find_entry(id) == nullptr) {
            // Unknown ids go back to the desktop as errors while the other events of the group
            // still take effect.
            g_variant_builder_add(&errors, "i", id);
          } else {
            clicks.emplace_back(id, event_id);
          }
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
        for (const auto& [click_id, click_event] : clicks) {
          self->menu_event(click_id, click_event.c_str());
        }
      } else if (name == "AboutToShow") {
        // The exported menu never changes while it is open, so the desktop need not fetch it
        // again.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      } else if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                      g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                              method);
      }
    });
  }

  // Constants of the menu object, so no tray instance is needed. An unknown name sets an error
  // just as for the item's properties.
  static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                    GError** error, gpointer) {
    GVariant* value = guard_callback("a tray property", static_cast<GVariant*>(nullptr), [&]() -> GVariant* {
      const std::string name = property;
      if (name == "Version") return g_variant_new_uint32(3);
      if (name == "TextDirection") return g_variant_new_string("ltr");
      if (name == "Status") return g_variant_new_string("normal");
      if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
      return nullptr;
    });
    if (value == nullptr && error != nullptr && *error == nullptr) {
      g_set_error_literal(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "the tray cannot give this property");
    }
    return value;
  }

  // --- the embedded X tray icon and the menu the launcher draws itself ---

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  void show_embedded_icon() {
    // Makes the call harmless when the icon is already there, as after a watcher's first
    // "vanished" report.
    if (_status_icon != nullptr) {
      return;
    }
    _status_icon =
        _pixbuf != nullptr ? gtk_status_icon_new_from_pixbuf(_pixbuf) : gtk_status_icon_new_from_icon_name(STOCK_ICON);
    gtk_status_icon_set_tooltip_text(_status_icon, _spec.tooltip.c_str());
    gtk_status_icon_set_title(_status_icon, _spec.title.c_str());
    g_signal_connect(_status_icon, "activate", G_CALLBACK(&LinuxTray::on_status_activate), this);
    g_signal_connect(_status_icon, "popup-menu", G_CALLBACK(&LinuxTray::on_status_popup), this);
    // Embedding happens later, when the desktop's tray takes the icon in, so the first answer
    // below is often false and this signal brings the real one.
    g_signal_connect(_status_icon, "notify::embedded", G_CALLBACK(&LinuxTray::on_status_embedded), this);
    gtk_status_icon_set_visible(_status_icon, TRUE);
    _embedded = gtk_status_icon_is_embedded(_status_icon);
  }

  void hide_embedded_icon() {
    if (_status_icon == nullptr) {
      return;
    }
    // Handlers go first, so that hiding the icon cannot call back into this object. The flag is
    // therefore reset by hand below.
    g_signal_handlers_disconnect_by_data(_status_icon, this);
    gtk_status_icon_set_visible(_status_icon, FALSE);
    g_clear_object(&_status_icon);
    _embedded = false;
  }

  static void on_status_embedded(GtkStatusIcon* icon, GParamSpec*, gpointer self_ptr) {
    guard_callback("the tray icon's handler",
                   [&] { static_cast<LinuxTray*>(self_ptr)->_embedded = gtk_status_icon_is_embedded(icon); });
  }
  G_GNUC_END_IGNORE_DEPRECATIONS

  static void on_status_activate(GtkStatusIcon*, gpointer self_ptr) {
    guard_callback("the tray icon's handler", [&] {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      if (self->_events != nullptr) {
        self->_events->on_activate();
      }
    });
  }

  static void on_status_popup(GtkStatusIcon*, guint, guint, gpointer self_ptr) {
    guard_callback("the tray icon's handler", [&] { static_cast<LinuxTray*>(self_ptr)->popup_menu(); });
  }

  static void on_menu_item(GtkMenuItem* item, gpointer self_ptr) {
    guard_callback("the tray menu's handler", [&] {
      auto* self = static_cast<LinuxTray*>(self_ptr);
      if (self->_events != nullptr) {
        // Separators have no handler, so the number read here is always a command's id.
        self->_events->on_menu_choice(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "plivek-command")));
      }
    });
  }

  // Shows the menu drawn by the launcher, for the embedded icon and for desktops that send
  // ContextMenu. It is built on first use and kept until remove_on_gui().
  void popup_menu() {
    if (_events == nullptr) {
      return;
    }
    if (_menu == nullptr) {
      _menu = gtk_menu_new();
      // A new widget has a floating reference; sinking it makes this object the owner, matching
      // the unref on removal.
      g_object_ref_sink(_menu);
      for (const auto& entry : _entries) {
        // The plain label constructor does not treat "_" as an access key mark, so the text goes
        // in without menu_label().
        GtkWidget* item =
            entry.command == 0 ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
        if (entry.command != 0) {
          // The command travels inside the pointer itself, so nothing has to be allocated or freed
          // for it.
          g_object_set_data(G_OBJECT(item), "plivek-command", GINT_TO_POINTER(entry.command));
          g_signal_connect(item, "activate", G_CALLBACK(&LinuxTray::on_menu_item), this);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(_menu), item);
      }
      gtk_widget_show_all(_menu);
    }
    gtk_menu_popup_at_pointer(GTK_MENU(_menu), nullptr);
  }

  // A copy, because titles, tooltip and icon are asked for long after add() has returned.
  TraySpec _spec;
  // Not owned. Being non-null also marks the tray as added.
  TrayEvents* _events = nullptr;
  std::vector<MenuEntry> _entries;
  GdkPixbuf* _pixbuf = nullptr;
  GDBusConnection* _bus = nullptr;
  GDBusNodeInfo* _node = nullptr;
  std::string _bus_name;
  // The watcher last registered with or tried, by its unique bus name; empty when none is known.
  std::string _watcher_owner;
  guint _item_id = 0;
  guint _menu_id = 0;
  guint _watch_id = 0;
  GtkStatusIcon* _status_icon = nullptr;
  GtkWidget* _menu = nullptr;
  // The item is accepted by the present watcher. Written on the GUI thread and read anywhere
  // through visible().
  std::atomic<bool> _registered{false};
  // The embedded icon sits in a tray, which is more than _status_icon being non-null.
  std::atomic<bool> _embedded{false};
};

}  // namespace

std::unique_ptr<TrayService> make_tray_service() { return std::make_unique<LinuxTray>(); }

}  // namespace plivek::platform
