/*
 * Joins the dock and preview controllers to the Backend in both directions. Calls on a control go
 * through its adapter to the controller it owns; the controller's questions come back through a
 * private owner interface and are answered from the Backend's preferences, store and pages. JSON
 * from the pages is turned into typed rectangles, boxes and handles on the way in, with malformed
 * parts dropped or zeroed. The two adapters hold no reference to each other: each finds the other
 * through the Backend when a callback needs it.
 */
#include "launcher/app_dock.h"

#include "launcher/process_monitor.h"
#include "launcher/store.h"

namespace plivek {

namespace {

// An integer is converted to double as well, so {"left": 12, "top": "5"} gives 12.0 for left, and
// 0.0 for top and for a field that is absent.
double number_or_zero(const Json& object, const char* field) {
  auto it = object.find(field);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

class AppDock : public DockControl, private DockOwner {
 public:
  // The screens and placement services are dereferenced here, so they must be set before the
  // adapter is made.
  AppDock(Backend& backend, DockController::Options options)
      : _backend(backend),
        _dock(*this, *backend.services().screens, *backend.services().placement, std::move(options)) {}

  void attach(platform::WindowId window) override { _dock.attach(window); }
  void set_visible(bool visible) override { _dock.set_visible(visible); }
  void reveal() override { _dock.reveal(); }
  bool visible() override { return _dock.visible(); }
  std::string edge() override { return _dock.edge(); }
  void set_edge(const std::string& edge) override { _dock.set_edge(edge); }
  // Answers from the preferences and not from the controller, so a change made through
  // set_auto_hide shows here once it has reached the preferences.
  bool auto_hide() override { return _backend.prefs().dock().auto_hide; }
  void set_auto_hide(bool enabled) override { _dock.set_auto_hide(enabled); }
  void set_suspended(bool suspended) override { _dock.set_suspended(suspended); }
  void set_content_length(double length) override { _dock.set_content_length(length); }
  void begin_drag() override { _dock.begin_drag(); }

 private:
  DockPrefs dock_prefs() override { return _backend.prefs().dock(); }
  void save_dock_prefs(const DockPrefs& prefs) override {
    _backend.prefs().set_dock(prefs);
    _backend.prefs().save();
  }
  bool preview_visible() override { return _backend.preview().visible(); }
  void hide_preview() override { _backend.preview().hide(); }
  void push_to_dock(const std::string& event, const Json& data) override { _backend.push_dock(event, data); }

  // Declared before _dock since members are initialised in this order: the controller receives
  // *this in its constructor, and a callback from there would need _backend bound.
  Backend& _backend;
  DockController _dock;
};

class AppPreview : public PreviewControl, private PreviewOwner {
 public:
  AppPreview(Backend& backend, platform::Thumbnails& thumbnails)
      : _backend(backend),
        _preview(*this, *backend.services().screens, *backend.services().placement, *backend.services().desktop,
                 thumbnails) {}

  void attach(platform::WindowId window) override { _preview.attach(window); }
  void hide() override { _preview.hide(); }
  bool visible() override { return _preview.visible(); }
  std::string app() override { return _preview.app().value_or(""); }
  Json stats() override { return _preview.stats(); }
  void show(const std::string& name, const Json& icon_rect) override {
    _preview.show(name, icon_rect_from_json(icon_rect));
  }
  void schedule_hide(double seconds) override { _preview.schedule_hide(seconds); }
  void cancel_hide() override { _preview.cancel_hide(); }
  void layout(const Json& token, const Json& boxes) override {
    // A token that is not a JSON integer, such as 3.0 or "3", ends the call before get could
    // convert it or throw.
    if (!token.is_number_integer()) {
      return;
    }
    _preview.layout(token.get<std::int64_t>(), preview_boxes_from_json(boxes));
  }
  void activate(platform::WindowId window) override { _preview.activate(window); }
  void close_window(platform::WindowId window) override { _preview.close_window(window); }

 private:
  std::vector<PreviewWindow> windows_of(const std::string& app) override {
    std::vector<PreviewWindow> out;
    for (const Json& window : _backend.store().windows_of(app)) {
      // Json::value throws on anything but an object, so other entries are passed over first; a
      // missing hwnd then arrives as null.
      if (!window.is_object()) {
        continue;
      }
      auto handle = window_handle_from_json(window.value("hwnd", Json()));
      if (!handle) {
        continue;
      }
      auto title = window.find("title");
      out.push_back({*handle, title != window.end() && title->is_string() ? title->get<std::string>() : ""});
    }
    return out;
  }
  std::optional<std::string> icon_of(const std::string& app) override {
    Json icon = _backend.store().icon(app);
    if (icon.is_string()) {
      return icon.get<std::string>();
    }
    return std::nullopt;
  }
  platform::WindowId dock_window() override { return _backend.hwnd(DOCK); }
  std::string dock_edge() override { return _backend.dock().edge(); }
  void push_to_preview(const std::string& event, const Json& data) override { _backend.push_preview(event, data); }

  Backend& _backend;
  PreviewController _preview;
};

}  // namespace

IconRect icon_rect_from_json(const Json& rect) {
  if (!rect.is_object()) {
    return {};
  }
  return {number_or_zero(rect, "left"), number_or_zero(rect, "top"), number_or_zero(rect, "width"),
          number_or_zero(rect, "height")};
}

std::vector<PreviewBox> preview_boxes_from_json(const Json& boxes) {
  std::vector<PreviewBox> out;
  if (!boxes.is_array()) {
    return out;
  }
  // Skipped entries leave no gap, so positions in the result can differ from those in the array;
  // the handle tells which window a box belongs to. An entry with a readable hwnd, x 4, y 8, w 200
  // and no h becomes a box of height 0.
  for (const Json& box : boxes) {
    if (!box.is_object()) {
      continue;
    }
    auto handle = window_handle_from_json(box.value("hwnd", Json()));
    if (!handle) {
      continue;
    }
    out.push_back({*handle, number_or_zero(box, "x"), number_or_zero(box, "y"), number_or_zero(box, "w"),
                   number_or_zero(box, "h")});
  }
  return out;
}

std::unique_ptr<DockControl> make_app_dock(Backend& backend, DockController::Options options) {
  return std::make_unique<AppDock>(backend, std::move(options));
}

std::unique_ptr<PreviewControl> make_app_preview(Backend& backend, platform::Thumbnails& thumbnails) {
  return std::make_unique<AppPreview>(backend, thumbnails);
}

}  // namespace plivek
