// Live images of other windows drawn by the system into one of ours, with no pixels through the
// page: DWM thumbnails on Windows; on X11 the target's frame is redirected with XComposite and its
// pixmap drawn scaled with XRender into a child window of the destination, repainted on XDamage.
// Under Wayland without XWayland there are none: every registration fails.
//
// Boxes are physical pixels in the destination's client area. Any thread may call.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/desktop.h"
#include "platform/windowing/geometry.h"

namespace plivek::platform {

// 0 is no thumbnail.
using ThumbnailId = std::int64_t;

struct ThumbnailSize {
  int cx = 0;
  int cy = 0;
  bool operator==(const ThumbnailSize&) const = default;
};

class Thumbnails {
 public:
  virtual ~Thumbnails() = default;

  // A live image of `source` in `destination`, not shown until it is placed; 0 when the system
  // refuses (a minimised or unmapped source, no compositing, a handle that names no window).
  virtual ThumbnailId register_thumbnail(WindowId destination, WindowId source) = 0;
  // The source's size; 0 x 0 when it cannot be read.
  virtual ThumbnailSize source_size(ThumbnailId thumbnail) = 0;
  // Shows the whole source window, frame included, scaled into the box.
  virtual bool update_thumbnail(ThumbnailId thumbnail, const Rect& box, int opacity = 255) = 0;
  // Removes the image; the destination redraws what it covered. 0 is ignored.
  virtual void unregister_thumbnail(ThumbnailId thumbnail) = 0;
};

std::unique_ptr<Thumbnails> make_thumbnails();

}  // namespace plivek::platform
