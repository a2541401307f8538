// The preview popup: one card per window of the tool under the cursor in the dock, each with a
// live thumbnail drawn by the system over the page's empty placeholder box.
//
// The popup is always shown and parks far off-screen while unused. So that nothing flickers, it is
// sized off-screen, the page renders the cards, the page reports where the boxes are, the
// thumbnails are registered into them, and only then does the popup jump beside the dock icon.
//
// Threads: page-call threads of the dock and preview pages, the hide timer's thread, and the
// owner's threads. `_lock` (reentrant) serialises them all; `show`, `layout` and `hide` push to the
// page while holding it, so none may run on the web-view host's GUI thread. The dock is read
// through the owner without taking the dock's lock, and `visible` is read by the dock without
// taking this one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/desktop.h"
#include "platform/windowing/geometry.h"
#include "platform/windowing/thumbnails.h"

namespace plivek::platform {
class Screens;
class WindowPlacement;
}  // namespace plivek::platform

namespace plivek {

// CSS pixels of the preview page.
inline constexpr int PREVIEW_CARD_W = 232;
inline constexpr int PREVIEW_CARD_H = 164;
inline constexpr int PREVIEW_GAP = 8;
inline constexpr int PREVIEW_PAD = 8;
// Between the dock and the popup, and between the popup and the work area's sides.
inline constexpr int PREVIEW_DOCK_GAP = 10;
// Physical pixels.
inline constexpr platform::Point PREVIEW_OFFSCREEN{-32000, -32000};
inline constexpr int PREVIEW_INITIAL_W = 300;
inline constexpr int PREVIEW_INITIAL_H = 200;
inline constexpr double PREVIEW_DEFAULT_HIDE_DELAY = 0.3;

struct PreviewWindow {
  platform::WindowId hwnd = 0;
  std::string title;
};

// The hovered icon, CSS pixels relative to the dock window.
struct IconRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// A thumbnail placeholder as the page laid it out, CSS pixels relative to the popup's client area.
struct PreviewBox {
  platform::WindowId hwnd = 0;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

struct PreviewTarget {
  int x = 0;
  int y = 0;
  std::string placement;  // "above", "below", "left" or "right"
  bool operator==(const PreviewTarget&) const = default;
};

// What the preview needs from the object that owns it.
class PreviewOwner {
 public:
  virtual ~PreviewOwner() = default;
  // The tool's windows, the first card first.
  virtual std::vector<PreviewWindow> windows_of(const std::string& app) = 0;
  // The tool's icon as a data URL.
  virtual std::optional<std::string> icon_of(const std::string& app) = 0;
  virtual platform::WindowId dock_window() = 0;
  virtual std::string dock_edge() = 0;
  virtual void push_to_preview(const std::string& event, const Json& data) = 0;
};

class PreviewController {
 public:
  PreviewController(PreviewOwner& owner, platform::Screens& screens, platform::WindowPlacement& placement,
                    platform::Desktop& desktop, platform::Thumbnails& thumbnails);
  PreviewController(const PreviewController&) = delete;
  PreviewController& operator=(const PreviewController&) = delete;
  ~PreviewController();

  void attach(platform::WindowId popup);
  // Sizes the popup for the tool's windows and sends the cards to the page; a tool without
  // windows hides the popup instead.
  void show(const std::string& app, const IconRect& icon);
  // The page laid out the render numbered `token`: registers the thumbnails into the boxes and
  // moves the popup into place. An older token, or one after a hide, changes nothing.
  void layout(std::int64_t token, const std::vector<PreviewBox>& boxes);
  void activate(platform::WindowId window);
  void close_window(platform::WindowId window);
  // A later call replaces an earlier pending one.
  void schedule_hide(double delay_seconds = PREVIEW_DEFAULT_HIDE_DELAY);
  void cancel_hide();
  void hide();
  // Hides the popup when the tool it shows is not among the running ones any more.
  void hide_unless_running(const std::set<std::string>& running);

  bool visible() const { return _visible; }
  std::optional<std::string> app() const;
  platform::WindowId hwnd() const { return _hwnd; }
  // Thumbnails registered and registrations that failed since start, as `registered` and `failed`.
  Json stats() const;
  std::int64_t registered() const { return _registered; }
  std::int64_t failed() const { return _failed; }

  // Where a popup of w x h stands beside the hovered icon of the dock, within the work area.
  PreviewTarget target(const IconRect& icon, int w, int h, double scale);

 private:
  void unregister_all();
  void timer_loop();

  PreviewOwner& _owner;
  platform::Screens& _screens;
  platform::WindowPlacement& _placement;
  platform::Desktop& _desktop;
  platform::Thumbnails& _thumbnails;

  mutable std::recursive_mutex _lock;
  std::atomic<platform::WindowId> _hwnd{0};
  std::atomic<bool> _visible{false};
  std::optional<std::string> _app;
  std::int64_t _token = 0;
  struct Pending {
    std::int64_t token = 0;
    platform::Point at;
  };
  std::optional<Pending> _pending;
  std::vector<platform::ThumbnailId> _thumbs;
  std::atomic<std::int64_t> _registered{0};
  std::atomic<std::int64_t> _failed{0};

  // The one-shot hide timer: a deadline that its thread waits for; a new one replaces it.
  std::mutex _timer_lock;
  std::condition_variable _timer_wake;
  std::optional<std::chrono::steady_clock::time_point> _hide_deadline;
  bool _stopping = false;
  std::thread _timer;
};

}  // namespace plivek
