// The outer rectangle of any window, which the screens and the placement of windows both read.
#pragma once

#include "platform/linux/x_display.h"
#include "platform/windowing/geometry.h"

namespace plivek::platform::linux_x {

// The window's outer rectangle on the root (frame included); all zeros when it is gone.
Rect window_outer_rect(const XDisplay& x, Window window);

}  // namespace plivek::platform::linux_x
