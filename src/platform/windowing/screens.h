// Monitors, work areas, DPI and the pointer, in physical pixels of the virtual screen.
//
// Windows: the process is per-monitor DPI aware, so user32 gives physical pixels as they are.
// Linux: monitors come from XRandR (virtual monitors included, which GDK does not see), each work
// area is its monitor less the reservations of the panels in the client list (the desktop-wide
// work area property is one rectangle for all monitors), and the scale is GDK's integer factor.
// Any thread may call them. The Linux one keeps one X connection and the last pointer answer.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/desktop.h"
#include "platform/windowing/geometry.h"

namespace plivek::platform {

constexpr int BASE_DPI = 96;

class Screens {
 public:
  virtual ~Screens() = default;

  // Every monitor; the primary one first. Empty only when there is no display at all.
  virtual std::vector<MonitorInfo> monitors() = 0;
  // The monitor that holds the point, else the nearest one. A point always gets a monitor while
  // there is one, so callers that must know whether the point lies on it compare it themselves.
  virtual MonitorInfo monitor_of(Point point) = 0;
  // The monitor that holds most of the window, else the nearest one.
  virtual MonitorInfo monitor_of(WindowId window) = 0;
  // The window's DPI; 0 when it cannot be read.
  virtual int dpi(WindowId window) = 0;
  virtual Point cursor_pos() = 0;
  // The left button is held down now.
  virtual bool lbutton_down() = 0;

  enum class PointerWait {
    moved,      // a device moved the pointer since the previous wait ended (or during this one)
    timed_out,  // nothing came within the limit
    woken,      // wake_pointer_wait was called
    unknown,    // this system cannot wait for motion: the answer came at once
  };
  // Blocks until a device moves the pointer, the limit passes or wake_pointer_wait is called;
  // for one waiting thread at a time. A warp makes no motion, so callers still look now and then.
  virtual PointerWait wait_for_pointer_motion(std::chrono::milliseconds /*limit*/) { return PointerWait::unknown; }
  // Ends the current wait, or the next one if none is blocked yet, so a wake is never lost.
  virtual void wake_pointer_wait() {}

  // DPI / 96; an unreadable DPI counts as 96.
  double scale(WindowId window) {
    int value = dpi(window);
    return value > 0 ? static_cast<double>(value) / BASE_DPI : 1.0;
  }
};

std::unique_ptr<Screens> make_screens();

}  // namespace plivek::platform
