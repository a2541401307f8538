// The dock: a slim always-on-top bar on one screen edge. Its page only draws the icons and says how
// long it wants to be; every piece of geometry is decided here, in physical pixels: the size from
// that length, the place on an edge of a monitor, dragging, keeping it inside the work area, and
// auto-hide, which slides the bar almost out of the screen and back when the cursor touches that
// edge of the bar's monitor.
//
// Threads: the owner's start-up worker (attach), page-call threads, the owner's workers (show,
// reveal), the "dock-autohide" thread (ticks, and waits for the pointer while collapsed and idle)
// and one short-lived thread per drag. `_lock` is reentrant and is held for a whole tick and a
// whole slide. The controller never calls into the preview while holding it. Nothing here may
// run on the web-view host's GUI thread: slides sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "launcher/prefs.h"
#include "platform/desktop.h"
#include "platform/windowing/geometry.h"

namespace plivek::platform {
class Screens;
class WindowPlacement;
}  // namespace plivek::platform

namespace plivek {

// Logical pixels (CSS pixels, multiplied by the dock window's scale and truncated).
inline constexpr int DOCK_THICKNESS = 56;
inline constexpr int DOCK_EDGE_MARGIN = 12;
inline constexpr int DOCK_PEEK = 4;
inline constexpr int DOCK_HOVER_MARGIN = 12;
inline constexpr int DOCK_INITIAL_LENGTH = 400;
// Physical rows or columns at the monitor's outer edge that bring a collapsed bar back.
inline constexpr int DOCK_EDGE_STRIP = 3;

inline constexpr std::chrono::milliseconds DOCK_HIDE_DELAY{800};
inline constexpr std::chrono::milliseconds DOCK_TICK{50};
inline constexpr std::chrono::milliseconds DOCK_REVEAL_HOLD{2500};
inline constexpr std::chrono::milliseconds DOCK_SLIDE{220};
inline constexpr std::chrono::milliseconds DOCK_SLIDE_STEP{12};
inline constexpr std::chrono::milliseconds DOCK_DRAG_POLL{8};
// How long a collapsed, idle bar waits for the pointer before it ticks anyway: the monitors are
// re-read every second, and a warp makes no motion to wake it.
inline constexpr std::chrono::milliseconds DOCK_IDLE_WAIT{1000};

// What the dock needs from the object that owns it.
class DockOwner {
 public:
  virtual ~DockOwner() = default;
  virtual DockPrefs dock_prefs() = 0;
  // Keeps the record as the preferences and writes them to the settings.
  virtual void save_dock_prefs(const DockPrefs& prefs) = 0;
  virtual bool preview_visible() = 0;
  virtual void hide_preview() = 0;
  virtual void push_to_dock(const std::string& event, const Json& data) = 0;
};

struct DockSize {
  int w = 0;
  int h = 0;
  bool operator==(const DockSize&) const = default;
};

class DockController {
 public:
  using Clock = std::chrono::steady_clock;

  struct Options {
    // Tests drive `tick` themselves and let time pass through `now` and `sleep`.
    bool autohide_thread = true;
    std::function<Clock::time_point()> now;
    std::function<void(Clock::duration)> sleep;
    // The auto-hide thread's longest wait for the pointer while the bar is collapsed and idle.
    std::chrono::milliseconds idle_wait = DOCK_IDLE_WAIT;
  };

  DockController(DockOwner& owner, platform::Screens& screens, platform::WindowPlacement& placement);
  DockController(DockOwner& owner, platform::Screens& screens, platform::WindowPlacement& placement, Options options);
  DockController(const DockController&) = delete;
  DockController& operator=(const DockController&) = delete;
  ~DockController();

