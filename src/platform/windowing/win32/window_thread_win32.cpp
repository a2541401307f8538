/*
 * Replaces the window procedure of this process's windows with one that can run a task on the
 * window's own thread, give the frame's area to the content and paint the background black. The
 * first request for a window saves its old procedure in a shared map and installs the new one;
 * later requests only change that entry. Messages look up their entry by handle, and those not
 * handled here go on to the saved procedure.
 */
#include "base/callback_guard.h"
#include "platform/windowing/win32/window_thread.h"

#include <map>
#include <mutex>

namespace plivek::platform::win32 {

namespace {

// Per subclassed window: the procedure it had before and what ours adds. Entries stay for the
// life of the process: the window may still send messages through the previous procedure.
struct Subclass {
  WNDPROC previous = nullptr;
  bool custom_frame = false;
  bool black_background = false;
};

std::mutex g_lock;
std::map<HWND, Subclass> g_subclasses;

UINT run_message() {
  static const UINT message = RegisterWindowMessageW(L"PlivekRunOnWindowThread");
  return message;
}

using DpiForWindow = UINT(WINAPI*)(HWND);
using MetricsForDpi = int(WINAPI*)(int, UINT);

// A maximised window is larger than the work area by its frame; its content is inset by that
// much so none of it is cut off.
void inset_maximized(HWND window, RECT& rect) {
  static const auto dpi_for_window = reinterpret_cast<DpiForWindow>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  static const auto metrics_for_dpi = reinterpret_cast<MetricsForDpi>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  UINT dpi = dpi_for_window != nullptr ? dpi_for_window(window) : 96;
  auto metric = [&](int index) {
    return metrics_for_dpi != nullptr ? metrics_for_dpi(index, dpi) : GetSystemMetrics(index);
  };
  int pad = metric(SM_CXPADDEDBORDER);
  int fx = metric(SM_CXFRAME) + pad;
  int fy = metric(SM_CYFRAME) + pad;
  // With a frame of 4 and a padding of 4, a rectangle from -8 to 1928 shrinks to 0 to 1920.
  rect.left += fx;
  rect.right -= fx;
  rect.top += fy;
  rect.bottom -= fy;
}

LRESULT subclass_dispatch(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  Subclass entry;
  {
    std::lock_guard guard(g_lock);
    auto it = g_subclasses.find(window);
    if (it == g_subclasses.end()) {
      return DefWindowProcW(window, message, wparam, lparam);
    }
    // Copied so that the lock is free before the task or the saved procedure runs: either may send
    // this window another message, and the mutex is not recursive.
    entry = it->second;
  }
  if (message == run_message() && lparam != 0) {
    (*reinterpret_cast<const std::function<void()>*>(lparam))();
    return 0;
  }
  // Answering 0 with the proposed window rectangle left as it is makes all of it client area.
  if (entry.custom_frame && message == WM_NCCALCSIZE && wparam != 0) {
    if (IsZoomed(window)) {
      inset_maximized(window, reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam)->rgrc[0]);
    }
    return 0;
  }
  if (entry.black_background && message == WM_ERASEBKGND) {
    RECT area;
    GetClientRect(window, &area);
    FillRect(reinterpret_cast<HDC>(wparam), &area, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return 1;
  }
  return CallWindowProcW(entry.previous, window, message, wparam, lparam);
}

LRESULT CALLBACK subclass_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return guard_callback("a window procedure", LRESULT{0},
                        [&] { return subclass_dispatch(window, message, wparam, lparam); });
}

bool ours(HWND window) {
  DWORD pid = 0;
  return window != nullptr && GetWindowThreadProcessId(window, &pid) != 0 && pid == GetCurrentProcessId();
}

template <class Change>
void subclass(HWND window, Change change) {
  if (!ours(window)) {
    return;
  }
  std::lock_guard guard(g_lock);
  auto it = g_subclasses.find(window);
  // The procedure is read only while there is no entry: later it may be subclass_proc itself,
  // which, saved as the previous one, would call itself without end.
  if (it == g_subclasses.end()) {
    Subclass entry;
    entry.previous = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
    it = g_subclasses.emplace(window, entry).first;
    change(it->second);
    // Installed last and under the lock, so that the first message to arrive here finds a finished
    // entry.
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclass_proc));
    return;
  }
  change(it->second);
}

}  // namespace

void run_on_window_thread(HWND window, const std::function<void()>& task) {
  DWORD thread = ours(window) ? GetWindowThreadProcessId(window, nullptr) : 0;
  if (thread == 0 || thread == GetCurrentThreadId()) {
    task();
    return;
  }
  subclass(window, [](Subclass&) {});
  // Returns only after the window's thread has handled the message, so the pointer to the caller's
  // task stays valid while it runs.
  SendMessageW(window, run_message(), 0, reinterpret_cast<LPARAM>(&task));
}

void subclass_custom_frame(HWND window) {
  subclass(window, [](Subclass& entry) { entry.custom_frame = true; });
}

void subclass_black_background(HWND window) {
  subclass(window, [](Subclass& entry) { entry.black_background = true; });
}

}  // namespace plivek::platform::win32
