// The fake desktop with screens: monitors and work areas, per-window DPI, a scripted pointer,
// window rectangles and states, and the chrome's answers. Header-only so that only the tests of
// the window services, which link them, pull in the geometry rules.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_desktop.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/window_chrome.h"
#include "platform/windowing/window_placement.h"

namespace plivek::platform {

// Readable rectangles and points in failure messages.
inline void PrintTo(const Rect& r, std::ostream* out) {
  *out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
inline void PrintTo(const Point& p, std::ostream* out) { *out << "(" << p.x << "," << p.y << ")"; }
// Prints, for example, "(0,0)-(1920,1080) work (0,0)-(1920,1040)". GoogleTest finds these
// overloads through the argument's namespace, so they have to stay in plivek::platform.
inline void PrintTo(const MonitorInfo& m, std::ostream* out) {
  PrintTo(m.monitor, out);
  *out << " work ";
  PrintTo(m.work, out);
}

}  // namespace plivek::platform

namespace plivek::test {

// One object answers for all three window interfaces on top of FakeDesktop, so a test sees a
// single consistent desktop: a rectangle set by move_resize is the one that rect and monitor_of
// use afterwards. Tests fill the public fields to script the answers and read them back, together
// with `actions`, to check the requests. Queries leave no entry in `actions`.
class FakeScreenDesktop : public FakeDesktop,
                          public platform::Screens,
                          public platform::WindowPlacement,
                          public platform::WindowChrome {
 public:
  // The pointer, one state per read of the button; the last state holds once the script ran out.
  struct PointerState {
    platform::Point at;
    bool down = false;
  };

  // Left empty, both monitor_of overloads answer with a default MonitorInfo.
  std::vector<platform::MonitorInfo> monitor_list;
  std::map<platform::WindowId, int> dpis;  // a window without an entry has 96
  // Starts with one default state (button up), because cursor_pos and lbutton_down index the
  // script without a bounds check. A test that replaces the script must leave at least one state
  // in it.
  std::vector<PointerState> pointer_script{{}};
  std::map<platform::WindowId, platform::Rect> rects;
  // Membership is the state: a window is shown, topmost or maximized while its id is in the set.
  // Minimized windows are in the inherited `iconic` instead.
  std::set<platform::WindowId> shown, topmost, maximized;
  std::map<platform::WindowId, std::uint32_t> exstyles;
  std::map<std::string, platform::WindowId> own_titles;
  // Holds the last lock_foreground request. bring_to_front does not consult it and succeeds either
  // way.
  bool foreground_locked = false;
  // Chrome: whether the system's loop takes over a drag, and the menu's scripted choice.
  bool system_loop_takes_over = false;
  // Windows the system's move/size loop holds. start_system_move_size adds to it and no method
  // here removes an entry, so a test ends a loop by erasing the id itself.
  std::set<platform::WindowId> in_loop;
  std::uint32_t menu_choice = 0;
  std::vector<platform::MenuItem> last_menu;
  // `actions` (of FakeDesktop) also records "move 5 10,20", "move_resize 5 10,20 300x200 [topmost]"
  // and the other requests below in call order.

  // Screens
  std::vector<platform::MonitorInfo> monitors() override { return monitor_list; }
  // The choice of monitor is left to the platform's own rule, so the fake agrees with it. A
  // negative index means no monitor was found.
  platform::MonitorInfo monitor_of(platform::Point point) override {
    int index = platform::monitor_index_for_point(monitor_list, point);
    return index >= 0 ? monitor_list[static_cast<size_t>(index)] : platform::MonitorInfo{};
  }
  // Places the window by its current rect; a window without an entry is looked up with a default
  // Rect.
  platform::MonitorInfo monitor_of(platform::WindowId window) override {
    int index = platform::monitor_index_for_rect(monitor_list, rect(window));
    return index >= 0 ? monitor_list[static_cast<size_t>(index)] : platform::MonitorInfo{};
  }
  int dpi(platform::WindowId window) override {
    auto it = dpis.find(window);
    return it != dpis.end() ? it->second : platform::BASE_DPI;
  }
  // Reading the position does not advance the script. After lbutton_down has been called, this
  // already gives the position of the following state.
  platform::Point cursor_pos() override { return pointer_script[_pointer_step].at; }
  // Returns the current state's button and then steps on, stopping at the last state. With a
  // script of down, down, up, the calls give true, true, false and then false for good, so a
  // polling drag loop comes to its end without real input.
  bool lbutton_down() override {
    bool down = pointer_script[_pointer_step].down;
    if (_pointer_step + 1 < pointer_script.size()) {
      ++_pointer_step;
    }
    return down;
  }

  // WindowPlacement
  platform::Rect rect(platform::WindowId window) override {
    auto it = rects.find(window);
    return it != rects.end() ? it->second : platform::Rect{};
  }
  void move(platform::WindowId window, int x, int y) override {
    platform::Rect& r = rects[window];
    // The right side is computed from the old width and height before the assignment, so the size
    // is kept: (10,20)-(310,220) moved to 50,60 becomes (50,60)-(350,260). A window without an
    // entry starts from a default Rect.
    r = {x, y, x + r.width(), y + r.height()};
    record("move " + std::to_string(window) + " " + point_text(x, y));
  }
  // Replaces position and size together. With on_top false an earlier topmost entry stays; only
  // set_topmost takes it away. The using declaration below keeps the base class's other
  // move_resize overloads callable, which this override would otherwise hide.
  void move_resize(platform::WindowId window, int x, int y, int w, int h, bool on_top) override {
    rects[window] = {x, y, x + w, y + h};
    if (on_top) {
      topmost.insert(window);
    }
    record("move_resize " + std::to_string(window) + " " + point_text(x, y) + " " + std::to_string(w) + "x" +
           std::to_string(h) + (on_top ? " topmost" : ""));
  }
  using platform::WindowPlacement::move_resize;
  // The part of a window that shows, relative to its top-left corner; no entry: all of it.
  std::map<platform::WindowId, platform::Rect> visible_parts;
  // An empty part means the whole window shows again, so the entry is erased, not stored as a
  // rectangle. Recorded as "visible_part 5 0,0 300x200" or "visible_part 5 all".
  void set_visible_part(platform::WindowId window, const std::optional<platform::Rect>& part) override {
    if (part) {
      visible_parts[window] = *part;
    } else {
      visible_parts.erase(window);
    }
    record("visible_part " + std::to_string(window) +
           (part ? " " + point_text(part->left, part->top) + " " + std::to_string(part->width()) + "x" +
                       std::to_string(part->height())
                 : std::string(" all")));
  }
  void set_topmost(platform::WindowId window, bool on_top) override {
    if (on_top) {
      topmost.insert(window);
    } else {
      topmost.erase(window);
    }
    // Recorded on each call, even when the window was already in the wanted state.
    record(std::string(on_top ? "topmost " : "not_topmost ") + std::to_string(window));
  }
  void show_no_activate(platform::WindowId window) override {
    shown.insert(window);
    record("show_no_activate " + std::to_string(window));
  }
  void hide(platform::WindowId window) override {
    shown.erase(window);
    record("hide " + std::to_string(window));
  }
  bool is_visible(platform::WindowId window) override { return shown.contains(window); }
  // Sets the tool-window and no-activate bits, clears the app-window bit and leaves the other
  // style bits alone. The window also becomes shown and topmost, though only the one
  // "make_tool_window" action is recorded.
  void make_tool_window(platform::WindowId window) override {
    exstyles[window] = (exstyles[window] | platform::WS_EX_TOOLWINDOW_BIT | platform::WS_EX_NOACTIVATE_BIT) &
                       ~platform::WS_EX_APPWINDOW_BIT;
    shown.insert(window);
    topmost.insert(window);
    record("make_tool_window " + std::to_string(window));
  }
  void set_noactivate(platform::WindowId window, bool enabled) override {
    std::uint32_t style = exstyles[window];
    std::uint32_t wanted = enabled ? style | platform::WS_EX_NOACTIVATE_BIT : style & ~platform::WS_EX_NOACTIVATE_BIT;
    // Only a real change is stored and recorded, so a test can tell a repeated request from a
    // first one: enabling twice leaves a single "set_noactivate 5 on".
    if (wanted != style) {
      exstyles[window] = wanted;
      record("set_noactivate " + std::to_string(window) + (enabled ? " on" : " off"));
    }
  }
  // Has an answer for any window: one without an entry gets style 0, and the lookup adds that
  // entry.
  std::optional<std::uint32_t> get_exstyle(platform::WindowId window) override { return exstyles[window]; }
  void minimize(platform::WindowId window) override {
    iconic.insert(window);
    record("minimize " + std::to_string(window));
  }
  bool toggle_maximize(platform::WindowId window) override {
    // erase returns how many ids it removed. 1 means the window was maximized and is now restored;
    // 0 means it was not, so it is inserted. The result is the new state, and the toggle is not
    // recorded.
    if (!maximized.erase(window)) {
      maximized.insert(window);
    }
    return maximized.contains(window);
  }
  bool is_maximized(platform::WindowId window) override { return maximized.contains(window); }
  platform::NativeResult lock_foreground(bool lock) override {
    foreground_locked = lock;
    return platform::NativeResult::done(1);
  }
  // Also restores a minimized window, by taking it out of `iconic`, before making it the
  // foreground window.
  bool bring_to_front(platform::WindowId window) override {
    iconic.erase(window);
    foreground = window;
    record("bring_to_front " + std::to_string(window));
    return true;
  }
  platform::WindowId find_own_window(const std::string& title) override {
    auto it = own_titles.find(title);
    // 0 stands for "no such window".
    return it != own_titles.end() ? it->second : 0;
  }

  // WindowChrome
  platform::BackdropResults apply_backdrop(platform::WindowId window, platform::Backdrop, bool dark) override {
    // Only the second result comes from another method, set_dark_mode; the rest report success
    // directly.
    return {platform::NativeResult::done(), set_dark_mode(window, dark), platform::NativeResult::done(),
            platform::NativeResult::done(), platform::NativeResult::done()};
  }
  platform::NativeResult set_dark_mode(platform::WindowId, bool) override { return platform::NativeResult::done(); }
  platform::NativeResult enable_custom_frame(platform::WindowId) override { return platform::NativeResult::done(); }
  bool in_move_size_loop(platform::WindowId window) override { return in_loop.contains(window); }
  // The request is recorded whether or not the loop takes over. With system_loop_takes_over false,
  // in_move_size_loop goes on answering as before, which lets a test drive the caller's path for a
  // drag the system did not pick up.
  void start_system_move_size(platform::WindowId window, int hit_test, platform::Point cursor) override {
    record("system_move_size " + std::to_string(window) + " " + std::to_string(hit_test) + " " +
           point_text(cursor.x, cursor.y));
    if (system_loop_takes_over) {
      in_loop.insert(window);
    }
  }
  // Returns at once with the scripted choice, without checking that it belongs to one of the
  // items. Only the latest menu is kept.
  std::uint32_t popup_menu(platform::WindowId, const std::vector<platform::MenuItem>& items, platform::Point,
                           bool) override {
    last_menu = items;
    return menu_choice;
  }

 private:
  static std::string point_text(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }
  void record(std::string action) { actions.push_back(std::move(action)); }

  // Index into pointer_script, advanced only by lbutton_down. Assigning a new script does not
  // reset it, so a script is best set before the first button read.
  size_t _pointer_step = 0;
};

}  // namespace plivek::test