  // Sizes and places the window, keeps it hidden, starts the auto-hide thread. Once.
  void attach(platform::WindowId window);
  // Shows the bar at its anchor without activating it, or hides it (and then the preview).
  void set_visible(bool visible);
  // The page's natural length along the bar's main axis, in CSS pixels; the bar keeps its centre.
  void set_content_length(double css_length);
  // Follows the cursor on a thread of its own until the left button is released.
  void begin_drag();
  void set_auto_hide(bool enabled);
  // "top", "bottom", "left" or "right"; anything else is ignored.
  void set_edge(const std::string& edge);
  // Shows the bar, slides it out, holds it out for a while and makes the page flash.
  void reveal();
  // While the dock's context menu is open.
  void set_suspended(bool suspended);
  // One step of the auto-hide loop; the loop's thread calls it every DOCK_TICK, or, while the bar
  // is collapsed with nothing pending, when the pointer moves and at least every idle_wait.
  void tick();

  std::string edge() const;
  bool vertical() const;
  bool visible() const;
  platform::WindowId hwnd() const;
  bool collapsed() const;
  bool dragging() const { return _dragging.load(); }
  std::optional<platform::Point> anchor() const;
  std::optional<DockSize> size() const;

 private:
  DockSize size_for(double css_length, double scale) const;
  platform::Point edge_anchor(const std::string& edge);
  platform::Point clamp(platform::Point pos);
  bool on_some_monitor(platform::Point pos);
  platform::Point collapsed_pos(const platform::Rect& monitor, double scale) const;
  // The monitor to cut the collapsed bar to when its edge is shared with another monitor.
  std::optional<platform::Rect> inner_clip(const platform::Rect& monitor, platform::Point collapsed);
  std::optional<platform::Rect> inner_clip(const platform::Rect& monitor, platform::Point collapsed,
                                           const std::vector<platform::MonitorInfo>& monitors) const;
  platform::Rect bar_at(platform::Point pos, const std::optional<platform::Rect>& clip) const;
  // Moves the window to the bar's place, showing only the part of it inside the clip.
  void place(platform::Point pos, const std::optional<platform::Rect>& clip);
  void show_part(const std::optional<platform::Rect>& part);
  void animate(platform::Point target, const std::optional<platform::Rect>& clip);
  void expand();
  void collapse();
  void save(DockPrefs prefs);
  void tick_locked();
  // Collapsed, auto-hide on, nothing pending: only the pointer can change what the next tick does.
  bool idle_locked();
  // Ends the auto-hide thread's wait for the pointer after a change the next tick must see.
  void wake_loop();
  void autohide_loop();
  void drag_loop();
  double scale();
  Clock::time_point now() const;
  void sleep(Clock::duration d) const;

  DockOwner& _owner;
  platform::Screens& _screens;
  platform::WindowPlacement& _placement;
  Options _options;

  mutable std::recursive_mutex _lock;
  // Read without the lock by the preview, whose own lock may be held then.
  std::atomic<platform::WindowId> _hwnd{0};
  bool _collapsed = false;
  // The part of the window that shows, when not all of it: the bar collapsed toward an edge that
  // another monitor continues, where sliding past the edge would leave it showing there, shows only
  // its strip inside its own monitor.
  std::optional<platform::Rect> _part;
  std::optional<platform::Point> _anchor;
  std::optional<DockSize> _size;
  std::atomic<bool> _visible{false};
  std::optional<Clock::time_point> _hide_at;
  std::optional<double> _pending_length;
  // What the tick reads of the screens, re-read when the anchor moves and at least every second:
  // asking the server for monitors, work areas and the scale 20 times a second is most of an idle
  // dock's cost, and they change only when the user rearranges the monitors.
  struct TickView {
    platform::Point anchor;
    DockSize size;
    platform::Rect monitor;
    double scale = 1.0;
    std::optional<platform::Rect> clip;
    Clock::time_point read_at;
  };
  std::optional<TickView> _tick_view;
  std::atomic<bool> _dragging{false};
  std::atomic<bool> _suspended{false};

  std::mutex _thread_lock;
  std::condition_variable _wake;
  bool _stopping = false;
  std::thread _autohide;
  std::thread _drag;
};

}  // namespace plivek
