// Geometry, stacking, visibility and focus of existing windows, named by their native handle
// (the HWND on Windows, the X window id on Linux). The windows themselves are created by the
// web-view host; the dock is created as a dock-type window and the preview as a popup that the
// window manager does not manage, because X window managers pull every other managed type back
// into the screen, and the dock and the preview must park far off it.
//
// Sizes are physical pixels. Requests do not wait for the window manager unless a call says so;
// a handle that names no window is harmless. Any thread may call; on Linux the launcher's own
// windows are changed through GTK on its GUI thread (its size hints refuse a bare resize), and
// the call waits until that thread ran it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop.h"
#include "platform/windowing/geometry.h"
#include "platform/windowing/native_result.h"

namespace plivek::platform {

// Extended style bits, as Windows defines them (they only exist there).
constexpr std::uint32_t WS_EX_TOOLWINDOW_BIT = 0x00000080;
constexpr std::uint32_t WS_EX_APPWINDOW_BIT = 0x00040000;
constexpr std::uint32_t WS_EX_NOACTIVATE_BIT = 0x08000000;

class WindowPlacement {
 public:
  virtual ~WindowPlacement() = default;

  // The outer rectangle, frame included; all zeros when the window is gone.
  virtual Rect rect(WindowId window) = 0;
  // Moves without resizing, without a change of stacking and without activating.
  virtual void move(WindowId window, int x, int y) = 0;
  // Moves and resizes without activating; topmost also puts the window above all others that
  // are not topmost, otherwise the stacking stays as it is.
  virtual void move_resize(WindowId window, int x, int y, int width, int height, bool topmost) = 0;
  void move_resize(WindowId window, int x, int y, int width, int height) {
    move_resize(window, x, y, width, height, false);
  }
  // Shows only this part of the window (relative to its top-left corner; clicks outside it go to
  // what lies below), or all of it again for nothing.
  virtual void set_visible_part(WindowId window, const std::optional<Rect>& part) = 0;
  // Keeps the window above the others (or lets it go) without moving or activating it.
  virtual void set_topmost(WindowId window, bool topmost) = 0;
  // Shows the window without taking the focus from the window that has it.
  virtual void show_no_activate(WindowId window) = 0;
  virtual void hide(WindowId window) = 0;
  virtual bool is_visible(WindowId window) = 0;
  // A popup without a taskbar button, kept above the others, that clicks do not activate; shown.
  virtual void make_tool_window(WindowId window) = 0;
  // Whether clicks may activate the window; changes nothing when it already is as asked.
  virtual void set_noactivate(WindowId window, bool enabled) = 0;
  // Windows' extended style (the WS_EX_ bits); nothing on systems that have no such style.
  virtual std::optional<std::uint32_t> get_exstyle(WindowId window) = 0;
  virtual void minimize(WindowId window) = 0;
  // Restores a maximised window or maximises another; gives whether it is maximised afterwards.
  virtual bool toggle_maximize(WindowId window) = 0;
  virtual bool is_maximized(WindowId window) = 0;
  // While locked, no process may take the foreground by itself (Windows); the result says
  // whether the lock changed, or that the system has no such lock.
  virtual NativeResult lock_foreground(bool lock) = 0;
  // Restores and focuses a window in answer to a user's action; gives whether it became the
  // foreground window.
  virtual bool bring_to_front(WindowId window) = 0;
  // The first top-level window of this process whose title is exactly `title`; 0 when none.
  virtual WindowId find_own_window(const std::string& title) = 0;
};

std::unique_ptr<WindowPlacement> make_window_placement();

}  // namespace plivek::platform
