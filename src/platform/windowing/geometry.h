// Points and rectangles in physical pixels of the virtual screen, and the few rules on them that
// every system shares. Right and bottom lie one past the last pixel, as Windows' RECT has them.
#pragma once

#include <cstdint>
#include <vector>

namespace plivek::platform {

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(Point p) const { return left <= p.x && p.x < right && top <= p.y && p.y < bottom; }
  bool operator==(const Rect&) const = default;
};

// A monitor as the system reports it: the whole of it and the part that windows may use
// (less the taskbar, panels and docked bars).
struct MonitorInfo {
  Rect monitor;
  Rect work;
  bool operator==(const MonitorInfo&) const = default;
};

// Squared distance from a point to the nearest pixel of a rectangle; 0 inside it.
std::int64_t distance_squared(const Rect& rect, Point point);
Rect intersection(const Rect& a, const Rect& b);

// The monitor that holds the point, else the nearest one; index into `monitors`, -1 when empty.
int monitor_index_for_point(const std::vector<MonitorInfo>& monitors, Point point);
// The monitor that shares the most area with the rectangle, else the nearest one.
int monitor_index_for_rect(const std::vector<MonitorInfo>& monitors, const Rect& rect);

}  // namespace plivek::platform
