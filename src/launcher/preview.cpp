/*
 * Drives the popup through a two-step handshake with the page: show computes size and spot, stores
 * the spot under a fresh token and pushes the render; layout, called back with that token,
 * registers the thumbnails and moves the popup there. hide undoes both steps and clears the page.
 * A separate thread waits for the hide deadline and then calls hide like any other caller. Where
 * both mutexes are held, _lock is taken before _timer_lock.
 */
#include "launcher/preview.h"

#include <algorithm>
#include <cmath>

#include "platform/windowing/screens.h"
#include "platform/windowing/window_placement.h"

namespace plivek {

namespace {

using platform::Point;
using platform::Rect;

// Rounds towards minus infinity, where plain division rounds towards zero: -3 gives -2, not -1.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// Keeps a span at least g pixels inside [lo, hi]; the upper bound wins when both cannot hold.
int fit(int v, int lo, int hi, int span, int g) { return std::min(std::max(v, lo + g), hi - span - g); }

}  // namespace

PreviewController::PreviewController(PreviewOwner& owner, platform::Screens& screens,
                                     platform::WindowPlacement& placement, platform::Desktop& desktop,
                                     platform::Thumbnails& thumbnails)
    : _owner(owner), _screens(screens), _placement(placement), _desktop(desktop), _thumbnails(thumbnails) {
  // Started in the body, once all members exist, because the loop uses the mutex, the condition
  // variable and the deadline at once.
  _timer = std::thread([this] { timer_loop(); });
}

PreviewController::~PreviewController() {
  {
    // Set under the timer's mutex, so the loop cannot test the flag, miss the notification and
    // then sleep for good.
    std::lock_guard guard(_timer_lock);
    _stopping = true;
  }
  _timer_wake.notify_all();
  // Joined before _lock is taken: the timer thread may itself be waiting for _lock to hide, and
  // holding it here would deadlock.
  _timer.join();
  std::lock_guard guard(_lock);
  unregister_all();
}

void PreviewController::attach(platform::WindowId popup) {
  std::lock_guard guard(_lock);
  _hwnd = popup;
  _placement.move_resize(popup, PREVIEW_OFFSCREEN.x, PREVIEW_OFFSCREEN.y, PREVIEW_INITIAL_W, PREVIEW_INITIAL_H, true);
}

PreviewTarget PreviewController::target(const IconRect& icon, int w, int h, double s) {
  platform::WindowId dock = _owner.dock_window();
  Rect d = _placement.rect(dock);
  Rect work = _screens.monitor_of(dock).work;
  int g = static_cast<int>(PREVIEW_DOCK_GAP * s);
  std::string edge = _owner.dock_edge();
  if (edge == "left" || edge == "right") {
    // The icon is in CSS pixels, the dock in physical ones. With the dock's top at 200, an icon at
    // 100 of height 48 and scale 1.5, the centre is 200 + 186 = 386; a popup 270 high then starts
    // at 251 before clamping.
    int anchor_y = d.top + static_cast<int>((icon.top + icon.height / 2) * s);
    int y = fit(anchor_y - floor_half(h), work.top, work.bottom, h, g);
    bool right = edge == "left";
    auto side_x = [&](bool on_right) { return on_right ? d.right + g : d.left - w - g; };
    int x = side_x(right);
    // Flips to the dock's other side when the preferred one leaves the work area. The second side
    // is not tested again, only clamped by fit below.
    if (!(work.left <= x && x <= work.right - w)) {
      right = !right;
      x = side_x(right);
    }
    return {fit(x, work.left, work.right, w, g), y, right ? "right" : "left"};
  }
  int anchor_x = d.left + static_cast<int>((icon.left + icon.width / 2) * s);
  int x = fit(anchor_x - floor_half(w), work.left, work.right, w, g);
  // Going above takes more than h + g pixels between the work area's top and the dock; a dock on
  // the top edge gets the popup below in any case.
  bool above = edge != "top" && d.top - h - g > work.top;
  if (above) {
    return {x, d.top - h - g, "above"};
  }
  return {x, d.bottom + g, "below"};
}

void PreviewController::show(const std::string& app, const IconRect& icon) {
  std::lock_guard guard(_lock);
  cancel_hide();
  std::vector<PreviewWindow> windows = _owner.windows_of(app);
  if (windows.empty()) {
    hide();
    return;
  }
  double s = _screens.scale(_owner.dock_window());
  auto n = static_cast<double>(windows.size());
  // Two windows at scale 1.5 give (2 * 232 + 8 + 16) * 1.5 = 732 pixels of width, and the height
  // is (164 + 16) * 1.5 = 270.
  int w = static_cast<int>((n * PREVIEW_CARD_W + (n - 1) * PREVIEW_GAP + 2 * PREVIEW_PAD) * s);
  int h = static_cast<int>((PREVIEW_CARD_H + 2 * PREVIEW_PAD) * s);
  PreviewTarget at = target(icon, w, h, s);
  // The same tool with as many windows as before only moves: its thumbnails stay.
  if (_visible && _app == app && _thumbs.size() == windows.size()) {
    _placement.move_resize(_hwnd, at.x, at.y, w, h, true);
    return;
  }
  _app = app;
  // A new number per render makes a late layout of an earlier render miss the token test.
  ++_token;
  _pending = Pending{_token, {at.x, at.y}};
  unregister_all();
  if (_visible) {
    Rect now = _placement.rect(_hwnd);
    // A popup already on screen keeps its place while the page renders the new cards; layout moves
    // it afterwards.
    _placement.move_resize(_hwnd, now.left, now.top, w, h, true);
  } else {
    _placement.move_resize(_hwnd, PREVIEW_OFFSCREEN.x, PREVIEW_OFFSCREEN.y, w, h, true);
  }
  Json list = Json::array();
  for (const PreviewWindow& window : windows) {
    list.push_back({{"hwnd", window.hwnd}, {"title", window.title}});
  }
  std::optional<std::string> icon_url = _owner.icon_of(app);
  Json data = {{"token", _token},
               {"app", app},
               {"icon", icon_url ? Json(*icon_url) : Json()},
               {"placement", at.placement},
               {"windows", std::move(list)}};
  _owner.push_to_preview("render", data);
}

void PreviewController::layout(std::int64_t token, const std::vector<PreviewBox>& boxes) {
  std::lock_guard guard(_lock);
  if (!_pending || _pending->token != token) {
    return;
  }
  Point at = _pending->at;
  // Used up here, so a repeated report with the same token registers nothing twice.
  _pending.reset();
  double s = _screens.scale(_hwnd);
  for (const PreviewBox& box : boxes) {
    platform::ThumbnailId thumb = _thumbnails.register_thumbnail(_hwnd, box.hwnd);
    if (thumb == 0) {
      // A failed box leaves _thumbs shorter than the window list, so the next show of this tool
      // renders again instead of only moving.
      ++_failed;
      continue;
    }
    platform::ThumbnailSize source = _thumbnails.source_size(thumb);
    double bx = box.x * s, by = box.y * s, bw = box.w * s, bh = box.h * s;
    // The source keeps its proportions, centred in the box; an unknown size fills the box.
    if (source.cx > 0 && source.cy > 0) {
      // The smaller ratio wins: a 1600 x 900 source in a 200 x 150 box gets k = 0.125, hence 200 x
      // 112.5, shifted down by 18.75.
      double k = std::min(bw / source.cx, bh / source.cy);
      double tw = source.cx * k, th = source.cy * k;
      bx += (bw - tw) / 2;
      by += (bh - th) / 2;
      bw = tw;
      bh = th;
    }
    int x = static_cast<int>(bx), y = static_cast<int>(by);
    _thumbnails.update_thumbnail(thumb, Rect{x, y, x + static_cast<int>(bw), y + static_cast<int>(bh)}, 255);
    _thumbs.push_back(thumb);
    ++_registered;
  }
  Rect now = _placement.rect(_hwnd);
  _placement.move_resize(_hwnd, at.x, at.y, now.width(), now.height(), true);
  _visible = true;
}

void PreviewController::activate(platform::WindowId window) {
  std::lock_guard guard(_lock);
  _placement.bring_to_front(window);
  hide();
}

void PreviewController::close_window(platform::WindowId window) {
  std::lock_guard guard(_lock);
  _desktop.request_close(window);
  hide();
}

void PreviewController::schedule_hide(double delay_seconds) {
  std::lock_guard guard(_lock);
  {
    std::lock_guard timer_guard(_timer_lock);
    // A negative delay counts as zero.
    _hide_deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(0.0, delay_seconds)));
  }
  _timer_wake.notify_all();
}

