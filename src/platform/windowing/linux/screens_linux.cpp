#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/linux/outer_rect.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/struts.h"

namespace plivek::platform {

namespace {

using linux_x::XDisplay;

Rect screen_rect(const XDisplay& x) {
  int screen = DefaultScreen(x.get());
  return {0, 0, DisplayWidth(x.get(), screen), DisplayHeight(x.get(), screen)};
}

// The reservations of every managed window; a partial strut wins over a plain one.
std::vector<Strut> struts(const XDisplay& x, const Rect& screen) {
  std::vector<Strut> out;
  for (unsigned long client : x.longs(x.root(), "_NET_CLIENT_LIST", XA_WINDOW, 1 << 16)) {
    auto partial = x.longs(client, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, 12);
    if (partial.size() == 12) {
      Strut s;
      int* fields[12] = {&s.left,           &s.right,         &s.top,         &s.bottom,      &s.left_start_y,
                         &s.left_end_y,     &s.right_start_y, &s.right_end_y, &s.top_start_x, &s.top_end_x,
                         &s.bottom_start_x, &s.bottom_end_x};
      for (int i = 0; i < 12; ++i) {
        *fields[i] = static_cast<int>(partial[i]);
      }
      out.push_back(s);
      continue;
    }
    auto plain = x.longs(client, "_NET_WM_STRUT", XA_CARDINAL, 4);
    if (plain.size() == 4) {
      out.push_back(Strut::whole_edges(static_cast<int>(plain[0]), static_cast<int>(plain[1]),
                                       static_cast<int>(plain[2]), static_cast<int>(plain[3]), screen.width(),
                                       screen.height()));
    }
  }
  return out;
}

std::vector<MonitorInfo> read_monitors(const XDisplay& x) {
  std::vector<MonitorInfo> out;
  Rect screen = screen_rect(x);
  std::vector<Rect> rects;
  int count = 0;
  int event_base = 0;
  int error_base = 0;
  if (::XRRQueryExtension(x.get(), &event_base, &error_base)) {
    XRRMonitorInfo* monitors = ::XRRGetMonitors(x.get(), x.root(), True, &count);
    for (int i = 0; i < count; ++i) {
      Rect r{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width, monitors[i].y + monitors[i].height};
      if (monitors[i].primary) {
        rects.insert(rects.begin(), r);
      } else {
        rects.push_back(r);
      }
    }
    if (monitors != nullptr) {
      ::XRRFreeMonitors(monitors);
    }
  }
  if (rects.empty()) {
    rects.push_back(screen);  // a server without XRandR shows one screen
  }
  std::vector<Strut> reserved = struts(x, screen);
  for (const Rect& r : rects) {
    out.push_back({r, work_area(r, screen, reserved)});
  }
  return out;
}

// The outer rectangle of a window on the root: the client's area plus the frame the window
// manager drew around it.
Rect outer_rect(const XDisplay& x, Window window) {
  XWindowAttributes attributes;
  if (window == None || ::XGetWindowAttributes(x.get(), window, &attributes) == 0) {
    return {};
  }
  int root_x = 0;
  int root_y = 0;
  Window child = None;
  ::XTranslateCoordinates(x.get(), window, x.root(), 0, 0, &root_x, &root_y, &child);
  Rect out{root_x, root_y, root_x + attributes.width, root_y + attributes.height};
  auto extents = x.longs(window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
  if (extents.size() == 4) {
    out.left -= static_cast<int>(extents[0]);
    out.right += static_cast<int>(extents[1]);
    out.top -= static_cast<int>(extents[2]);
    out.bottom += static_cast<int>(extents[3]);
  }
  return out;
}

class XScreens final : public Screens {
 public:
  XScreens() : _wake_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~XScreens() override {
    if (_wake_fd >= 0) {
      ::close(_wake_fd);
    }
  }
  XScreens(const XScreens&) = delete;
  XScreens& operator=(const XScreens&) = delete;

  // Through the connection kept open: the dock reads the monitors every second.
  std::vector<MonitorInfo> monitors() override {
    std::lock_guard guard(_pointer_lock);
    if (!open_pointer_connection()) {
      return {};
    }
    std::vector<MonitorInfo> out = read_monitors(*_pointer_x);
    drain_motion();  // motion read in with the replies is in Xlib's queue, out of a waiter's sight
    return out;
  }

  MonitorInfo monitor_of(Point point) override {
    XDisplay x;
    if (!x) {
      return {};
    }
    auto all = read_monitors(x);
    int index = monitor_index_for_point(all, point);
    return index >= 0 ? all[static_cast<size_t>(index)] : MonitorInfo{};
  }

  MonitorInfo monitor_of(WindowId window) override {
    XDisplay x;
    if (!x) {
      return {};
    }
    auto all = read_monitors(x);
    int index = monitor_index_for_rect(all, outer_rect(x, linux_x::to_window(window)));
    return index >= 0 ? all[static_cast<size_t>(index)] : MonitorInfo{};
  }

  int dpi(WindowId window) override {
    if (!linux_gui::gtk_in_use()) {
      return BASE_DPI;
    }
    int factor = 1;
    linux_gui::run_on_gui_thread([&] {
      if (GtkWindow* own = linux_gui::own_gtk_window(static_cast<unsigned long>(window))) {
        factor = gtk_widget_get_scale_factor(GTK_WIDGET(own));
        return;
      }
      // GDK's scale on X is one factor for the whole screen.
      if (GdkScreen* screen = gdk_screen_get_default()) {
        factor = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
      }
    });
    return BASE_DPI * (factor > 0 ? factor : 1);
  }

  Point cursor_pos() override {
    std::lock_guard guard(_pointer_lock);
    if (!open_pointer_connection()) {
      return {};
    }
    // A device moves the pointer with raw motion, which the server reports to this connection:
    // while none came, the last answer stands and the round trip is saved. A warp (another
    // program's, a test driver's) makes no raw motion, so the answer is asked for anyway once it
    // is half a second old.
    drain_motion();
    auto now = std::chrono::steady_clock::now();
    if (!_motion_events || _motion_count != _cached_count || !_cached || now - _cached_at >= CACHE_LIMIT) {
      query_pointer();
    }
    return _cached->first;
  }

  bool lbutton_down() override {
    std::lock_guard guard(_pointer_lock);
    if (!open_pointer_connection()) {
      return false;
    }
    drain_motion();
    query_pointer();
    return (_cached->second & Button1Mask) != 0;
  }

  PointerWait wait_for_pointer_motion(std::chrono::milliseconds limit) override {
    int x_fd = -1;
    {
      std::lock_guard guard(_pointer_lock);
      if (_wake_fd < 0 || !open_pointer_connection() || !_motion_events) {
        return PointerWait::unknown;
      }
      // Motion another thread took off the connection since the last wait counts as well.
      drain_motion();
      if (_motion_count != _waiter_seen) {
        _waiter_seen = _motion_count;
        return PointerWait::moved;
      }
      _waiting = true;
      x_fd = ConnectionNumber(_pointer_x->get());
    }
    // Blocked without the lock, so the other threads keep the connection; one that takes motion
    // off it meanwhile writes the eventfd, as the socket may then never look readable here.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {_wake_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      bool failed = n < 0 && errno != EINTR;
      bool woken = (fds[1].revents & POLLIN) != 0;
      if (woken) {
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(_wake_fd, &count, sizeof count);
      }
      std::lock_guard guard(_pointer_lock);
      drain_motion();
      PointerWait result;
      if (_motion_count != _waiter_seen) {
        _waiter_seen = _motion_count;
        result = PointerWait::moved;
      } else if (woken) {
        result = PointerWait::woken;
      } else if (failed || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        result = PointerWait::unknown;  // the server went away: nothing will come here
      } else if (n == 0 || std::chrono::steady_clock::now() >= deadline) {
        result = PointerWait::timed_out;
      } else {
        continue;  // the reply or event that woke it was not motion
      }
      _waiting = false;
      return result;
    }
  }

  void wake_pointer_wait() override { signal_waiter(); }

 private:
  static constexpr std::chrono::milliseconds CACHE_LIMIT{500};

  void signal_waiter() {
    if (_wake_fd >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t put = ::write(_wake_fd, &one, sizeof one);
    }
  }

  // The one connection kept open: the dock asks for the pointer 20 times a second (a drag 125
  // times) and for the monitors every second, and opening a connection for each question cost the
  // dock's thread almost 1 % of a core while the launcher sat idle. The lock lets one thread use it
  // at a time.
  bool open_pointer_connection() {
    if (_pointer_x) {
      return true;
    }
    auto x = std::make_unique<XDisplay>();
    if (!*x) {
      return false;
    }
    _pointer_x = std::move(x);
    _motion_events = select_raw_motion(_pointer_x->get(), _pointer_x->root());
    return true;
  }

  // Raw events reach a root window's selection whatever grab is active from version 2.1 on; an
  // older server, or none, leaves the pointer asked for every time.
  static bool select_raw_motion(Display* display, Window root) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!::XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
      return false;
    }
    int major = 2;
    int minor = 1;
    if (::XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) {
      return false;
    }
    unsigned char bits[XIMaskLen(XI_RawMotion)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllDevices, static_cast<int>(sizeof bits), bits};
    if (::XISelectEvents(display, root, &mask, 1) != Success) {
      return false;
    }
    ::XSync(display, False);
    return true;
  }

