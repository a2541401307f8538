// What the Windows tray icon's hidden window answers to, for code that drives it the shell's way.
#pragma once

#include <windows.h>

#include "platform/shell/tray_icon.h"

namespace plivek::platform::win32 {

// The shell sends it with the mouse message in lParam; the icon is uID 1 of the window.
inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
inline constexpr UINT TRAY_ICON_ID = 1;

// The hidden window that owns the icon and receives its messages; null while there is no icon.
HWND tray_window(const TrayService& service);

}  // namespace plivek::platform::win32
