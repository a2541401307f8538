#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/desktop.h"

namespace plivek::platform {

namespace {

// Xlib reports protocol errors (a window that vanished between two requests is routine here) to
// one process-wide handler whose default ends the process. Ours swallows errors on the
// connections this file opened and hands every other connection's errors to whoever was there
// before, so a GUI toolkit in the same process keeps its own handling.
std::mutex g_ours_lock;
std::multiset<Display*> g_ours;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_ours_lock);
    if (g_ours.contains(display)) {
      return 0;
    }
  }
  return g_previous_handler != nullptr ? g_previous_handler(display, event) : 0;
}

void prepare_xlib() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::XInitThreads();
    g_previous_handler = ::XSetErrorHandler(on_x_error);
  });
}

// A lost server must not end the launcher; the connection is merely dead until it is closed.
void ignore_io_exit(Display*, void*) {}

enum AtomIndex {
  NET_SUPPORTING_WM_CHECK,
  NET_CLIENT_LIST_STACKING,
  NET_CLIENT_LIST,
  NET_ACTIVE_WINDOW,
  NET_CLOSE_WINDOW,
  NET_WM_PID,
  NET_WM_NAME,
  NET_WM_STATE,
  NET_WM_STATE_HIDDEN,
  NET_WM_WINDOW_TYPE,
  NET_WM_WINDOW_TYPE_UTILITY,
  NET_WM_WINDOW_TYPE_DOCK,
  NET_WM_WINDOW_TYPE_TOOLBAR,
  UTF8_STRING,
  WM_STATE,
  WM_PROTOCOLS,
  WM_DELETE_WINDOW,
  ATOM_COUNT
};

const char* const ATOM_NAMES[ATOM_COUNT] = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_ACTIVE_WINDOW",
    "_NET_CLOSE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "UTF8_STRING",
    "WM_STATE",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
};

// ICCCM WM_STATE values.
constexpr long NORMAL_STATE = 1;
constexpr long ICONIC_STATE = 3;
// EWMH source indication: requests from a pager or taskbar, which the launcher's dock is.
constexpr long SOURCE_PAGER = 2;

// One property value as the server returned it; format-32 items arrive as longs.
class Property {
 public:
  Property(Display* display, Window window, Atom name, Atom type, long max_items) {
    if (name == None) {
      return;
    }
    int format = 0;
    unsigned long after = 0;
    if (::XGetWindowProperty(display, window, name, 0, max_items, False, type, &_type, &format, &_count, &after,
                             &_data) != Success) {
      _data = nullptr;
      _count = 0;
      return;
    }
    _format = format;
  }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (_data != nullptr) {
      ::XFree(_data);
    }
  }

  bool exists() const { return _data != nullptr && _type != None; }
  Atom type() const { return _type; }
  // Items of a format-32 property.
  const unsigned long* longs() const {
    return _format == 32 && _data != nullptr ? reinterpret_cast<const unsigned long*>(_data) : nullptr;
  }
  size_t long_count() const { return longs() != nullptr ? _count : 0; }
  std::string bytes() const {
    if (_format != 8 || _data == nullptr) {
      return {};
    }
    return std::string(reinterpret_cast<const char*>(_data), _count);
  }

 private:
  Atom _type = None;
  int _format = 0;
  unsigned long _count = 0;
  unsigned char* _data = nullptr;
};

std::string latin1_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// X window ids are 29-bit; anything else names no window.
Window to_window(WindowId id) { return id > 0 && id <= 0xFFFFFFFF ? static_cast<Window>(id) : None; }

