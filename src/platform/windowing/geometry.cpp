/*
 * Measures distances and overlaps between half-open rectangles and uses them to choose a monitor.
 * A point goes to the monitor at the smallest distance; a rectangle goes first by largest shared
 * area and, only when it overlaps none, by smallest gap. Distances stay squared in 64 bits, as
 * they are only compared.
 */
#include "platform/windowing/geometry.h"

#include <algorithm>
#include <limits>

namespace plivek::platform {

std::int64_t distance_squared(const Rect& rect, Point point) {
  auto axis = [](int value, int low, int high) -> std::int64_t {
    if (value < low) {
      return static_cast<std::int64_t>(low) - value;
    }
    if (value >= high) {
      // The last pixel inside is high - 1: with high 100, value 99 gives 0 and value 100 gives 1.
      return static_cast<std::int64_t>(value) - (high - 1);
    }
    return 0;
  };
  std::int64_t dx = axis(point.x, rect.left, rect.right);
  std::int64_t dy = axis(point.y, rect.top, rect.bottom);
  return dx * dx + dy * dy;
}

Rect intersection(const Rect& a, const Rect& b) {
  Rect out{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // Rectangles apart on both axes give a negative width and height, whose product would look like
  // a positive area; zeroing them prevents that.
  return out.empty() ? Rect{} : out;
}

namespace {

std::int64_t rect_distance_squared(const Rect& a, const Rect& b) {
  auto gap = [](int low_a, int high_a, int low_b, int high_b) -> std::int64_t {
    if (high_a <= low_b) {
      // The extra 1 counts from last pixel to first, so rectangles that merely touch are 1 apart,
      // not 0.
      return static_cast<std::int64_t>(low_b) - high_a + 1;
    }
    if (high_b <= low_a) {
      return static_cast<std::int64_t>(low_a) - high_b + 1;
    }
    return 0;
  };
  std::int64_t dx = gap(a.left, a.right, b.left, b.right);
  std::int64_t dy = gap(a.top, a.bottom, b.top, b.bottom);
  return dx * dx + dy * dy;
}

}  // namespace

int monitor_index_for_point(const std::vector<MonitorInfo>& monitors, Point point) {
  int best = -1;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    std::int64_t distance = distance_squared(monitors[i].monitor, point);
    // Strictly less, so the earlier monitor wins a tie.
    if (distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

int monitor_index_for_rect(const std::vector<MonitorInfo>& monitors, const Rect& rect) {
  int best = -1;
  std::int64_t best_area = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    Rect common = intersection(monitors[i].monitor, rect);
    std::int64_t area = static_cast<std::int64_t>(common.width()) * common.height();
    if (area > best_area) {
      best = static_cast<int>(i);
      best_area = area;
    }
  }
  if (best >= 0) {
    return best;
  }
  // An empty window (or one off every screen) goes to the nearest monitor.
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (size_t i = 0; i < monitors.size(); ++i) {
    // One pixel stands in for an empty rectangle: at x 0, zero width would be 1 from both a
    // monitor ending at 0 and one starting there.
    Rect probe = rect.empty() ? Rect{rect.left, rect.top, rect.left + 1, rect.top + 1} : rect;
    std::int64_t distance = rect_distance_squared(monitors[i].monitor, probe);
    if (distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace plivek::platform
