// The notification-area icon through Shell_NotifyIconW. A hidden window on a thread of its own, with
// its own message loop, owns the icon: it receives the icon's callback messages and the shell's
// "TaskbarCreated" broadcast (which message-only windows do not get), and shows the menu, whose modal
// loop then runs there and never on the window host's GUI thread.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "base/callback_guard.h"
#include "platform/shell/tray_icon.h"
#include "platform/shell/win32/tray_window.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

// Both requests travel as window messages sent with SendMessageW, so the work runs on the icon's
// own thread while the caller waits for the result.
constexpr UINT ADD_MESSAGE = WM_APP + 2;
constexpr UINT REMOVE_MESSAGE = WM_APP + 3;
constexpr const wchar_t* WINDOW_CLASS = L"PlivekTrayWindow";

// Looks up an export that has a number but no name; MAKEINTRESOURCEA packs that number into the
// name argument. The module handle is not freed, because the returned pointer is kept and must
// stay callable. Null means the module or the ordinal is absent.
template <typename Function>
Function system_function(const wchar_t* module, int ordinal) {
  // Searches the system folder only, so a DLL of the same name beside the program is not picked
  // up.
  HMODULE handle = ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (handle == nullptr) {
    return nullptr;
  }
  FARPROC proc = ::GetProcAddress(handle, MAKEINTRESOURCEA(ordinal));
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// RtlGetVersion reports the real version, whereas GetVersionEx depends on the program's manifest.
// The result is 0 when the query fails or Windows is older than 10, which the caller's minimum
// build check treats as too old.
DWORD windows_build() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto get_version =
      ntdll == nullptr
          ? nullptr
          : reinterpret_cast<RtlGetVersion>(reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (get_version == nullptr || get_version(&info) != 0) {
    return 0;
  }
  return info.dwMajorVersion >= 10 ? info.dwBuildNumber : 0;
}

// Popup menus follow the app-wide theme mode that uxtheme keeps; it has no documented name, only
// ordinals, stable since Windows 10 1903 (build 18362). Older systems keep the light menu.
void set_menu_theme(HWND window, bool dark) {
  static const DWORD build = windows_build();
  if (build < 18362) {
    return;
  }
  using SetPreferredAppMode = int(WINAPI*)(int);
  using AllowDarkModeForWindow = bool(WINAPI*)(HWND, bool);
  using FlushMenuThemes = void(WINAPI*)();
  static const auto allow_window = system_function<AllowDarkModeForWindow>(L"uxtheme.dll", 133);
  static const auto set_mode = system_function<SetPreferredAppMode>(L"uxtheme.dll", 135);
  static const auto flush = system_function<FlushMenuThemes>(L"uxtheme.dll", 136);
  // All three functions or none: with one missing, the menu keeps its default look.
  if (allow_window == nullptr || set_mode == nullptr || flush == nullptr) {
    return;
  }
  constexpr int FORCE_DARK = 2;
  constexpr int FORCE_LIGHT = 3;
  allow_window(window, dark);
  set_mode(dark ? FORCE_DARK : FORCE_LIGHT);
  flush();
}

class Win32Tray : public TrayService {
 public:
  ~Win32Tray() override { remove(); }

  bool add(const TraySpec& spec, TrayEvents& events) override {
    std::lock_guard lock(_lock);
    if (_window == nullptr && !start_thread()) {
      return false;
    }
    // The send returns only after add_icon has run, so a pointer to the caller's spec is enough;
    // add_icon copies it. The events object is kept by address and must live until remove.
    return ::SendMessageW(_window, ADD_MESSAGE, reinterpret_cast<WPARAM>(&events), reinterpret_cast<LPARAM>(&spec)) !=
           0;
  }

  void remove() override {
    std::lock_guard lock(_lock);
    if (_window == nullptr) {
      return;
    }
    // A thread cannot join itself, so a call from an event tears the window down directly and
    // detaches. DestroyWindow delivers its messages before it returns, so the loop that is left no
    // longer reaches this object.
    if (::GetCurrentThreadId() == _thread_id) {
      // Called from one of the icon's own events: the loop ends once this message returns.
      remove_icon();
      ::DestroyWindow(_window);
      _thread.detach();
    } else {
      ::SendMessageW(_window, REMOVE_MESSAGE, 0, 0);
      _thread.join();
    }
    // A null window makes a second remove do nothing and lets a later add start a new thread.
    _window = nullptr;
  }

  bool visible() const override { return _visible.load(); }

  HWND window() const { return _window; }

 private:
  bool start_thread() {
    static std::once_flag registered;
    // A window class is registered once per process, and all instances share it.
    std::call_once(registered, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Win32Tray::window_proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = WINDOW_CLASS;
      ::RegisterClassExW(&wc);
    });
    std::promise<HWND> created;
    auto window = created.get_future();
    _thread = std::thread([this, &created] {
      HWND hwnd = ::CreateWindowExW(0, WINDOW_CLASS, L"Plivek Tray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), this);
      // Set before the promise is fulfilled, so the thread id is already valid when start_thread
      // returns and remove compares against it.
      _thread_id = ::GetCurrentThreadId();
      created.set_value(hwnd);
      if (hwnd == nullptr) {
        return;
      }
      MSG msg;
      // Stops at WM_QUIT, which gives 0, and also on an error, which gives -1.
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    });
    _window = window.get();
    if (_window == nullptr) {
      // The thread has already given up; joining it leaves _thread empty so that a later add can
      // assign a new one.
      _thread.join();
      return false;
    }
    return true;
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    return guard_callback("the tray window's procedure", LRESULT{0},
                          [&] { return dispatch(hwnd, message, wparam, lparam); });
  }

  static LRESULT dispatch(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE has stored the object, and they get default
    // handling.
    if (self == nullptr) {
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    static const UINT taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    switch (message) {
      case ADD_MESSAGE:
        return self->add_icon(hwnd, *reinterpret_cast<const TraySpec*>(lparam), *reinterpret_cast<TrayEvents*>(wparam));
      case REMOVE_MESSAGE:
        self->remove_icon();
        ::DestroyWindow(hwnd);
        return 0;
      case win32::TRAY_CALLBACK_MESSAGE:
        self->on_callback(LOWORD(lparam));
        return 0;
      case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
      default:
        // The number is known only at run time, so it cannot be a case label. It is 0 if
        // registration failed, and WM_NULL, which show_menu posts, is also 0; without the check
        // for 0 that message would re-add the icon.
        if (message == taskbar_created && taskbar_created != 0 && self->_events != nullptr) {
          // The shell restarted and forgot every icon.
          self->notify(NIM_ADD);
          return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
  }

  bool add_icon(HWND hwnd, const TraySpec& spec, TrayEvents& events) {
    // A second add changes nothing and ignores its spec: it reports whether the icon is showing
    // now.
    if (_events != nullptr) {
      return _visible;
    }
    _hwnd = hwnd;
    _spec = spec;
    // Stored even if the icon cannot be shown below, so that a later TaskbarCreated broadcast can
    // still add it.
    _events = &events;
    _own_icon.reset(static_cast<HICON>(::LoadImageW(nullptr, spec.icon_path.wstring().c_str(), IMAGE_ICON,
                                                    ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                    LR_LOADFROMFILE)));
    // The stock icon is shared, never destroyed.
    _icon = _own_icon ? _own_icon.get() : ::LoadIconW(nullptr, IDI_APPLICATION);
    return notify(NIM_ADD);
  }

  void remove_icon() {
    if (_events == nullptr) {
      return;
    }
    // The shell finds the icon by window and id, so this must come before the window is destroyed.
    notify(NIM_DELETE);
    _visible = false;
    _events = nullptr;
    _icon = nullptr;
    _own_icon.reset();
  }

  bool notify(DWORD action) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = _hwnd;
    data.uID = win32::TRAY_ICON_ID;
    if (action != NIM_DELETE) {
      data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
      data.uCallbackMessage = win32::TRAY_CALLBACK_MESSAGE;
      data.hIcon = _icon;
      // Leaves room for the terminator: szTip holds 128 characters, so a tooltip of 200 is cut to
      // 127. The copy writes no terminator; the zeroed structure supplies it.
      std::wstring tip = win32::widen(_spec.tooltip).substr(0, std::size(data.szTip) - 1);
      tip.copy(data.szTip, tip.size());
    }
    const bool done = ::Shell_NotifyIconW(action, &data) != FALSE;
    if (action == NIM_ADD) {
      _visible = done;
    }
    return done;
  }

  void on_callback(UINT mouse_message) {
    // A click already queued when the icon was removed is dropped here.
    if (_events == nullptr) {
      return;
    }
    if (mouse_message == WM_LBUTTONUP) {
      _events->on_activate();
    } else if (mouse_message == WM_RBUTTONUP) {
      show_menu();
    }
  }

  void show_menu() {
    win32::UniqueMenu menu(::CreatePopupMenu());
    if (!menu) {
      return;
    }
    for (const auto& item : _spec.menu) {
      if (item.id == 0) {
        ::AppendMenuW(menu.get(), MF_SEPARATOR, 0, nullptr);
      } else {
        ::AppendMenuW(menu.get(), MF_STRING, static_cast<UINT_PTR>(item.id), win32::widen(item.text).c_str());
      }
    }
    set_menu_theme(_hwnd, _events->menu_dark());
    POINT at{};
    ::GetCursorPos(&at);
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(_hwnd);
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu was dismissed, and
    // TPM_NONOTIFY keeps the window from getting a command message as well.
    const int chosen = static_cast<int>(
        ::TrackPopupMenuEx(menu.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, at.x, at.y, _hwnd, nullptr));
    ::PostMessageW(_hwnd, WM_NULL, 0, 0);
    menu.reset();
    // The menu's modal loop dispatches other messages, so a remove from another thread may have
    // run meanwhile and cleared _events. The handler may itself call remove, so no member is
    // touched after it.
    if (_events != nullptr) {
      _events->on_menu_choice(chosen);
    }
  }

  std::mutex _lock;  // orders add and remove
  std::thread _thread;
  DWORD _thread_id = 0;
  HWND _window = nullptr;
  // Below: the window's thread only.
  HWND _hwnd = nullptr;
  TraySpec _spec;
  TrayEvents* _events = nullptr;
  HICON _icon = nullptr;  // _own_icon's, or the stock one
  win32::UniqueIcon _own_icon;
  // Written on the window's thread but read by visible from any thread, hence atomic.
  std::atomic<bool> _visible{false};
};

}  // namespace

std::unique_ptr<TrayService> make_tray_service() { return std::make_unique<Win32Tray>(); }

namespace win32 {

// Null for another kind of service, and also while no window exists, before the first add or after
// remove.
HWND tray_window(const TrayService& service) {
  const auto* tray = dynamic_cast<const Win32Tray*>(&service);
  return tray != nullptr ? tray->window() : nullptr;
}

}  // namespace win32

}  // namespace plivek::platform
