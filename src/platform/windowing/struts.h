// Work areas from the space that panels reserve at the screen's edges. X window managers publish
// one work area for the whole screen, which is wrong as soon as there are two monitors, so the
// launcher works out each monitor's own from the panels' reservations.
#pragma once

#include <vector>

#include "platform/windowing/geometry.h"

namespace plivek::platform {

// One panel's reservation, as a partial strut gives it: a width at each edge of the whole screen,
// and the span along that edge it covers (first and last pixel, inclusive).
struct Strut {
  int left = 0, right = 0, top = 0, bottom = 0;
  int left_start_y = 0, left_end_y = 0;
  int right_start_y = 0, right_end_y = 0;
  int top_start_x = 0, top_end_x = 0;
  int bottom_start_x = 0, bottom_end_x = 0;

  // A plain strut reserves its widths along the whole edge.
  static Strut whole_edges(int left, int right, int top, int bottom, int screen_width, int screen_height);
};

// The monitor less every reservation that reaches into it. `screen` is the whole virtual screen
// the struts are measured from.
Rect work_area(const Rect& monitor, const Rect& screen, const std::vector<Strut>& struts);

}  // namespace plivek::platform
