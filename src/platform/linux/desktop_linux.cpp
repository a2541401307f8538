/*
 * Lists, inspects and controls top-level windows over X11. Each X11Desktop method opens its own
 * Connection and, when no display is available, returns an empty list, 0 or false, or does
 * nothing. State is read mostly from window properties. When an EWMH window manager runs,
 * activating and closing are messages sent to the root window for it to act on; otherwise the code
 * deals with the window directly. The windows belong to other programs, so one may vanish between
 * two calls.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <set>

#include "platform/desktop.h"
#include "platform/linux/x_display.h"

namespace plivek::platform {

namespace {

// Runs parallel to ATOM_NAMES: the names are interned in that order and atom() indexes the result,
// so a new entry must take the same place in both. ATOM_COUNT stays last because it sizes the
// arrays.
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

// Latin-1 codes equal the Unicode code points, so a byte from 0x80 up becomes two: 0xE9 gives 0xC0
// | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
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

using linux_x::Property;
using linux_x::SOURCE_PAGER;
using linux_x::to_window;

// One connection per call, with the atoms the desktop's requests name fetched in one round trip.
class Connection {
 public:
  Connection() {
    // Without a display the atoms stay 0, so callers test the connection before using anything
    // else on it.
    if (_x) {
      ::XInternAtoms(_x.get(), const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, _atoms);
    }
  }

  explicit operator bool() const { return static_cast<bool>(_x); }
  Display* display() const { return _x.get(); }
  Window root() const { return _x.root(); }
  Atom atom(AtomIndex index) const { return _atoms[index]; }

  // An EWMH window manager is running when the check window names itself.
  bool has_window_manager() const { return _x.has_window_manager(); }
  long wm_state(Window window) const { return _x.wm_state(window); }

  // Tells whether the property named by list holds at least one of the wanted atoms.
  bool has_atom(Window window, AtomIndex list, Atom type, std::initializer_list<AtomIndex> wanted) const {
    Property values(display(), window, atom(list), type, 64);
    for (size_t i = 0; i < values.long_count(); ++i) {
      for (AtomIndex index : wanted) {
        if (values.longs()[i] == atom(index)) {
          return true;
        }
      }
    }
    return false;
  }

  // The id is what the client wrote about itself in _NET_WM_PID; 0 means that it gave none.
  std::uint32_t pid(Window window) const {
    Property pid(display(), window, atom(NET_WM_PID), XA_CARDINAL, 1);
    return pid.long_count() >= 1 ? static_cast<std::uint32_t>(pid.longs()[0]) : 0;
  }

  // An empty _NET_WM_NAME counts as missing and falls back to WM_NAME. There the property type
  // decides: STRING is Latin-1 and gets converted, UTF8_STRING is returned as it is, and other
  // encodings are left to Xlib.
  std::string title(Window window) const {
    Property net_name(display(), window, atom(NET_WM_NAME), atom(UTF8_STRING), 4096);
    if (net_name.exists()) {
      if (std::string text = net_name.bytes(); !text.empty()) {
        return text;
      }
    }
    // Older clients name themselves only through WM_NAME.
    Property name(display(), window, XA_WM_NAME, AnyPropertyType, 4096);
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
    if (::XGetWMName(display(), window, &text) == 0) {
      return {};
    }
    // Xlib allocated text.value, and this owner covers it on the way out; the converted list is a
    // separate allocation with its own release call.
    linux_x::XMemory<unsigned char> value(text.value);
    std::string out;
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted, with the list still filled
    // in, so only negative codes are errors. Of several strings, the first is used.
    if (::Xutf8TextPropertyToTextList(display(), &text, &list, &count) >= Success && list != nullptr) {
      if (count > 0 && list[0] != nullptr) {
        out = list[0];
      }
      ::XFreeStringList(list);
    }
    return out;
  }

  // Managed clients top first; without a window manager the root's children are the top level.
  std::vector<Window> top_level() const {
    std::vector<Window> out;
    Property stacking(display(), root(), atom(NET_CLIENT_LIST_STACKING), XA_WINDOW, 1 << 16);
    // The test is whether the property exists, not whether it has entries: an empty list from the
    // window manager is an answer and must not lead to the fallbacks below.
    if (stacking.exists()) {
      out.assign(stacking.longs(), stacking.longs() + stacking.long_count());
      // The property lists the bottom window first, so A, B, C becomes C, B, A.
      std::reverse(out.begin(), out.end());
      return out;
    }
    Property clients(display(), root(), atom(NET_CLIENT_LIST), XA_WINDOW, 1 << 16);
    if (clients.exists()) {
      out.assign(clients.longs(), clients.longs() + clients.long_count());
      return out;
    }
    auto place = _x.tree(root());
    if (!place) {
      return out;
    }
    // The tree lists bottom first.
    for (auto child = place->children.rbegin(); child != place->children.rend(); ++child) {
      XWindowAttributes attributes;
      // Menus and tooltips bypass the window manager and are no program's main window.
      if (::XGetWindowAttributes(display(), *child, &attributes) != 0 && !attributes.override_redirect) {
        out.push_back(*child);
      }
    }
    return out;
  }

  Window client_of(Window window) const { return _x.client_of(window); }

  void send_to_root(Window window, AtomIndex message, long l0, long l1, long l2) const {
    _x.send_to_root(window, ATOM_NAMES[message], l0, l1, l2);
  }

 private:
  linux_x::XDisplay _x;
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
      // A window that is neither mapped nor in one of these two states is still listed, but title,
      // pid and tool_window keep their defaults, which saves the requests for them.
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

  // With a window manager the answer is the root's _NET_ACTIVE_WINDOW. Without one it is the
  // window with the input focus, which may be a child of a client; root_window() leads from there
  // to the client.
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
    // None means that nothing has the focus, and PointerRoot that it follows the pointer; neither
    // is a window, and the root belongs to no program.
    if (focus == None || focus == PointerRoot || focus == x.root()) {
      return 0;
    }
    return static_cast<WindowId>(focus);
  }

  // The result is not the X root window but the client that client_of() finds for this window.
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
    // When the client is the window itself, its id was already read as 0 above, so asking again
    // would be pointless.
    return client != None && client != window ? x.pid(client) : 0;
  }

  bool is_iconic(WindowId id) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return false;
    }
    // Either sign is enough: the ICCCM iconic state, or the hidden flag in the EWMH state list.
    return x.wm_state(window) == ICONIC_STATE || x.has_atom(window, NET_WM_STATE, XA_ATOM, {NET_WM_STATE_HIDDEN});
  }

  void show_window(WindowId id, ShowCommand command) override {
    Connection x;
    Window window = to_window(id);
    if (!x || window == None) {
      return;
    }
    // Minimize is the one command told apart; any other ShowCommand value maps the window.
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
      // Sent as a pager, because EWMH lets window managers treat a pager's request as a direct
      // user action, while one from an ordinary application may be refused to prevent focus
      // stealing.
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
      // This message carries the time first and the source second, the reverse of
      // _NET_ACTIVE_WINDOW.
      x.send_to_root(window, NET_CLOSE_WINDOW, CurrentTime, SOURCE_PAGER, 0);
      return;
    }
    // Without a window manager, do what one would: ask the client through WM_DELETE_WINDOW when
    // it takes part in that protocol; a window that does not is left alone.
    if (!x.has_atom(window, WM_PROTOCOLS, XA_ATOM, {WM_DELETE_WINDOW})) {
      return;
    }
    // This is a request, not a kill: the client may ask its user first or stay open. With format
    // 32 the values travel in data.l, the protocol atom first and the time after it.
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
