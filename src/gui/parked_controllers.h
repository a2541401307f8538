// The dock and preview controllers the window program runs with until the real ones (geometry,
// auto-hide, drag, live thumbnails) are merged: the dock is shown and hidden where it was put and
// keeps its preferences; the preview stays out of sight. Replace make_parked_dock and
// make_parked_preview in main.cpp with the real controllers' factories.
#pragma once

#include <memory>

#include "launcher/app.h"

namespace plivek::gui {

std::unique_ptr<DockControl> make_parked_dock(Backend& backend);
std::unique_ptr<PreviewControl> make_parked_preview(Backend& backend);

}  // namespace plivek::gui