  // Counts the motion that came since the last look; the events themselves are not needed. A
  // waiter blocked on the socket is told, since the events it waits for are gone from it now.
  void drain_motion() {
    if (!_motion_events) {
      return;
    }
    Display* display = _pointer_x->get();
    bool any = false;
    while (::XPending(display) > 0) {
      XEvent event;
      ::XNextEvent(display, &event);
      any = true;
    }
    if (any) {
      ++_motion_count;
      if (_waiting) {
        signal_waiter();
      }
    }
  }

  void query_pointer() {
    Window root_return = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int win_x = 0;
    int win_y = 0;
    unsigned int mask = 0;
    ::XQueryPointer(_pointer_x->get(), _pointer_x->root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y,
                    &mask);
    _cached = std::pair<Point, unsigned int>{{root_x, root_y}, mask};
    _cached_at = std::chrono::steady_clock::now();
    _cached_count = _motion_count;
    // Motion read in with the reply may have come after the answer: the next question asks again.
    drain_motion();
  }

  std::mutex _pointer_lock;
  std::unique_ptr<XDisplay> _pointer_x;  // opened at the first question
  bool _motion_events = false;           // raw motion is selected on that connection
  std::optional<std::pair<Point, unsigned int>> _cached;
  std::chrono::steady_clock::time_point _cached_at;
  // Bumped by every look that found motion: the kept answer and the waiter each remember the
  // count they last saw, so motion taken off the connection by one is not lost to the other.
  unsigned long _motion_count = 0;
  unsigned long _cached_count = 0;
  unsigned long _waiter_seen = 0;
  bool _waiting = false;  // a wait is blocked on the connection
  const int _wake_fd;     // eventfd: a wake, or motion taken by another thread, ends the wait
};

}  // namespace

namespace linux_x {
Rect window_outer_rect(const XDisplay& x, Window window) { return outer_rect(x, window); }
}  // namespace linux_x

std::unique_ptr<Screens> make_screens() { return std::make_unique<XScreens>(); }

}  // namespace plivek::platform