void PreviewController::cancel_hide() {
  std::lock_guard guard(_lock);
  std::lock_guard timer_guard(_timer_lock);
  // The timer thread is not woken: at the old time it finds no deadline and goes back to waiting.
  _hide_deadline.reset();
}

void PreviewController::timer_loop() {
  std::unique_lock timer_guard(_timer_lock);
  while (!_stopping) {
    if (!_hide_deadline) {
      _timer_wake.wait(timer_guard);
      continue;
    }
    auto due = *_hide_deadline;
    if (std::chrono::steady_clock::now() < due) {
      _timer_wake.wait_until(timer_guard, due);
      // Looping back rereads the stop flag and the deadline, which covers early wake-ups and a
      // deadline replaced meanwhile.
      continue;
    }
    // Released first because other callers take _lock and then this mutex; waiting for _lock while
    // holding it could deadlock.
    timer_guard.unlock();
    {
      // A show, cancel or new schedule between the deadline and taking the lock wins: the
      // deadline is looked at again under the controller's lock before hiding.
      std::lock_guard guard(_lock);
      bool still_due;
      {
        std::lock_guard again(_timer_lock);
        still_due = _hide_deadline == due;
      }
      if (still_due) {
        // hide also clears the deadline, without which the loop would fire again at once.
        hide();
      }
    }
    timer_guard.lock();
  }
}

void PreviewController::unregister_all() {
  for (platform::ThumbnailId thumb : _thumbs) {
    _thumbnails.unregister_thumbnail(thumb);
  }
  _thumbs.clear();
}

void PreviewController::hide() {
  std::lock_guard guard(_lock);
  cancel_hide();
  // Dropping the pending render keeps a layout still on its way from bringing the popup back.
  _pending.reset();
  unregister_all();
  if (_visible) {
    Rect now = _placement.rect(_hwnd);
    _placement.move_resize(_hwnd, PREVIEW_OFFSCREEN.x, PREVIEW_OFFSCREEN.y, now.width(), now.height());
  }
  _visible = false;
  _app.reset();
  _owner.push_to_preview("clear", Json());
}

void PreviewController::hide_unless_running(const std::set<std::string>& running) {
  std::lock_guard guard(_lock);
  if (_visible && _app && !running.contains(*_app)) {
    hide();
  }
}

std::optional<std::string> PreviewController::app() const {
  std::lock_guard guard(_lock);
  return _app;
}

Json PreviewController::stats() const { return {{"registered", _registered.load()}, {"failed", _failed.load()}}; }

}  // namespace plivek
