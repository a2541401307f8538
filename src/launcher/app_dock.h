// The real dock and preview controllers as the Backend holds them: each adapter implements the
// Backend-facing control by delegating to its controller, and the controller's owner interface by
// asking the Backend (its preferences, its pushes to the "dock" and "preview" pages, the engine's
// running windows of a tool, the store's icon).
#pragma once

#include <memory>

#include "launcher/app.h"
#include "launcher/dock.h"
#include "launcher/preview.h"
#include "platform/windowing/thumbnails.h"

namespace plivek {

// The dock over the Backend's screens and placement; tests pass options that stop the auto-hide
// thread and drive time themselves.
std::unique_ptr<DockControl> make_app_dock(Backend& backend, DockController::Options options = {});
// The preview over the Backend's screens, placement and desktop; `thumbnails` must outlive it.
std::unique_ptr<PreviewControl> make_app_preview(Backend& backend, platform::Thumbnails& thumbnails);

// The hovered icon's rectangle as the dock page sends it; a field that is not a number counts 0.
IconRect icon_rect_from_json(const Json& rect);
// The thumbnail boxes as the preview page sends them; entries without a window handle are skipped.
std::vector<PreviewBox> preview_boxes_from_json(const Json& boxes);

}  // namespace plivek
