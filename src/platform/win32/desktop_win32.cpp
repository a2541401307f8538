/*
 * Lists the top-level windows and queries, shows, activates or closes single ones through the
 * Win32 API. Window handles cross the interface as integer ids, converted by to_hwnd and to_id.
 * Listing runs through a callback: EnumWindows calls collect_window, which lets add_window append
 * to a WindowList on the caller's stack. The desktop object itself holds no state.
 */
#include <windows.h>

#include <cstdint>

#include "base/callback_guard.h"
#include "platform/desktop.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

HWND to_hwnd(WindowId window) { return reinterpret_cast<HWND>(static_cast<std::intptr_t>(window)); }
WindowId to_id(HWND window) { return static_cast<WindowId>(reinterpret_cast<std::intptr_t>(window)); }

std::string window_text(HWND window) {
  int length = ::GetWindowTextLengthW(window);
  if (length <= 0) {
    return {};
  }
  // One more than the length, because GetWindowTextW writes a terminating null: a title of 5
  // characters needs room for 6.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  int copied = ::GetWindowTextW(window, text.data(), length + 1);
  // The title may change between the two calls, so the copied count decides, and a failed copy
  // leaves an empty text.
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return win32::narrow(text);
}

struct WindowList {
  std::vector<TopLevelWindow> windows;
  std::exception_ptr failure;  // what the callback threw, rethrown once EnumWindows has returned
};

void add_window(HWND window, std::vector<TopLevelWindow>& out) {
  TopLevelWindow entry;
  entry.handle = to_id(window);
  // A hidden window is still listed, but without its title, process id and tool-window flag being
  // read.
  entry.visible = ::IsWindowVisible(window) != FALSE;
  if (entry.visible) {
    // Hidden windows are dropped by every caller, so their text and owner are not worth a call.
    entry.title = window_text(window);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    entry.pid = pid;
    entry.tool_window = (static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_TOOLWINDOW) != 0;
  }
  out.push_back(std::move(entry));
}

BOOL CALLBACK collect_window(HWND window, LPARAM param) {
  auto& list = *reinterpret_cast<WindowList*>(param);
  // An exception must not unwind through EnumWindows. The guard keeps it in the list and returns
  // FALSE, which stops the enumeration.
  return guard_callback_keeping(list.failure, FALSE, [&] {
    add_window(window, list.windows);
    return TRUE;
  });
}

class Win32Desktop final : public Desktop {
 public:
  std::vector<TopLevelWindow> top_level_windows() override {
    WindowList list;
    ::EnumWindows(collect_window, reinterpret_cast<LPARAM>(&list));
    if (list.failure) {
      std::rethrow_exception(list.failure);
    }
    // The move is needed to avoid a copy: a member of a local is not moved implicitly on return.
    return std::move(list.windows);
  }

  WindowId foreground_window() override { return to_id(::GetForegroundWindow()); }

  // GA_ROOT follows the chain of parents but not of owners, so an owned dialog is its own root.
  WindowId root_window(WindowId window) override { return to_id(::GetAncestor(to_hwnd(window), GA_ROOT)); }

  std::uint32_t window_process_id(WindowId window) override {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(to_hwnd(window), &pid);
    return pid;
  }

  bool is_iconic(WindowId window) override { return ::IsIconic(to_hwnd(window)) != FALSE; }

  void show_window(WindowId window, ShowCommand command) override {
    int how = SW_SHOW;
    if (command == ShowCommand::restore) {
      how = SW_RESTORE;
    } else if (command == ShowCommand::minimize) {
      how = SW_MINIMIZE;
    }
    ::ShowWindow(to_hwnd(window), how);
  }

  void set_foreground_window(WindowId window) override { ::SetForegroundWindow(to_hwnd(window)); }

  // Posted, not sent: a program that hangs must not hang the launcher.
  void request_close(WindowId window) override { ::PostMessageW(to_hwnd(window), WM_CLOSE, 0, 0); }
};

}  // namespace

std::unique_ptr<Desktop> make_desktop() { return std::make_unique<Win32Desktop>(); }

}  // namespace plivek::platform
