/*
 * Moves or resizes a window while the left button is held. Both entry points settle on a hit-test
 * code and pass it to start_move_size, which asks the system for its own loop and polls for it to
 * begin. If it does not appear and the button is still down, follow_cursor takes over and places
 * the window from the cursor's offset until release. The returned text tells which of these ways
 * was taken.
 */
#include "launcher/window_drag.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

namespace plivek {

namespace {

using platform::Point;
using platform::Rect;

constexpr std::array<std::pair<std::string_view, int>, 8> HT_EDGES = {{
    {"left", platform::HIT_LEFT},
    {"right", platform::HIT_RIGHT},
    {"top", platform::HIT_TOP},
    {"topleft", platform::HIT_TOPLEFT},
    {"topright", platform::HIT_TOPRIGHT},
    {"bottom", platform::HIT_BOTTOM},
    {"bottomleft", platform::HIT_BOTTOMLEFT},
    {"bottomright", platform::HIT_BOTTOMRIGHT},
}};

// Windows' loop begins within a few messages; 12 polls of 20 ms give it 0.24 s.
constexpr int LOOP_WAIT_POLLS = 12;
constexpr auto LOOP_WAIT_STEP = std::chrono::milliseconds(20);
// Pause between two placements while following the cursor, at most about 125 a second.
constexpr auto FOLLOW_STEP = std::chrono::milliseconds(8);

// A corner code satisfies one horizontal and one vertical test, so dragged_rect moves two sides
// for it.
bool drags_left(int hit) {
  return hit == platform::HIT_LEFT || hit == platform::HIT_TOPLEFT || hit == platform::HIT_BOTTOMLEFT;
}
bool drags_right(int hit) {
  return hit == platform::HIT_RIGHT || hit == platform::HIT_TOPRIGHT || hit == platform::HIT_BOTTOMRIGHT;
}
bool drags_top(int hit) {
  return hit == platform::HIT_TOP || hit == platform::HIT_TOPLEFT || hit == platform::HIT_TOPRIGHT;
}
bool drags_bottom(int hit) {
  return hit == platform::HIT_BOTTOM || hit == platform::HIT_BOTTOMLEFT || hit == platform::HIT_BOTTOMRIGHT;
}

}  // namespace

// The match is exact, case included.
std::optional<int> edge_hit_test(std::string_view edge) {
  for (const auto& [name, code] : HT_EDGES) {
    if (name == edge) {
      return code;
    }
  }
  return std::nullopt;
}

Rect dragged_rect(const Rect& start, int hit_test, Point delta, int min_width, int min_height) {
  if (hit_test == platform::HIT_CAPTION) {
    // A move shifts all four sides alike; the minimum size plays no part.
    return {start.left + delta.x, start.top + delta.y, start.right + delta.x, start.bottom + delta.y};
  }
  // A code that is neither the caption nor an edge returns the start unchanged.
  Rect out = start;
  if (drags_left(hit_test)) {
    // The clamp holds the right side still: from left 100 and right 500 with a minimum of 300, a
    // delta of 150 gives min(250, 200) = 200.
    out.left = std::min(start.left + delta.x, start.right - min_width);
  }
  if (drags_right(hit_test)) {
    out.right = std::max(start.right + delta.x, start.left + min_width);
  }
  if (drags_top(hit_test)) {
    out.top = std::min(start.top + delta.y, start.bottom - min_height);
  }
  if (drags_bottom(hit_test)) {
    out.bottom = std::max(start.bottom + delta.y, start.top + min_height);
  }
  return out;
}

// 333 at a scale of 1.25 is 416.25 and becomes 416.
int to_physical(double logical, double scale) { return static_cast<int>(std::trunc(logical * scale)); }

std::string WindowDrag::begin_native_move(platform::WindowId window, LogicalSize min_size) {
  return start_move_size(window, platform::HIT_CAPTION, min_size);
}

std::string WindowDrag::begin_native_resize(platform::WindowId window, std::string_view edge, LogicalSize min_size) {
  std::optional<int> hit = edge_hit_test(edge);
  if (!hit) {
    return std::string(MOVE_UNKNOWN_EDGE);
  }
  return start_move_size(window, *hit, min_size);
}

std::string WindowDrag::start_move_size(platform::WindowId window, int hit_test, LogicalSize min_size) {
  Point cursor = _screens.cursor_pos();
  // A system loop handed a button that is already up does not end by itself on every system:
  // the window would follow the pointer until the next click.
  if (!_screens.lbutton_down()) {
    return std::string(MOVE_RELEASED);
  }
  _chrome.start_system_move_size(window, hit_test, cursor);
  for (int i = 0; i < LOOP_WAIT_POLLS; ++i) {
    std::this_thread::sleep_for(LOOP_WAIT_STEP);
    if (_chrome.in_move_size_loop(window)) {
      return std::string(MOVE_NATIVE);
    }
  }
  // Also reached when the button went up during the wait; following the cursor would then have
  // nothing to do.
  if (!_screens.lbutton_down()) {
    return std::string(MOVE_RELEASED);
  }
  follow_cursor(window, hit_test, min_size);
  return std::string(MOVE_FALLBACK);
}

void WindowDrag::follow_cursor(platform::WindowId window, int hit_test, LogicalSize min_size) {
  // Read afresh together with the window's rectangle, so pointer travel during the wait for the
  // system loop does not make the window jump.
  Point origin = _screens.cursor_pos();
  Rect start = _placement.rect(window);
  // Read once, so the minimum size stays the same for the whole drag.
  double scale = _screens.scale(window);
  int min_width = to_physical(min_size.width, scale);
  int min_height = to_physical(min_size.height, scale);
  while (_screens.lbutton_down()) {
    Point now = _screens.cursor_pos();
    // Computed from the start and not from the last position, so rounding or clamping never adds
    // up and the edge meets the pointer again when it comes back.
    Rect target = dragged_rect(start, hit_test, {now.x - origin.x, now.y - origin.y}, min_width, min_height);
    if (hit_test == platform::HIT_CAPTION) {
      _placement.move(window, target.left, target.top);
    } else {
      _placement.move_resize(window, target.left, target.top, target.width(), target.height());
    }
    std::this_thread::sleep_for(FOLLOW_STEP);
  }
}

}  // namespace plivek
