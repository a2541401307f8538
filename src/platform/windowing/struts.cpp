/*
 * Cuts panel reservations out of one monitor's rectangle. Each strut edge becomes a band along the
 * screen's edge, and only a band that overlaps the monitor moves that side inwards.
 */
#include "platform/windowing/struts.h"

#include <algorithm>

namespace plivek::platform {

Strut Strut::whole_edges(int left, int right, int top, int bottom, int screen_width, int screen_height) {
  Strut strut;
  strut.left = left;
  strut.right = right;
  strut.top = top;
  strut.bottom = bottom;
  // Ends are inclusive: a height of 1080 ends at 1079, and work_area adds the 1 back. The starts
  // stay 0.
  strut.left_end_y = strut.right_end_y = screen_height - 1;
  strut.top_end_x = strut.bottom_end_x = screen_width - 1;
  return strut;
}

Rect work_area(const Rect& monitor, const Rect& screen, const std::vector<Strut>& struts) {
  Rect work = monitor;
  auto reaches = [&](const Rect& band) { return !intersection(band, monitor).empty(); };
  for (const Strut& s : struts) {
    if (s.left > 0 && reaches({screen.left, s.left_start_y, screen.left + s.left, s.left_end_y + 1})) {
      // The deepest reservation wins; two panels of 30 and 50 at one edge take 50, not 80.
      work.left = std::max(work.left, screen.left + s.left);
    }
    if (s.right > 0 && reaches({screen.right - s.right, s.right_start_y, screen.right, s.right_end_y + 1})) {
      work.right = std::min(work.right, screen.right - s.right);
    }
    if (s.top > 0 && reaches({s.top_start_x, screen.top, s.top_end_x + 1, screen.top + s.top})) {
      work.top = std::max(work.top, screen.top + s.top);
    }
    if (s.bottom > 0 && reaches({s.bottom_start_x, screen.bottom - s.bottom, s.bottom_end_x + 1, screen.bottom})) {
      work.bottom = std::min(work.bottom, screen.bottom - s.bottom);
    }
  }
  // A panel that covers a whole monitor leaves it no room, not a negative one.
  work.left = std::min(work.left, monitor.right);
  work.top = std::min(work.top, monitor.bottom);
  // Runs after left and top are capped, so a fully covered monitor ends with zero size.
  work.right = std::max(work.right, work.left);
  work.bottom = std::max(work.bottom, work.top);
  return work;
}

}  // namespace plivek::platform
