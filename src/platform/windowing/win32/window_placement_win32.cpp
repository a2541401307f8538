/*
 * Moves, shows, restyles and finds windows by direct user32 calls on the handle inside a WindowId,
 * keeping no state of its own. Most changes pass SWP_NOACTIVATE or a matching show command, so the
 * user's focus stays where it is; bring_to_front is the deliberate exception. The title search
 * runs through a callback that shares a TitleSearch with its caller.
 */
#include <windows.h>

#include "base/callback_guard.h"
#include "platform/win32/wide.h"
#include "platform/windowing/window_placement.h"

namespace plivek::platform {

namespace {

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<intptr_t>(id)); }

DWORD exstyle_of(HWND window) { return static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)); }

// Writes the style only when the bit really changes, and leaves the other extended styles as they
// were.
void write_noactivate(HWND window, bool enabled) {
  DWORD current = exstyle_of(window);
  DWORD wanted = enabled ? current | WS_EX_NOACTIVATE : current & ~static_cast<DWORD>(WS_EX_NOACTIVATE);
  if (wanted != current) {
    SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(wanted));
  }
}

struct TitleSearch {
  DWORD pid;
  const std::wstring* title;
  HWND found;
  std::exception_ptr failure;  // rethrown once EnumWindows has returned
};

// TRUE continues the enumeration and FALSE stops it at the first match. The process is compared
// first, so titles of other programs' windows are never read.
BOOL matches_title(HWND window, TitleSearch& search) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != search.pid) {
    return TRUE;
  }
  int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(window, text.data(), length + 1);
  // The reported length can exceed what is copied, so the text is cut to the copied count. Without
  // this the spare terminator would stay in the string and no title would compare equal.
  text.resize(static_cast<size_t>(got > 0 ? got : 0));
  if (text == *search.title) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK match_title(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<TitleSearch*>(data);
  return guard_callback_keeping(search.failure, FALSE, [&] { return matches_title(window, search); });
}

class Win32WindowPlacement final : public WindowPlacement {
 public:
  // Stays all zeros when the window cannot be read.
  Rect rect(WindowId id) override {
    RECT r{};
    GetWindowRect(to_hwnd(id), &r);
    return {r.left, r.top, r.right, r.bottom};
  }

  void move(WindowId id, int x, int y) override {
    SetWindowPos(to_hwnd(id), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void move_resize(WindowId id, int x, int y, int width, int height, bool topmost) override {
    if (topmost) {
      SetWindowPos(to_hwnd(id), HWND_TOPMOST, x, y, width, height, SWP_NOACTIVATE);
    } else {
      // Without topmost the stacking order is left alone, so this does not take a window out of
      // the topmost band; set_topmost(false) does.
      SetWindowPos(to_hwnd(id), nullptr, x, y, width, height, SWP_NOACTIVATE | SWP_NOZORDER);
    }
  }

  void set_visible_part(WindowId id, const std::optional<Rect>& part) override {
    // The system owns the region once it is set, and frees it with the next one.
    HRGN region = part ? CreateRectRgn(part->left, part->top, part->right, part->bottom) : nullptr;
    // Ownership passes to the system only on success, so a refused region is still ours to delete.
    // A null region removes the clipping and shows the whole window.
    if (SetWindowRgn(to_hwnd(id), region, TRUE) == 0 && region != nullptr) {
      DeleteObject(region);
    }
  }

  void set_topmost(WindowId id, bool topmost) override {
    SetWindowPos(to_hwnd(id), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }

  void show_no_activate(WindowId id) override { ShowWindow(to_hwnd(id), SW_SHOWNOACTIVATE); }
  void hide(WindowId id) override { ShowWindow(to_hwnd(id), SW_HIDE); }
  bool is_visible(WindowId id) override { return IsWindowVisible(to_hwnd(id)) != FALSE; }

  void make_tool_window(WindowId id) override {
    HWND window = to_hwnd(id);
    // Built from the current style before hiding. The app-window bit has to go because it would
    // force a taskbar button.
    DWORD style = (exstyle_of(window) | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE) & ~static_cast<DWORD>(WS_EX_APPWINDOW);
    // The taskbar reads the style when a window is shown, so the change happens while hidden.
    ShowWindow(window, SW_HIDE);
    SetWindowLongW(window, GWL_EXSTYLE, static_cast<LONG>(style));
    ShowWindow(window, SW_SHOWNOACTIVATE);
    // SWP_FRAMECHANGED makes Windows apply the new style to the frame; the same call puts the
    // window among the topmost ones.
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

  void set_noactivate(WindowId id, bool enabled) override { write_noactivate(to_hwnd(id), enabled); }

  std::optional<std::uint32_t> get_exstyle(WindowId id) override { return exstyle_of(to_hwnd(id)); }

  void minimize(WindowId id) override { ShowWindow(to_hwnd(id), SW_MINIMIZE); }

  bool toggle_maximize(WindowId id) override {
    HWND window = to_hwnd(id);
    ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_MAXIMIZE);
    // Asked again after the change, so the answer is the state reached, not the one requested.
    return IsZoomed(window) != FALSE;
  }

  bool is_maximized(WindowId id) override { return IsZoomed(to_hwnd(id)) != FALSE; }

  NativeResult lock_foreground(bool lock) override {
    if (LockSetForegroundWindow(lock ? LSFW_LOCK : LSFW_UNLOCK)) {
      return NativeResult::done();
    }
    return NativeResult::failed(static_cast<std::int64_t>(GetLastError()));
  }

  // Clears the no-activate style for good, restores a minimised window, then tries the plain
  // request before borrowing the foreground thread's input.
  bool bring_to_front(WindowId id) override {
    HWND window = to_hwnd(id);
    write_noactivate(window, false);
    if (IsIconic(window)) {
      ShowWindow(window, SW_RESTORE);
    }
    if (SetForegroundWindow(window)) {
      return true;
    }
    // Windows lets the thread that has the foreground hand it on; attached to its input, so do we.
    HWND foreground = GetForegroundWindow();
    DWORD foreground_thread = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
    DWORD own_thread = GetCurrentThreadId();
    // Remembers whether the attachment was made, since only then must it be undone. There is
    // nothing to attach to when no window has the foreground or this thread already owns it.
    bool attached = foreground_thread != 0 && foreground_thread != own_thread &&
                    AttachThreadInput(own_thread, foreground_thread, TRUE) != FALSE;
    BringWindowToTop(window);
    bool done = SetForegroundWindow(window) != FALSE;
    if (attached) {
      // Left attached, the two threads would go on sharing focus and input state.
      AttachThreadInput(own_thread, foreground_thread, FALSE);
    }
    return done;
  }

  WindowId find_own_window(const std::string& title) override {
    std::wstring wide = win32::widen(title);
    TitleSearch search{GetCurrentProcessId(), &wide, nullptr, nullptr};
    // The result is not used, because a match also ends the enumeration with FALSE; the outcome is
    // read from the search. No match leaves a null handle, returned as 0.
    EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
    if (search.failure) {
      std::rethrow_exception(search.failure);
    }
    return static_cast<WindowId>(reinterpret_cast<intptr_t>(search.found));
  }
};

}  // namespace

std::unique_ptr<WindowPlacement> make_window_placement() { return std::make_unique<Win32WindowPlacement>(); }

}  // namespace plivek::platform
