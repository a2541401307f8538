// What a window frame gives the launcher's frameless windows: the system backdrop, dark or
// light chrome, the move and size loops of the system, and native popup menus.
//
// Windows: DWM attributes, a subclassed window procedure that makes the whole window client area
// while keeping a real, invisible frame, and TrackPopupMenuEx. Linux: the frame is the window
// manager's business, so the backdrop and the custom frame answer "not supported"; dark mode is
// the GTK theme variant property that window managers read, moves and resizes go to the window
// manager's own loop, and menus are GTK menus.
//
// Menus run on the GUI thread of the owner window, and the caller waits until the menu closed;
// called on that thread they run inline. Everything else runs on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/windowing/geometry.h"
#include "platform/windowing/native_result.h"

namespace plivek::platform {

// System backdrop kinds, with the values of DWMWA_SYSTEMBACKDROP_TYPE.
enum class Backdrop : int { mica = 2, acrylic = 3 };

// One result per step of apply_backdrop, in the order they run.
struct BackdropResults {
  NativeResult extend_frame;
  NativeResult dark_mode;
  NativeResult nc_rendering;
  NativeResult backdrop;
  NativeResult round_corners;
};

// Hit-test codes of the frame parts that a drag may start from (Windows' HT values).
constexpr int HIT_CAPTION = 2;
constexpr int HIT_LEFT = 10;
constexpr int HIT_RIGHT = 11;
constexpr int HIT_TOP = 12;
constexpr int HIT_TOPLEFT = 13;
constexpr int HIT_TOPRIGHT = 14;
constexpr int HIT_BOTTOM = 15;
constexpr int HIT_BOTTOMLEFT = 16;
constexpr int HIT_BOTTOMRIGHT = 17;

// Menu item flags (Windows' MF_ values); id 0 is a separator.
constexpr std::uint32_t MENU_GRAYED = 0x1;
constexpr std::uint32_t MENU_CHECKED = 0x8;

struct MenuItem {
  std::uint32_t id = 0;
  std::string label;
  std::uint32_t flags = 0;
};

class WindowChrome {
 public:
  virtual ~WindowChrome() = default;

  // Frame over the whole window, dark or light chrome, the backdrop kind and round corners.
  // A step that fails does not stop the later ones.
  virtual BackdropResults apply_backdrop(WindowId window, Backdrop backdrop, bool dark) = 0;
  virtual NativeResult set_dark_mode(WindowId window, bool dark) = 0;
  // A resizable frame that stays invisible: snapping, the minimise and maximise animations and
  // maximising to the work area still work.
  virtual NativeResult enable_custom_frame(WindowId window) = 0;
  // The system's own move or size loop runs for the window now.
  virtual bool in_move_size_loop(WindowId window) = 0;
  // Hands a held left button to the system's move loop (HIT_CAPTION) or size loop (an edge), as
  // a press on that part of a real frame would. The caller watches in_move_size_loop.
  virtual void start_system_move_size(WindowId window, int hit_test, Point cursor) = 0;
  // A native popup menu owned by the window with its top-left corner at the point; dark unless
  // asked for light. Gives the chosen item's id, 0 when the menu was dismissed.
  virtual std::uint32_t popup_menu(WindowId owner, const std::vector<MenuItem>& items, Point at, bool dark) = 0;
};

std::unique_ptr<WindowChrome> make_window_chrome();

}  // namespace plivek::platform
