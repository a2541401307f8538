/*
 * Gives the Backend a dock and a preview that do little more than hide, show and remember. Each
 * hides its window when attached. The dock then passes visibility changes to the placement service
 * and writes edge and auto-hide to the preferences, without moving anything. The preview ignores
 * requests to show itself, but still brings forward or closes the windows it is given.
 */
#include "gui/parked_controllers.h"

#include <atomic>

namespace plivek::gui {

namespace {

class ParkedDock : public DockControl {
 public:
  explicit ParkedDock(Backend& backend) : _backend(backend) {}
  void attach(platform::WindowId window) override {
    _window = window;
    _backend.services().placement->hide(window);
  }
  void set_visible(bool visible) override {
    _visible = visible;
    // Before attach there is no window to act on, so only the wish is recorded for visible().
    if (_window == 0) {
      return;
    }
    if (visible) {
      _backend.services().placement->show_no_activate(_window);
    } else {
      _backend.services().placement->hide(_window);
    }
  }
  void reveal() override {
    set_visible(true);
    _backend.push_dock("flash");
  }
  bool visible() override { return _visible; }
  std::string edge() override { return _backend.prefs().dock().edge; }
  void set_edge(const std::string& edge) override {
    // Changed in memory first, then saved, so the new edge is what reaches the stored preferences.
    _backend.prefs().update_dock([&](DockPrefs& dock) { dock.edge = edge; });
    _backend.prefs().save();
  }
  bool auto_hide() override { return _backend.prefs().dock().auto_hide; }
  void set_auto_hide(bool enabled) override {
    _backend.prefs().update_dock([&](DockPrefs& dock) { dock.auto_hide = enabled; });
    _backend.prefs().save();
  }
  void set_suspended(bool) override {}
  void set_content_length(double) override {}
  void begin_drag() override {}

 private:
  Backend& _backend;
  std::atomic<platform::WindowId> _window{0};
  std::atomic<bool> _visible{false};
};

class ParkedPreview : public PreviewControl {
 public:
  explicit ParkedPreview(Backend& backend) : _backend(backend) {}
  void attach(platform::WindowId window) override {
    _window = window;
    _backend.services().placement->hide(window);
  }
  void hide() override {}
  // Stays false even after show(), which does nothing here, so callers see a preview that never
  // opened.
  bool visible() override { return false; }
  std::string app() override { return {}; }
  Json stats() override { return Json::object({{"registered", 0}, {"failed", 0}}); }
  void show(const std::string&, const Json&) override {}
  void schedule_hide(double) override {}
  void cancel_hide() override {}
  void layout(const Json&, const Json&) override {}
  void activate(platform::WindowId window) override { _backend.services().placement->bring_to_front(window); }
  void close_window(platform::WindowId window) override { _backend.services().desktop->request_close(window); }

 private:
  Backend& _backend;
  std::atomic<platform::WindowId> _window{0};
};

}  // namespace

// The controller keeps a reference to `backend`, which must therefore outlive it.
std::unique_ptr<DockControl> make_parked_dock(Backend& backend) { return std::make_unique<ParkedDock>(backend); }
std::unique_ptr<PreviewControl> make_parked_preview(Backend& backend) {
  return std::make_unique<ParkedPreview>(backend);
}

}  // namespace plivek::gui
