// A short-lived Xlib connection of the desktop and windowing services, with the property reads and
// EWMH requests they share.
// One connection per call: nothing outlives it, so any thread may open one, and a server that
// went away only costs the calls made while it is gone.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plivek::platform::linux_x {

// EWMH source indication: a pager or taskbar, which is what the launcher is to other windows.
constexpr long SOURCE_PAGER = 2;

// _NET_WM_STATE actions.
constexpr long STATE_REMOVE = 0;
constexpr long STATE_ADD = 1;
constexpr long STATE_TOGGLE = 2;

// Memory that Xlib handed out (XGetWMHints, XFetchName, ...).
struct XFreeMemory {
  void operator()(void* memory) const { ::XFree(memory); }
};
template <typename T>
using XMemory = std::unique_ptr<T, XFreeMemory>;

// Where a window stands in the tree, as XQueryTree tells it: its children bottom first.
struct WindowTree {
  Window root = None;
  Window parent = None;
  std::vector<Window> children;
};

// One property value as the server returned it, freed with the object; format-32 items arrive as longs.
class Property {
 public:
  Property(Display* display, Window window, Atom name, Atom type, long max_items);
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property();

  bool exists() const { return _data != nullptr && _type != None; }
  Atom type() const { return _type; }
  // Items of a format-32 property.
  const unsigned long* longs() const {
    return _format == 32 && _data != nullptr ? reinterpret_cast<const unsigned long*>(_data) : nullptr;
  }
  std::size_t long_count() const { return longs() != nullptr ? _count : 0; }
  // The bytes of a format-8 property.
  std::string bytes() const;

 private:
  Atom _type = None;
  int _format = 0;
  unsigned long _count = 0;
  unsigned char* _data = nullptr;
};

class XDisplay {
 public:
  XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;
  ~XDisplay();

  explicit operator bool() const { return _display != nullptr; }
  Display* get() const { return _display; }
  Window root() const { return _root; }
  Atom atom(const char* name) const;

  // Format-32 items of a property (CARDINAL, WINDOW, ATOM); empty when it is absent.
  std::vector<unsigned long> longs(Window window, const char* name, Atom type, long max_items = 1024) const;
  bool has_state(Window window, const char* state) const;
  long wm_state(Window window) const;
  bool has_window_manager() const;
  // Nothing when the window is gone.
  std::optional<WindowTree> tree(Window window) const;
  // The client window that contains `window`: the first ancestor carrying WM_STATE, else the child of
  // the root (a window manager's frame, or the window itself without one); None for the root.
  Window client_of(Window window) const;

  // A client message to the root window, as EWMH asks for requests to the window manager.
  void send_to_root(Window window, const char* message, long l0, long l1 = 0, long l2 = 0, long l3 = 0,
                    long l4 = 0) const;
  // The server's time now, for requests that a window manager weighs by their time.
  Time server_time() const;

  // Waits for the server and tells whether any request since the last check failed.
  bool sync_failed();

 private:
  Display* _display = nullptr;
  Window _root = None;
};

// X window ids are 29-bit; anything else names no window.
Window to_window(long long id);

}  // namespace plivek::platform::linux_x
