#include <windows.h>
// Needs the types of windows.h.
#include <dwmapi.h>

#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"
#include "platform/windowing/win32/window_thread.h"
#include "platform/windowing/window_chrome.h"

namespace plivek::platform {

namespace {

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<intptr_t>(id)); }

// DWM attributes by number: the older SDK headers lack the newer ones.
constexpr DWORD ATTRIBUTE_NCRENDERING_POLICY = 2;
constexpr DWORD ATTRIBUTE_USE_IMMERSIVE_DARK_MODE = 20;
constexpr DWORD ATTRIBUTE_WINDOW_CORNER_PREFERENCE = 33;
constexpr DWORD ATTRIBUTE_SYSTEMBACKDROP_TYPE = 38;
constexpr int NCRENDERING_ENABLED = 2;
constexpr int CORNER_ROUND = 2;
constexpr DWORD GUI_IN_MOVE_SIZE = 2;

NativeResult from_hresult(HRESULT result) {
  return SUCCEEDED(result) ? NativeResult::done(result) : NativeResult::failed(result);
}

NativeResult dwm_int(HWND window, DWORD attribute, int value) {
  INT32 data = value;
  return from_hresult(DwmSetWindowAttribute(window, attribute, &data, sizeof data));
}

// uxtheme's menu theme switches are exported by ordinal only: 135 sets the process's preferred
// mode for menus (2 dark, 3 light), 136 makes open menus pick it up.
void set_menu_theme(bool dark) {
  HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (uxtheme == nullptr) {
    return;
  }
  using SetPreferredAppMode = int(WINAPI*)(int);
  using FlushMenuThemes = void(WINAPI*)();
  auto set_mode =
      reinterpret_cast<SetPreferredAppMode>(reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(135))));
  auto flush =
      reinterpret_cast<FlushMenuThemes>(reinterpret_cast<void*>(GetProcAddress(uxtheme, MAKEINTRESOURCEA(136))));
  if (set_mode != nullptr && flush != nullptr) {
    set_mode(dark ? 2 : 3);
    flush();
  }
  // The library stays loaded: the modes live in it.
}

class Win32WindowChrome final : public WindowChrome {
 public:
  BackdropResults apply_backdrop(WindowId id, Backdrop backdrop, bool dark) override {
    HWND window = to_hwnd(id);
    // Without a black background the page's transparent parts show grey instead of the backdrop.
    win32::subclass_black_background(window);
    InvalidateRect(window, nullptr, TRUE);
    BackdropResults out;
    MARGINS whole{-1, -1, -1, -1};
    out.extend_frame = from_hresult(DwmExtendFrameIntoClientArea(window, &whole));
    out.dark_mode = set_dark_mode(id, dark);
    out.nc_rendering = dwm_int(window, ATTRIBUTE_NCRENDERING_POLICY, NCRENDERING_ENABLED);
    out.backdrop = dwm_int(window, ATTRIBUTE_SYSTEMBACKDROP_TYPE, static_cast<int>(backdrop));
    out.round_corners = dwm_int(window, ATTRIBUTE_WINDOW_CORNER_PREFERENCE, CORNER_ROUND);
    return out;
  }

  NativeResult set_dark_mode(WindowId id, bool dark) override {
    return dwm_int(to_hwnd(id), ATTRIBUTE_USE_IMMERSIVE_DARK_MODE, dark ? 1 : 0);
  }

  NativeResult enable_custom_frame(WindowId id) override {
    HWND window = to_hwnd(id);
    win32::subclass_custom_frame(window);
    LONG style = GetWindowLongW(window, GWL_STYLE);
    SetWindowLongW(window, GWL_STYLE, style | WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
    SetWindowPos(window, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return NativeResult::done();
  }

  bool in_move_size_loop(WindowId id) override {
    DWORD thread = GetWindowThreadProcessId(to_hwnd(id), nullptr);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return thread != 0 && GetGUIThreadInfo(thread, &info) && (info.flags & GUI_IN_MOVE_SIZE) != 0;
  }

  void start_system_move_size(WindowId id, int hit_test, Point cursor) override {
    HWND window = to_hwnd(id);
    // The capture belongs to the page's thread; only that thread can give it up.
    win32::run_on_window_thread(window, [&] {
      ReleaseCapture();
      LPARAM at = static_cast<LPARAM>((static_cast<DWORD>(cursor.y & 0xFFFF) << 16) | (cursor.x & 0xFFFF));
      PostMessageW(window, WM_NCLBUTTONDOWN, static_cast<WPARAM>(hit_test), at);
    });
  }

  std::uint32_t popup_menu(WindowId id, const std::vector<MenuItem>& items, Point at, bool dark) override {
    HWND owner = to_hwnd(id);
    std::uint32_t chosen = 0;
    // A menu runs its loop on the owner's thread.
    win32::run_on_window_thread(owner, [&] {
      set_menu_theme(dark);
      win32::UniqueMenu menu(CreatePopupMenu());
      if (!menu) {
        return;
      }
      for (const MenuItem& item : items) {
        if (item.id == 0) {
          AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
        } else {
          std::wstring label = win32::widen(item.label);
          AppendMenuW(menu.get(), MF_STRING | item.flags, item.id, label.c_str());
        }
      }
      // A menu whose owner is not in the foreground does not close when the user clicks elsewhere.
      SetForegroundWindow(owner);
      chosen = static_cast<std::uint32_t>(
          TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr));
      PostMessageW(owner, WM_NULL, 0, 0);
    });
    return chosen;
  }
};

}  // namespace

std::unique_ptr<WindowChrome> make_window_chrome() { return std::make_unique<Win32WindowChrome>(); }

}  // namespace plivek::platform
