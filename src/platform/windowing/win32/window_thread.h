// The window procedure the launcher puts in front of the host's for its own windows: it runs
// tasks on the window's GUI thread (menus and the capture must be handled there), paints the
// background black behind a system backdrop, and keeps the custom frame invisible.
#pragma once

#include <windows.h>

#include <functional>

namespace plivek::platform::win32 {

// Runs `task` on the thread that owns `window` and waits for it; inline on that thread. A window
// of another process (or none) gets the task on the calling thread.
void run_on_window_thread(HWND window, const std::function<void()>& task);

// Turns the frame part of the window into client area, keeping the frame itself for Windows.
void subclass_custom_frame(HWND window);
// Erases the window's background in black, so that a system backdrop shows through.
void subclass_black_background(HWND window);

}  // namespace plivek::platform::win32
