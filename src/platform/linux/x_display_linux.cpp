#include "platform/linux/x_display.h"

#include <X11/Xutil.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

// For the per-connection error hook; it defines min and max as macros, so it comes last.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace plivek::platform::linux_x {

namespace {

// Protocol errors (a window that vanished between two requests is routine here) are recorded per
// connection. Each connection opened here gets an error hook of its own, which Xlib runs before
// the process-wide handler: GDK swaps that handler for its own while it traps errors on the GUI
// thread and drops errors of displays it did not open, so an error that arrived then was lost and
// a failed request looked like a success.
std::mutex g_lock;
std::map<Display*, bool> g_failed;
XErrorHandler g_previous = nullptr;

// Whether the display is one of ours.
bool record_failure(Display* display) {
  std::lock_guard guard(g_lock);
  auto it = g_failed.find(display);
  if (it == g_failed.end()) {
    return false;
  }
  it->second = true;
  return true;
}

int on_connection_error(Display* display, xError*, XExtCodes*, int* status) {
  record_failure(display);
  *status = 0;  // a request that waits for its reply still answers failure
  return 1;     // handled: the process-wide handler is not asked
}

// Still in place for errors that reach it before a connection's hook is set; others' errors go
// to the handler that was there before, so GTK keeps its own handling.
int on_error(Display* display, XErrorEvent* event) {
  if (record_failure(display)) {
    return 0;
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

// A lost server must not end the launcher; the connection is merely dead until it is closed.
void ignore_io_exit(Display*, void*) {}

}  // namespace

Property::Property(Display* display, Window window, Atom name, Atom type, long max_items) {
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

Property::~Property() {
  if (_data != nullptr) {
    ::XFree(_data);
  }
}

std::string Property::bytes() const {
  if (_format != 8 || _data == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(_data), _count);
}

Window to_window(long long id) { return id > 0 && id <= 0x1FFFFFFF ? static_cast<Window>(id) : None; }

XDisplay::XDisplay() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::XInitThreads();
    g_previous = ::XSetErrorHandler(on_error);
  });
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    return;
  }
  _display = ::XOpenDisplay(nullptr);
  if (_display == nullptr) {
    return;
  }
  {
    std::lock_guard guard(g_lock);
    g_failed[_display] = false;
  }
  ::XSetIOErrorExitHandler(_display, ignore_io_exit, nullptr);
  if (XExtCodes* codes = ::XAddExtension(_display); codes != nullptr) {
    ::XESetError(_display, codes->extension, on_connection_error);
  }
  _root = DefaultRootWindow(_display);
}

XDisplay::~XDisplay() {
  if (_display == nullptr) {
    return;
  }
  // Errors of the last requests arrive while the handler still knows this connection.
  ::XSync(_display, False);
  ::XCloseDisplay(_display);
  std::lock_guard guard(g_lock);
  g_failed.erase(_display);
}

Atom XDisplay::atom(const char* name) const { return ::XInternAtom(_display, name, False); }

std::vector<unsigned long> XDisplay::longs(Window window, const char* name, Atom type, long max_items) const {
  Property value(_display, window, atom(name), type, max_items);
  if (!value.exists()) {
    return {};
  }
  return std::vector<unsigned long>(value.longs(), value.longs() + value.long_count());
}

bool XDisplay::has_state(Window window, const char* state) const {
  Atom wanted = atom(state);
  for (unsigned long item : longs(window, "_NET_WM_STATE", XA_ATOM)) {
    if (item == wanted) {
      return true;
    }
  }
  return false;
}

long XDisplay::wm_state(Window window) const {
  Atom wm_state_atom = atom("WM_STATE");
  auto values = longs(window, "WM_STATE", wm_state_atom, 2);
  return values.empty() ? 0 : static_cast<long>(values[0]);
}

bool XDisplay::has_window_manager() const {
  auto check = longs(_root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  if (check.empty()) {
    return false;
  }
  auto echo = longs(check[0], "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1);
  return !echo.empty() && echo[0] == check[0];
}

std::optional<WindowTree> XDisplay::tree(Window window) const {
  WindowTree place;
  Window* raw = nullptr;
  unsigned int count = 0;
  if (::XQueryTree(_display, window, &place.root, &place.parent, &raw, &count) == 0) {
    return std::nullopt;
  }
  XMemory<Window> children(raw);
  if (children) {
    place.children.assign(children.get(), children.get() + count);
  }
  return place;
}

Window XDisplay::client_of(Window window) const {
  for (int depth = 0; depth < 64 && window != None && window != _root; ++depth) {
    if (wm_state(window) != 0) {
      return window;
    }
    auto place = tree(window);
    if (!place) {
      return None;
    }
    if (place->parent == _root) {
      return window;
    }
    window = place->parent;
  }
  return None;
}

void XDisplay::send_to_root(Window window, const char* message, long l0, long l1, long l2, long l3, long l4) const {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = atom(message);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  ::XSendEvent(_display, _root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  ::XFlush(_display);
}

Time XDisplay::server_time() const {
  // The server stamps every property change; an empty append to a window of our own changes
  // nothing and brings the stamp back.
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  Window probe = ::XCreateWindow(_display, _root, -1, -1, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                 CWEventMask, &attributes);
  Atom name = atom("_PLIVEK_TIME_PROBE");
  ::XChangeProperty(_display, probe, name, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  ::XWindowEvent(_display, probe, PropertyChangeMask, &event);
  ::XDestroyWindow(_display, probe);
  return event.xproperty.time;
}

bool XDisplay::sync_failed() {
  ::XSync(_display, False);
  std::lock_guard guard(g_lock);
  return std::exchange(g_failed[_display], false);
}

}  // namespace plivek::platform::linux_x