// One connection per call: nothing outlives the call, and a server that went away only costs
// the calls made while it is gone.
class Connection {
 public:
  Connection() {
    prepare_xlib();
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') {
      return;
    }
    _display = ::XOpenDisplay(nullptr);
    if (_display == nullptr) {
      return;
    }
    {
      std::lock_guard lock(g_ours_lock);
      g_ours.insert(_display);
    }
    ::XSetIOErrorExitHandler(_display, ignore_io_exit, nullptr);
    _root = DefaultRootWindow(_display);
    ::XInternAtoms(_display, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, _atoms);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (_display == nullptr) {
      return;
    }
    // Errors of the last requests arrive while the handler still knows this connection.
    ::XSync(_display, False);
    ::XCloseDisplay(_display);
    std::lock_guard lock(g_ours_lock);
    g_ours.erase(g_ours.find(_display));
  }

  explicit operator bool() const { return _display != nullptr; }
  Display* display() const { return _display; }
  Window root() const { return _root; }
  Atom atom(AtomIndex index) const { return _atoms[index]; }

  // An EWMH window manager is running when the check window names itself.
  bool has_window_manager() const {
    Property check(_display, _root, atom(NET_SUPPORTING_WM_CHECK), XA_WINDOW, 1);
    if (check.long_count() < 1) {
      return false;
    }
    Window child = check.longs()[0];
    Property echo(_display, child, atom(NET_SUPPORTING_WM_CHECK), XA_WINDOW, 1);
    return echo.long_count() >= 1 && echo.longs()[0] == child;
  }

  long wm_state(Window window) const {
    Property state(_display, window, atom(WM_STATE), atom(WM_STATE), 2);
    return state.long_count() >= 1 ? static_cast<long>(state.longs()[0]) : 0;
  }

  bool has_atom(Window window, AtomIndex list, Atom type, std::initializer_list<AtomIndex> wanted) const {
    Property values(_display, window, atom(list), type, 64);
    for (size_t i = 0; i < values.long_count(); ++i) {
      for (AtomIndex index : wanted) {
        if (values.longs()[i] == atom(index)) {
          return true;
        }
      }
    }
    return false;
  }

  std::uint32_t pid(Window window) const {
    Property pid(_display, window, atom(NET_WM_PID), XA_CARDINAL, 1);
    return pid.long_count() >= 1 ? static_cast<std::uint32_t>(pid.longs()[0]) : 0;
  }

  std::string title(Window window) const {
    Property net_name(_display, window, atom(NET_WM_NAME), atom(UTF8_STRING), 4096);
    if (net_name.exists()) {
      if (std::string text = net_name.bytes(); !text.empty()) {
        return text;
      }
    }
    // Older clients name themselves only through WM_NAME.
    Property name(_display, window, XA_WM_NAME, AnyPropertyType, 4096);
    if (!name.exists()) {
      return {};
    }
    if (name.type() == XA_STRING) {
      return latin1_to_utf8(name.bytes());
    }
    if (name.type() == atom(UTF8_STRING)) {
      return name.bytes();
    }
    XTextProperty text{};
    if (::XGetWMName(_display, window, &text) == 0) {
      return {};
    }
    std::string out;
    char** list = nullptr;
    int count = 0;
    if (::Xutf8TextPropertyToTextList(_display, &text, &list, &count) >= Success && list != nullptr) {
      if (count > 0 && list[0] != nullptr) {
        out = list[0];
      }
      ::XFreeStringList(list);
    }
    if (text.value != nullptr) {
      ::XFree(text.value);
    }
    return out;
  }

  // Managed clients top first; without a window manager the root's children are the top level.
  std::vector<Window> top_level() const {
    std::vector<Window> out;
    Property stacking(_display, _root, atom(NET_CLIENT_LIST_STACKING), XA_WINDOW, 1 << 16);
    if (stacking.exists()) {
      out.assign(stacking.longs(), stacking.longs() + stacking.long_count());
      std::reverse(out.begin(), out.end());
      return out;
    }
    Property clients(_display, _root, atom(NET_CLIENT_LIST), XA_WINDOW, 1 << 16);
    if (clients.exists()) {
      out.assign(clients.longs(), clients.longs() + clients.long_count());
      return out;
    }
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (::XQueryTree(_display, _root, &root_return, &parent, &children, &count) == 0) {
      return out;
    }
    // XQueryTree lists bottom first.
    for (unsigned int i = count; i > 0; --i) {
      XWindowAttributes attributes;
      // Menus and tooltips bypass the window manager and are no program's main window.
      if (::XGetWindowAttributes(_display, children[i - 1], &attributes) != 0 && !attributes.override_redirect) {
        out.push_back(children[i - 1]);
      }
    }
    if (children != nullptr) {
      ::XFree(children);
    }
    return out;
  }

  // The client window that contains `window`: the first ancestor carrying WM_STATE, else the
  // child of the root (a window manager's frame, or the window itself without one).
  Window client_of(Window window) const {
    for (int depth = 0; depth < 64 && window != None; ++depth) {
      if (window == _root) {
        return None;
      }
      if (wm_state(window) != 0) {
        return window;
      }
      Window root_return = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (::XQueryTree(_display, window, &root_return, &parent, &children, &count) == 0) {
        return None;
      }
      if (children != nullptr) {
        ::XFree(children);
      }
      if (parent == _root) {
        return window;
      }
      window = parent;
    }
    return None;
  }

  void send_to_root(Window window, AtomIndex message, long l0, long l1, long l2) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    ::XSendEvent(_display, _root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  }

 private:
  Display* _display = nullptr;
  Window _root = None;
  Atom _atoms[ATOM_COUNT] = {};
};

