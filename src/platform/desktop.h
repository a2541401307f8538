// Top-level windows of the desktop and the primitives of the window actions.
//
// A window is named by its handle as an integer (the HWND's value on Windows, the X window id on
// Linux); a handle that no longer names a window is harmless everywhere: queries answer 0 or false
// and actions do nothing. Implementations keep no state between calls; any thread may call them.
// On Linux, without a reachable X display there are no windows and every action does nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plivek::platform {

using WindowId = std::int64_t;

struct TopLevelWindow {
  WindowId handle = 0;
  // Shown on the desktop; a minimised window still counts as visible.
  bool visible = false;
  // The window text in UTF-8, empty when it has none.
  std::string title;
  // Owning process, 0 when unknown.
  std::uint32_t pid = 0;
  // Palettes, docks and toolbars that the taskbar does not list.
  bool tool_window = false;

  bool operator==(const TopLevelWindow&) const = default;
};

enum class ShowCommand { show, restore, minimize };

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Every top-level window, top of the Z order first. For a window that is not visible only
  // `handle` and `visible` are filled in: nothing that lists windows wants a hidden one.
  virtual std::vector<TopLevelWindow> top_level_windows() = 0;

  // The window that has the user's input, 0 when none.
  virtual WindowId foreground_window() = 0;
  // The top-level window that contains `window` (itself when it is top-level), 0 when it is gone.
  virtual WindowId root_window(WindowId window) = 0;
  // The process that owns the window, 0 when unknown or gone.
  virtual std::uint32_t window_process_id(WindowId window) = 0;
  virtual bool is_iconic(WindowId window) = 0;

  // Requests only: none of these waits for the window or reports whether it obeyed.
  virtual void show_window(WindowId window, ShowCommand command) = 0;
  virtual void set_foreground_window(WindowId window) = 0;
  // Asks the window to close, as its own close button would.
  virtual void request_close(WindowId window) = 0;
};

// EnumWindows and user32 on Windows; the X server through EWMH on Linux.
std::unique_ptr<Desktop> make_desktop();

}  // namespace plivek::platform
