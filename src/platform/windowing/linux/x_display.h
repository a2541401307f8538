// A short-lived Xlib connection of the desktop services, with the EWMH requests they share.
// One connection per call: nothing outlives it, so any thread may open one, and a server that
// went away only costs the calls made while it is gone.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "platform/windowing/geometry.h"

namespace plivek::platform::linux_x {

// EWMH source indication: a pager or taskbar, which is what the launcher is to other windows.
constexpr long SOURCE_PAGER = 2;

// _NET_WM_STATE actions.
constexpr long STATE_REMOVE = 0;
constexpr long STATE_ADD = 1;
constexpr long STATE_TOGGLE = 2;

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
  // The window's client: itself when it carries WM_STATE, else the first ancestor that does.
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

Window to_window(long long id);
// The window's outer rectangle on the root (frame included); all zeros when it is gone.
Rect window_outer_rect(const XDisplay& x, Window window);

}  // namespace plivek::platform::linux_x
