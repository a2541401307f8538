/*
 * Answers each question by asking user32 afresh; the only thing kept between calls is the
 * looked-up address of the DPI function. Listing monitors goes through a C callback, which fills a
 * list on the caller's stack and carries any exception back past the system's frames.
 */
#include <windows.h>

#include "base/callback_guard.h"
#include "platform/windowing/screens.h"

namespace plivek::platform {

namespace {

HWND to_hwnd(WindowId id) { return reinterpret_cast<HWND>(static_cast<intptr_t>(id)); }
Rect to_rect(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// A null handle or a failed query gives a default MonitorInfo, not an error.
MonitorInfo info_of(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) {
    return {};
  }
  return {to_rect(info.rcMonitor), to_rect(info.rcWork)};
}

struct MonitorList {
  std::vector<MonitorInfo> monitors;
  std::exception_ptr failure;  // rethrown once EnumDisplayMonitors has returned
};

// Puts the primary monitor in front and keeps the others in the order they came: A, B (primary), C
// becomes B, A, C. A monitor that cannot be read is left out.
void add_monitor(HMONITOR monitor, std::vector<MonitorInfo>& out) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (GetMonitorInfoW(monitor, &info)) {
    MonitorInfo entry{to_rect(info.rcMonitor), to_rect(info.rcWork)};
    if ((info.dwFlags & MONITORINFOF_PRIMARY) != 0) {
      out.insert(out.begin(), entry);
    } else {
      out.push_back(entry);
    }
  }
}

// Returning TRUE goes on to the next monitor; an exception is stored and FALSE ends the
// enumeration.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto& list = *reinterpret_cast<MonitorList*>(data);
  return guard_callback_keeping(list.failure, FALSE, [&] {
    add_monitor(monitor, list.monitors);
    return TRUE;
  });
}

class Win32Screens final : public Screens {
 public:
  std::vector<MonitorInfo> monitors() override {
    MonitorList list;
    // The callback runs before this call returns, so a pointer to the local list is enough.
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&list));
    if (list.failure) {
      std::rethrow_exception(list.failure);
    }
    return std::move(list.monitors);
  }
  MonitorInfo monitor_of(Point point) override {
    return info_of(MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONEAREST));
  }
  MonitorInfo monitor_of(WindowId window) override {
    return info_of(MonitorFromWindow(to_hwnd(window), MONITOR_DEFAULTTONEAREST));
  }
  int dpi(WindowId window) override {
    // Windows 10 before 1607 has no per-window DPI; its windows count as 96.
    using DpiForWindow = UINT(WINAPI*)(HWND);
    static const auto dpi_for_window = reinterpret_cast<DpiForWindow>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    // 0 makes scale() fall back to 1.0, while a DPI of 144 gives 1.5.
    return dpi_for_window != nullptr ? static_cast<int>(dpi_for_window(to_hwnd(window))) : 0;
  }
  Point cursor_pos() override {
    POINT point{};
    GetCursorPos(&point);
    return {point.x, point.y};
  }
  // The high bit means down at this moment; the low bit, about earlier presses, is masked off.
  bool lbutton_down() override { return (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0; }
};

}  // namespace

std::unique_ptr<Screens> make_screens() { return std::make_unique<Win32Screens>(); }

}  // namespace plivek::platform
