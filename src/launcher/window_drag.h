// Moving and resizing the frameless main window from its page's title bar and edges. The
// system's own loop is preferred (it snaps and animates); when it has not taken over while the
// button is still held, the launcher follows the cursor itself.
//
// Runs on a page-call thread: it holds that thread up to 0.24 s, or for the whole drag when it
// falls back to following the cursor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/windowing/geometry.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/window_chrome.h"
#include "platform/windowing/window_placement.h"

namespace plivek {

// Outcomes, as the diagnostics view shows them.
inline constexpr std::string_view MOVE_NATIVE = "native";
inline constexpr std::string_view MOVE_RELEASED = "released";
inline constexpr std::string_view MOVE_FALLBACK = "fallback";
inline constexpr std::string_view MOVE_UNKNOWN_EDGE = "unknown edge";

// Minimum size in logical pixels (96 DPI).
struct LogicalSize {
  double width = 0;
  double height = 0;
};

// The hit-test code of a resize edge name ("left", "topright", ...), nothing for another name.
std::optional<int> edge_hit_test(std::string_view edge);

// Where a window that started at `start` goes when the cursor has moved by `delta` while
// dragging the part `hit_test`: the side opposite the dragged one stays, and the window keeps
// at least the minimum size (physical pixels).
platform::Rect dragged_rect(const platform::Rect& start, int hit_test, platform::Point delta, int min_width,
                            int min_height);

// A logical length in physical pixels at a scale, truncated toward zero.
int to_physical(double logical, double scale);

class WindowDrag {
 public:
  WindowDrag(platform::Screens& screens, platform::WindowPlacement& placement, platform::WindowChrome& chrome)
      : _screens(screens), _placement(placement), _chrome(chrome) {}

  std::string begin_native_move(platform::WindowId window, LogicalSize min_size);
  std::string begin_native_resize(platform::WindowId window, std::string_view edge, LogicalSize min_size);
  std::string start_move_size(platform::WindowId window, int hit_test, LogicalSize min_size);

 private:
  void follow_cursor(platform::WindowId window, int hit_test, LogicalSize min_size);

  platform::Screens& _screens;
  platform::WindowPlacement& _placement;
  platform::WindowChrome& _chrome;
};

}  // namespace plivek
