/*
 * Keeps a docked bar's window where its state says it belongs: whole at its anchor, or pushed past
 * the monitor's edge with a thin strip left. Calls that change length, edge or mode first work out
 * a new size and anchor, then move the window; the size has to be settled before the anchor, which
 * is computed from it. Ticks compare the pointer with the bar and decide between sliding out,
 * waiting and collapsing, and stand aside while a drag or suspension lasts. The orientation is not
 * stored here but read from the owner's preferences. `_lock` covers the geometry, `_thread_lock`
 * the stop flag and the drag thread, and the two are never held together.
 */
#include "launcher/dock.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>

#include "platform/windowing/screens.h"
#include "platform/windowing/window_placement.h"

namespace plivek {

namespace {

using platform::Point;
using platform::Rect;

// Halvings toward negative infinity, as the geometry is defined with them.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

int scaled(int logical, double scale) { return static_cast<int>(logical * scale); }

bool is_vertical(const std::string& edge) { return edge == "left" || edge == "right"; }

// An edge name that is not one of the accepted ones becomes the default, so code that tests the
// names in turn can treat its last branch as the remaining edge.
std::string edge_of(const DockPrefs& prefs) { return is_edge(prefs.edge) ? prefs.edge : DEFAULT_EDGE; }

}  // namespace

DockController::DockController(DockOwner& owner, platform::Screens& screens, platform::WindowPlacement& placement)
    : DockController(owner, screens, placement, Options{}) {}

DockController::DockController(DockOwner& owner, platform::Screens& screens, platform::WindowPlacement& placement,
                               Options options)
    : _owner(owner), _screens(screens), _placement(placement), _options(std::move(options)) {}

// The loop may be waiting in either of two places, so both are woken: the condition variable
// between ticks and the pointer wait of an idle bar. The joins come after `_thread_lock` is
// released, because both threads take it to see `_stopping`.
DockController::~DockController() {
  {
    std::lock_guard guard(_thread_lock);
    _stopping = true;
  }
  _wake.notify_all();
  wake_loop();
  if (_autohide.joinable()) {
    _autohide.join();
  }
  if (_drag.joinable()) {
    _drag.join();
  }
}

DockController::Clock::time_point DockController::now() const { return _options.now ? _options.now() : Clock::now(); }

void DockController::sleep(Clock::duration d) const {
  if (_options.sleep) {
    _options.sleep(d);
  } else {
    std::this_thread::sleep_for(d);
  }
}

double DockController::scale() { return _screens.scale(_hwnd); }

// The length runs along the edge and the thickness across it. At scale 1.5 a length of 400 gives
// 600 by 84 on the top or bottom edge and 84 by 600 on the left or right.
DockSize DockController::size_for(double css_length, double s) const {
  int length = static_cast<int>(css_length * s);
  int thickness = scaled(DOCK_THICKNESS, s);
  return vertical() ? DockSize{thickness, length} : DockSize{length, thickness};
}

// Centres the bar on the work area of the monitor that holds the current anchor, or the point (0,
// 0) before there is one. With a work area of 1920 by 1040 at the origin, scale 1 and a 400 by 56
// bar, "bottom" gives x = 960 - 200 = 760 and y = 1040 - 56 - 12 = 972.
Point DockController::edge_anchor(const std::string& edge) {
  Rect w = _screens.monitor_of(_anchor.value_or(Point{0, 0})).work;
  DockSize size = _size.value_or(DockSize{});
  int m = scaled(DOCK_EDGE_MARGIN, scale());
  int cx = floor_half(w.left + w.right);
  int cy = floor_half(w.top + w.bottom);
  if (edge == "top") {
    return {cx - floor_half(size.w), w.top + m};
  }
  if (edge == "left") {
    return {w.left + m, cy - floor_half(size.h)};
  }
  if (edge == "right") {
    return {w.right - size.w - m, cy - floor_half(size.h)};
  }
  return {cx - floor_half(size.w), w.bottom - size.h - m};
}

// The bar's centre, not its corner, picks the monitor, so a bar left across two monitors goes to
// the one holding its middle.
Point DockController::clamp(Point pos) {
  DockSize size = _size.value_or(DockSize{});
  Rect w = _screens.monitor_of(Point{pos.x + floor_half(size.w), pos.y + floor_half(size.h)}).work;
  // The minimum comes last: a bar longer than the work area ends flush with its right or bottom.
  return {std::min(std::max(pos.x, w.left), w.right - size.w), std::min(std::max(pos.y, w.top), w.bottom - size.h)};
}

bool DockController::on_some_monitor(Point pos) {
  if (_screens.monitors().empty()) {
    return false;
  }
  return _screens.monitor_of(pos).monitor.contains(pos);
}

// Only the coordinate across the edge changes; the one along it stays the anchor's. It measures
// from the monitor's bounds, not the work area: at scale 1 a 56 pixel high bar on a top edge at 0
// goes to y = 0 - 56 + 4 = -52, leaving rows 0 to 3 in view.
Point DockController::collapsed_pos(const Rect& m, double s) const {
  DockSize size = _size.value_or(DockSize{});
  int p = scaled(DOCK_PEEK, s);
  Point at = _anchor.value_or(Point{});
  std::string e = edge();
  if (e == "top") {
    at.y = m.top - size.h + p;
  } else if (e == "bottom") {
    at.y = m.bottom - p;
  } else if (e == "left") {
    at.x = m.left - size.w + p;
  } else {
    at.x = m.right - p;
  }
  return at;
}

std::optional<Rect> DockController::inner_clip(const Rect& monitor, Point collapsed) {
  return inner_clip(monitor, collapsed, _screens.monitors());
}

// Tests the whole collapsed bar against the other monitors. With monitors at 0 to 1920 and 1920 to
// 3840, a 56 pixel wide bar collapsed to the right of the first spans 1916 to 1972 and overlaps
// the second, so the first monitor becomes the clip and 4 columns stay visible.
std::optional<Rect> DockController::inner_clip(const Rect& monitor, Point collapsed,
                                               const std::vector<platform::MonitorInfo>& monitors) const {
  Rect bar = bar_at(collapsed, std::nullopt);
  for (const platform::MonitorInfo& other : monitors) {
    if (other.monitor != monitor && !intersection(other.monitor, bar).empty()) {
      return monitor;
    }
  }
  return std::nullopt;
}

Rect DockController::bar_at(Point pos, const std::optional<Rect>& clip) const {
  DockSize size = _size.value_or(DockSize{});
  Rect bar{pos.x, pos.y, pos.x + size.w, pos.y + size.h};
  return clip ? intersection(bar, *clip) : bar;
}

// `_part` mirrors what the window was last told, so an unchanged part costs no call. No value
// means the whole window shows.
void DockController::show_part(const std::optional<Rect>& part) {
  if (part != _part) {
    _placement.set_visible_part(_hwnd, part);
    _part = part;
  }
}

void DockController::place(Point pos, const std::optional<Rect>& clip) {
  Rect full = bar_at(pos, std::nullopt);
  std::optional<Rect> part;
  if (Rect r = bar_at(pos, clip); r != full) {
    // The part is relative to the window's own corner: a bar at x = 1916 cut at 1920 shows columns
    // 0 to 4 of itself.
    part = Rect{r.left - pos.x, r.top - pos.y, r.right - pos.x, r.bottom - pos.y};
  }
  // The smaller of the two parts goes first, so no frame shows the bar past the clip.
  auto area = [&](const std::optional<Rect>& p) {
    return p ? static_cast<long long>(p->width()) * p->height() : static_cast<long long>(full.width()) * full.height();
  };
  bool shrinking = area(part) < area(_part);
  if (shrinking) {
    show_part(part);
  }
  _placement.move(_hwnd, pos.x, pos.y);
  if (!shrinking) {
    show_part(part);
  }
}

// Slides with a cubic ease-out, quick at first and slow at the end. 220 ms over 12 ms steps
// truncates to 18 steps; the first covers 1 - (17/18)^3, about 16% of the way, and the last has t
// = 0, so it lands exactly on the target. A window already there returns without a move or a
// sleep.
void DockController::animate(Point target, const std::optional<Rect>& clip) {
  std::lock_guard guard(_lock);
  Rect r = _placement.rect(_hwnd);
  Point from{r.left, r.top};
  if (from == target) {
    return;
  }
  const int steps = std::max<int>(1, static_cast<int>(DOCK_SLIDE / DOCK_SLIDE_STEP));
  for (int i = 1; i <= steps; ++i) {
    double t = 1.0 - static_cast<double>(i) / steps;
    double k = 1.0 - t * t * t;
    Point at{static_cast<int>(from.x + (target.x - from.x) * k), static_cast<int>(from.y + (target.y - from.y) * k)};
    // An existing cut also takes this path, even without a clip, because the visible part has to
    // be worked out again as the bar moves.
    if (clip || _part) {
      place(at, clip);
    } else {
      _placement.move(_hwnd, at.x, at.y);
    }
    sleep(DOCK_SLIDE_STEP);
  }
}

// Callers hold `_lock`. On a bar that is already out and whole it changes nothing, so it can be
// called without checking first.
void DockController::expand() {
  _collapsed = false;
  if (_hwnd != 0 && _anchor) {
    // Out of a strip cut at a shared edge the bar comes out of its monitor's edge; it ends whole.
    std::optional<Rect> clip;
    if (_part) {
      clip = _screens.monitor_of(*_anchor).monitor;
    }
    animate(*_anchor, clip);
    show_part(std::nullopt);
  }
}

void DockController::collapse() {
  _collapsed = true;
  if (_hwnd != 0 && _anchor) {
    Rect m = _screens.monitor_of(*_anchor).monitor;
    Point target = collapsed_pos(m, scale());
    animate(target, inner_clip(m, target));
  }
}

// A failed write stops here, so callers still finish moving the bar after it.
void DockController::save(DockPrefs prefs) {
  try {
    _owner.save_dock_prefs(prefs);
  } catch (const std::exception& e) {
    // The bar keeps its place for this run; the settings file is the owner's to report on.
    std::cerr << "[dock] saving the dock position failed: " << e.what() << "\n";
  }
}

void DockController::attach(platform::WindowId window) {
  {
    std::lock_guard guard(_lock);
    // This leaves the whole function, so a second call never reaches the thread start below;
    // assigning over a running std::thread would end the process.
    if (_hwnd != 0 || window == 0) {
      return;
    }
    // Set before the size is computed, since the scale is asked for this window.
    _hwnd = window;
    _size = size_for(DOCK_INITIAL_LENGTH, scale());
    DockPrefs prefs = _owner.dock_prefs();
    std::optional<Point> saved;
    if (prefs.pos) {
      saved = Point{static_cast<int>(prefs.pos->x), static_cast<int>(prefs.pos->y)};
    }
    // A saved place on a monitor that is gone is dropped for the middle of the edge.
    _anchor = saved && on_some_monitor(*saved) ? *saved : edge_anchor(edge_of(prefs));
    _placement.move_resize(_hwnd, _anchor->x, _anchor->y, _size->w, _size->h, true);
    _placement.hide(_hwnd);
    // A length that arrived before the window existed is applied now; the call takes `_lock`
    // again, which its re-entrancy allows.
    if (_pending_length) {
      double length = *_pending_length;
      _pending_length.reset();
      set_content_length(length);
    }
  }
  if (_options.autohide_thread) {
    _autohide = std::thread([this] { autohide_loop(); });
  }
}

void DockController::set_visible(bool visible) {
  {
    std::lock_guard guard(_lock);
    // Before attach there is no window to show; the owner attaches before it switches modes.
    if (visible == _visible || _hwnd == 0) {
      return;
    }
    _visible = visible;
    wake_loop();
    if (visible) {
      // A bar hidden while collapsed comes back whole at its anchor at once, without a slide, and
      // any cut is lifted before it shows.
      _collapsed = false;
      if (_anchor) {
        place(*_anchor, std::nullopt);
      }
      _placement.show_no_activate(_hwnd);
      _placement.set_topmost(_hwnd, true);
      return;
    }
    _placement.hide(_hwnd);
  }
  _owner.hide_preview();
}

// Grows or shrinks about the centre, then clamps. A bar at x = 760 that goes from 400 to 600 wide
// keeps its centre at 960 and moves to x = 660.
void DockController::set_content_length(double css_length) {
  std::lock_guard guard(_lock);
  if (_hwnd == 0) {
    _pending_length = css_length;
    return;
  }
  DockSize next = size_for(css_length, scale());
  if (_size && next == *_size) {
    return;
  }
  wake_loop();
  DockSize old = _size.value_or(DockSize{});
  Point at = _anchor.value_or(Point{});
  Point centre{at.x + floor_half(old.w), at.y + floor_half(old.h)};
  _size = next;
  Point grown = vertical() ? Point{at.x, centre.y - floor_half(next.h)} : Point{centre.x - floor_half(next.w), at.y};
  _anchor = clamp(grown);
  if (!_collapsed) {
    _placement.move_resize(_hwnd, _anchor->x, _anchor->y, next.w, next.h);
    return;
  }
  Rect m = _screens.monitor_of(*_anchor).monitor;
  Point out_of_sight = collapsed_pos(m, scale());
  // A collapsed bar is resized at its new hidden place rather than at the anchor, so it does not
  // pop out; `place` then cuts it again for the new size.
  _placement.move_resize(_hwnd, out_of_sight.x, out_of_sight.y, next.w, next.h);
  place(out_of_sight, inner_clip(m, out_of_sight));
}

void DockController::begin_drag() {
  // The exchange lets one caller through; further calls do nothing until the running drag clears
  // the flag.
  if (_dragging.exchange(true)) {
    return;
  }
  wake_loop();
  {
    std::lock_guard guard(_lock);
    if (_hwnd == 0) {
      _dragging = false;
      return;
    }
  }
  // The previous drag's thread has finished its loop; it only has to be collected.
  std::lock_guard guard(_thread_lock);
  if (_drag.joinable()) {
    _drag.join();
  }
  _drag = std::thread([this] { drag_loop(); });
}

void DockController::drag_loop() {
  try {
    Point c0 = _screens.cursor_pos();
    Rect r = _placement.rect(_hwnd);
    while (_screens.lbutton_down()) {
      {
        std::lock_guard guard(_thread_lock);
        if (_stopping) {
          break;
        }
      }
      Point c = _screens.cursor_pos();
      // Each place is computed from where the drag began, not from the last step, so rounding or
      // missed polls cannot add up. A bar at x = 760 grabbed at 800 stands at 810 when the cursor
      // reaches 850.
      _placement.move(_hwnd, r.left + c.x - c0.x, r.top + c.y - c0.y);
      sleep(DOCK_DRAG_POLL);
    }
    std::lock_guard guard(_lock);
    Rect now_at = _placement.rect(_hwnd);
    // The dropped place is brought into the work area before it becomes the anchor and is saved.
    // The edge preference stays as it was.
    _anchor = clamp(Point{now_at.left, now_at.top});
    place(*_anchor, std::nullopt);
    DockPrefs prefs = _owner.dock_prefs();
    prefs.pos = DockPosition{_anchor->x, _anchor->y};
    save(prefs);
  } catch (const std::exception& e) {
    std::cerr << "[dock] drag error: " << e.what() << "\n";
  }
  // Outside the try, so a failed drag also lets ticks and the next drag go on.
  _dragging = false;
  wake_loop();
}

void DockController::set_auto_hide(bool enabled) {
  std::lock_guard guard(_lock);
  DockPrefs prefs = _owner.dock_prefs();
  prefs.auto_hide = enabled;
  if (enabled && _hwnd != 0) {
    // A dragged place is given up for the middle of the edge, where the reveal strip makes sense.
    _anchor = edge_anchor(edge_of(prefs));
    prefs.pos = DockPosition{_anchor->x, _anchor->y};
  }
  save(prefs);
  // Runs when auto-hide is switched off too, which brings a collapsed bar back out.
  expand();
  wake_loop();
}

void DockController::set_edge(const std::string& edge) {
  if (!is_edge(edge)) {
    return;
  }
  std::lock_guard guard(_lock);
  // Has to be worked out before the save, because `vertical` reads the owner's stored edge.
  bool flipped = is_vertical(edge) != vertical();
  DockPrefs prefs = _owner.dock_prefs();
  prefs.edge = edge;
  // The swap keeps the length, 400 by 56 becoming 56 by 400, and comes before `edge_anchor`, which
  // centres with the new shape.
  if (flipped && _size) {
    _size = DockSize{_size->h, _size->w};
  }
  if (_hwnd == 0) {
    save(prefs);
    return;
  }
  _anchor = edge_anchor(edge);
  prefs.pos = DockPosition{_anchor->x, _anchor->y};
  save(prefs);
  // A turned bar is resized straight at its new anchor, so the `expand` below finds nothing to
  // slide; an unturned one slides there.
  if (flipped) {
    _placement.move_resize(_hwnd, _anchor->x, _anchor->y, _size->w, _size->h);
    show_part(std::nullopt);
  }
  expand();
  wake_loop();
}

void DockController::reveal() {
  set_visible(true);
  {
    std::lock_guard guard(_lock);
    // A tick keeps a deadline that is already set, so this holds the bar for 2500 ms instead of
    // the usual 800. A pointer that comes to the bar clears it, and the usual delay applies once
    // it leaves.
    _hide_at = now() + DOCK_REVEAL_HOLD;
    expand();
  }
  wake_loop();
  _owner.push_to_dock("flash", Json());
}

void DockController::tick() {
  std::lock_guard guard(_lock);
  tick_locked();
}

// With auto-hide on, a pointer near the bar or at the edge cancels the deadline and brings the bar
// out. Otherwise the first tick sets a deadline and a later one, at or past it, collapses the bar.
void DockController::tick_locked() {
  if (_dragging || _suspended || !_visible || _hwnd == 0 || !_anchor) {
    return;
  }
  DockPrefs prefs = _owner.dock_prefs();
  if (!prefs.auto_hide) {
    if (_collapsed) {
      expand();
    }
    return;
  }
  Clock::time_point t = now();
  DockSize size = _size.value_or(DockSize{});
  if (!_tick_view || _tick_view->anchor != *_anchor || _tick_view->size != size ||
      t - _tick_view->read_at >= std::chrono::seconds(1)) {
    // One read of the monitors serves both the bar's own and the test for a shared edge.
    std::vector<platform::MonitorInfo> monitors = _screens.monitors();
    int index = platform::monitor_index_for_point(monitors, *_anchor);
    Rect monitor = index >= 0 ? monitors[static_cast<size_t>(index)].monitor : Rect{};
    double s = scale();
    _tick_view = TickView{*_anchor, size, monitor, s, inner_clip(monitor, collapsed_pos(monitor, s), monitors), t};
  }
  Point c = _screens.cursor_pos();
  // No slide or drag runs between ticks, so the bar stands where it was put: at its anchor, or
  // collapsed toward its edge (cut to its monitor on a shared edge). That saves asking the server
  // for it every tick.
  Rect r = _collapsed ? bar_at(collapsed_pos(_tick_view->monitor, _tick_view->scale), _tick_view->clip)
                      : bar_at(*_anchor, std::nullopt);
  int pad = scaled(DOCK_HOVER_MARGIN, _tick_view->scale);
  Rect m = _tick_view->monitor;
  bool near_bar = r.left - pad <= c.x && c.x <= r.right + pad && r.top - pad <= c.y && c.y <= r.bottom + pad;
  // A cut strip is not hovered from the monitor next to it, or working there would bring it out.
  if (_collapsed && _tick_view->clip && !m.contains(c)) {
    near_bar = false;
  }
  // An open preview counts as hovering, so the bar does not slide away while it shows.
  bool hovering = near_bar || _owner.preview_visible();
  std::string e = edge_of(prefs);
  bool at_edge = false;
  if (m.contains(c)) {
    // Each branch covers three rows or columns: on a monitor from 0 to 1080 the top strip is rows
    // 0 to 2 and the bottom one 1077 to 1079.
    if (e == "top") {
      at_edge = c.y <= m.top + DOCK_EDGE_STRIP - 1;
    } else if (e == "bottom") {
      at_edge = c.y >= m.bottom - DOCK_EDGE_STRIP;
    } else if (e == "left") {
      at_edge = c.x <= m.left + DOCK_EDGE_STRIP - 1;
    } else {
      at_edge = c.x >= m.right - DOCK_EDGE_STRIP;
    }
  }
  if (hovering || at_edge) {
    _hide_at.reset();
    if (_collapsed) {
      expand();
    }
    return;
  }
  if (_collapsed) {
    return;
  }
  if (!_hide_at) {
    _hide_at = now() + DOCK_HIDE_DELAY;
  } else if (now() >= *_hide_at) {
    _hide_at.reset();
    collapse();
  }
}

void DockController::set_suspended(bool suspended) {
  // Takes no lock, so the caller does not wait for a slide. A deadline that runs out while
  // suspended takes effect at the first tick afterwards.
  _suspended = suspended;
  wake_loop();
}

bool DockController::idle_locked() {
  // A pending deadline rules out idling, since it runs out without any pointer motion and needs
  // regular ticks to be noticed.
  return _collapsed && !_hide_at && !_dragging && !_suspended && _visible && _hwnd != 0 && _anchor &&
         _owner.dock_prefs().auto_hide && !_owner.preview_visible();
}

void DockController::wake_loop() {
  if (_options.autohide_thread) {
    _screens.wake_pointer_wait();
  }
}

void DockController::autohide_loop() {
  // Ticking 20 times a second while nothing can change but the pointer was most of an idle
  // launcher's wake-ups; a collapsed bar waits for the pointer instead (a wake that comes before
  // the wait blocks still ends it). A wait that ends at once, motion included, leaves a tick's
  // length between ticks, as before.
  auto last_tick = Clock::now();
  std::unique_lock wait_lock(_thread_lock);
  while (!_stopping) {
    _wake.wait_until(wait_lock, last_tick + DOCK_TICK, [this] { return _stopping; });
    if (_stopping) {
      break;
    }
    wait_lock.unlock();
    // Taken before the tick, so ticks are spaced from start to start; after a slide longer than 50
    // ms the next one follows at once.
    last_tick = Clock::now();
    bool idle = false;
    try {
      std::lock_guard guard(_lock);
      tick_locked();
      idle = idle_locked();
    } catch (const std::exception& e) {
      std::cout << "[dock] tick error: " << e.what() << std::endl;
    }
    if (idle) {
      // Waits with neither lock held, so other calls and the destructor can get on. After an
      // exception `idle` is still false and the loop goes back to its normal pace.
      _screens.wait_for_pointer_motion(_options.idle_wait);
    }
    wait_lock.lock();
  }
}

std::string DockController::edge() const { return edge_of(_owner.dock_prefs()); }

bool DockController::vertical() const { return is_vertical(edge()); }

bool DockController::visible() const { return _visible; }

platform::WindowId DockController::hwnd() const { return _hwnd; }

// Waits for `_lock`, so a call from another thread during a slide returns only when the slide is
// over.
bool DockController::collapsed() const {
  std::lock_guard guard(_lock);
  return _collapsed;
}

std::optional<platform::Point> DockController::anchor() const {
  std::lock_guard guard(_lock);
  return _anchor;
}

std::optional<DockSize> DockController::size() const {
  std::lock_guard guard(_lock);
  return _size;
}

}  // namespace plivek
