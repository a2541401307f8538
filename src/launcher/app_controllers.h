// What the Backend and the dock and preview page APIs ask of the dock and preview controllers.
// The controllers own the geometry, the auto-hide and the thumbnails; the Backend holds them only
// through these interfaces, made by the factories of BackendServices.
#pragma once

#include <string>

#include "base/json.h"
#include "platform/desktop.h"

namespace plivek {

class Backend;

class DockControl {
 public:
  virtual ~DockControl() = default;
  virtual void attach(platform::WindowId window) = 0;
  virtual void set_visible(bool visible) = 0;
  // Shows the dock, holds it out for a moment and pushes "flash" to it.
  virtual void reveal() = 0;
  virtual bool visible() = 0;
  virtual std::string edge() = 0;
  virtual void set_edge(const std::string& edge) = 0;
  virtual bool auto_hide() = 0;
  virtual void set_auto_hide(bool enabled) = 0;
  // While suspended (a menu is open) the dock does not slide away.
  virtual void set_suspended(bool suspended) = 0;
  // The page's natural length along the dock's axis, CSS pixels.
  virtual void set_content_length(double length) = 0;
  // Follows the cursor until the left button is released.
  virtual void begin_drag() = 0;
};

class PreviewControl {
 public:
  virtual ~PreviewControl() = default;
  virtual void attach(platform::WindowId window) = 0;
  virtual void hide() = 0;
  virtual bool visible() = 0;
  // The tool whose windows the popup shows; empty when none.
  virtual std::string app() = 0;
  // `registered` and `failed` thumbnail registrations.
  virtual Json stats() = 0;
  virtual void show(const std::string& name, const Json& icon_rect) = 0;
  virtual void schedule_hide(double seconds) = 0;
  virtual void cancel_hide() = 0;
  virtual void layout(const Json& token, const Json& boxes) = 0;
  virtual void activate(platform::WindowId window) = 0;
  virtual void close_window(platform::WindowId window) = 0;
};

}  // namespace plivek