class X11Desktop final : public Desktop {
 public:
  std::vector<TopLevelWindow> top_level_windows() override {
    Connection x;
    std::vector<TopLevelWindow> out;
    if (!x) {
      return out;
    }
    for (Window window : x.top_level()) {
      XWindowAttributes attributes;
      if (::XGetWindowAttributes(x.display(), window, &attributes) == 0) {
        continue;  // gone since the list was read
      }
      TopLevelWindow entry;
      entry.handle = static_cast<WindowId>(window);
      // Window managers unmap minimised windows (and some, windows on other workspaces) but keep
      // them in the normal or iconic state.
      long state = x.wm_state(window);
      entry.visible = attributes.map_state != IsUnmapped || state == NORMAL_STATE || state == ICONIC_STATE;
      if (entry.visible) {
        entry.title = x.title(window);
        entry.pid = x.pid(window);
        entry.tool_window =
            x.has_atom(window, NET_WM_WINDOW_TYPE, XA_ATOM,
                       {NET_WM_WINDOW_TYPE_UTILITY, NET_WM_WINDOW_TYPE_DOCK, NET_WM_WINDOW_TYPE_TOOLBAR});
      }
      out.push_back(std::move(entry));
    }
    return out;
  }

  WindowId foreground_window() override {
    Connection x;
    if (!x) {
      return 0;
    }
    if (x.has_window_manager()) {
      Property active(x.display(), x.root(), x.atom(NET_ACTIVE_WINDOW), XA_WINDOW, 1);
      return active.long_count() >= 1 ? static_cast<WindowId>(active.longs()[0]) : 0;
    }
    Window focus = None;
    int revert = 0;
    ::XGetInputFocus(x.display(), &focus, &revert);
    if (focus == None || focus == PointerRoot || focus == x.root()) {
      return 0;
    }
    return static_cast<WindowId>(focus);
  }

  WindowId root_window(WindowId id) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return 0;
    }
    return static_cast<WindowId>(x.client_of(window));
  }

  std::uint32_t window_process_id(WindowId id) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return 0;
    }
    if (std::uint32_t pid = x.pid(window); pid != 0) {
      return pid;
    }
    // Focus may rest on a child of a client; the client carries the id.
    Window client = x.client_of(window);
    return client != None && client != window ? x.pid(client) : 0;
  }

  bool is_iconic(WindowId id) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return false;
    }
    return x.wm_state(window) == ICONIC_STATE || x.has_atom(window, NET_WM_STATE, XA_ATOM, {NET_WM_STATE_HIDDEN});
  }

  void show_window(WindowId id, ShowCommand command) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return;
    }
    if (command == ShowCommand::minimize) {
      ::XIconifyWindow(x.display(), window, DefaultScreen(x.display()));
    } else {
      // Mapping a client is how ICCCM leaves the iconic state, and shows a hidden window.
      ::XMapWindow(x.display(), window);
    }
  }

  void set_foreground_window(WindowId id) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return;
    }
    if (x.has_window_manager()) {
      x.send_to_root(window, NET_ACTIVE_WINDOW, SOURCE_PAGER, CurrentTime, None);
      return;
    }
    ::XRaiseWindow(x.display(), window);
    ::XSetInputFocus(x.display(), window, RevertToParent, CurrentTime);
  }

  void request_close(WindowId id) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return;
    }
    if (x.has_window_manager()) {
      x.send_to_root(window, NET_CLOSE_WINDOW, CurrentTime, SOURCE_PAGER, 0);
      return;
    }
    // Without a window manager, do what one would: ask the client through WM_DELETE_WINDOW when
    // it takes part in that protocol; a window that does not is left alone.
    if (!x.has_atom(window, WM_PROTOCOLS, XA_ATOM, {WM_DELETE_WINDOW})) {
      return;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = x.atom(WM_PROTOCOLS);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(x.atom(WM_DELETE_WINDOW));
    event.xclient.data.l[1] = CurrentTime;
    ::XSendEvent(x.display(), window, False, NoEventMask, &event);
  }
};

}  // namespace

std::unique_ptr<Desktop> make_desktop() { return std::make_unique<X11Desktop>(); }

}  // namespace plivek::platform
