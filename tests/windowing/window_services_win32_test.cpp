// The Windows window services against the real user32 and dwmapi (under Wine in CI), with
// windows of this test program made on its GUI thread: a normal window for the main window, and
// popups for the dock and the preview.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fakes/fake_windowing.h"
#include "launcher/window_drag.h"
#include "platform/windowing/process_setup.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/win32/window_thread.h"
#include "platform/windowing/window_chrome.h"
#include "platform/windowing/window_placement.h"
#include "support/eventually.h"

HWND test_gui_window();

namespace plivek::platform {
namespace {

using namespace std::chrono_literals;

using test::eventually;

WindowId id_of(HWND window) { return static_cast<WindowId>(reinterpret_cast<intptr_t>(window)); }
HWND hwnd_of(WindowId id) { return reinterpret_cast<HWND>(static_cast<intptr_t>(id)); }

void on_gui(const std::function<void()>& task) { win32::run_on_window_thread(test_gui_window(), task); }

// Writes of the extended style that reached the test windows.
std::atomic<int> g_exstyle_writes{0};

LRESULT CALLBACK test_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_STYLECHANGED && wparam == static_cast<WPARAM>(GWL_EXSTYLE)) {
    ++g_exstyle_writes;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

enum class Kind { normal, popup };

class WindowServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    on_gui([] {
      static bool registered = false;
      if (!registered) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = test_window_proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        window_class.lpszClassName = L"PlivekTestWindow";
        RegisterClassW(&window_class);
        registered = true;
      }
    });
    // The window the user works in; the launcher's windows must not take the focus from it.
    holder = made(Kind::normal, L"holder", 600, 500, 300, 200);
    on_gui([&] {
      ShowWindow(hwnd_of(holder), SW_SHOW);
      SetForegroundWindow(hwnd_of(holder));
    });
    ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == hwnd_of(holder); }));
  }

  void TearDown() override {
    on_gui([&] {
      for (WindowId id : _made) {
        DestroyWindow(hwnd_of(id));
      }
    });
  }

  WindowId made(Kind kind, const wchar_t* title, int x = 100, int y = 100, int w = 300, int h = 200) {
    HWND window = nullptr;
    on_gui([&] {
      DWORD style = kind == Kind::popup ? WS_POPUP : WS_OVERLAPPEDWINDOW;
      window = CreateWindowExW(0, L"PlivekTestWindow", title, style, x, y, w, h, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    });
    _made.push_back(id_of(window));
    return id_of(window);
  }

  std::unique_ptr<Screens> screens = make_screens();
  std::unique_ptr<WindowPlacement> placement = make_window_placement();
  std::unique_ptr<WindowChrome> chrome = make_window_chrome();
  WindowId holder = 0;

 private:
  std::vector<WindowId> _made;
};

TEST_F(WindowServicesTest, MonitorsDpiAndCursor) {
  auto all = screens->monitors();
  ASSERT_FALSE(all.empty());
  const MonitorInfo& primary = all.front();
  EXPECT_EQ(primary.monitor.left, 0);
  EXPECT_EQ(primary.monitor.top, 0);
  EXPECT_FALSE(primary.work.empty());
  EXPECT_EQ(screens->monitor_of(Point{10, 10}), primary);
  // A point on no monitor gets the nearest one.
  EXPECT_EQ(screens->monitor_of(Point{-12000, -12000}), primary);

  WindowId main = made(Kind::normal, L"main");
  EXPECT_EQ(screens->monitor_of(main), primary);
  EXPECT_EQ(screens->dpi(main), 96);
  EXPECT_EQ(screens->scale(main), 1.0);
  // A handle that names no window has no DPI, which counts as 96.
  EXPECT_EQ(screens->scale(0), 1.0);

  SetCursorPos(123, 234);
  EXPECT_TRUE(eventually([&] { return screens->cursor_pos() == Point{123, 234}; }));
  EXPECT_FALSE(screens->lbutton_down());
}

TEST_F(WindowServicesTest, ExactGeometryTopmostAndParking) {
  WindowId main = made(Kind::normal, L"main");
  WindowId dock = made(Kind::popup, L"dock");
  placement->move_resize(main, 50, 60, 900, 700);
  EXPECT_EQ(placement->rect(main), (Rect{50, 60, 950, 760}));
  EXPECT_EQ(GetWindowLongW(hwnd_of(main), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);

  placement->move_resize(dock, -12000, -12000, 400, 56, true);
  EXPECT_EQ(placement->rect(dock), (Rect{-12000, -12000, -11600, -11944}));
  EXPECT_NE(GetWindowLongW(hwnd_of(dock), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  placement->move(dock, 300, 900);
  EXPECT_EQ(placement->rect(dock), (Rect{300, 900, 700, 956}));
  placement->set_topmost(dock, false);
  EXPECT_EQ(GetWindowLongW(hwnd_of(dock), GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  // Only a part of it shows: that is its window region, and the window keeps its size.
  placement->set_visible_part(dock, Rect{0, 0, 4, 56});
  RECT region{};
  EXPECT_EQ(GetWindowRgnBox(hwnd_of(dock), &region), SIMPLEREGION);
  EXPECT_EQ((Rect{region.left, region.top, region.right, region.bottom}), (Rect{0, 0, 4, 56}));
  EXPECT_EQ(placement->rect(dock), (Rect{300, 900, 700, 956}));
  placement->set_visible_part(dock, std::nullopt);
  EXPECT_EQ(GetWindowRgnBox(hwnd_of(dock), &region), ERROR) << "no region: all of it shows";
  // A window that is gone has an empty rectangle.
  EXPECT_EQ(placement->rect(0), Rect{});
}

TEST_F(WindowServicesTest, ShownWithoutActivationAndMadeAToolWindow) {
  WindowId dock = made(Kind::popup, L"dock");
  WindowId main = made(Kind::normal, L"main");
  placement->show_no_activate(main);
  placement->show_no_activate(dock);
  EXPECT_TRUE(placement->is_visible(main));
  EXPECT_TRUE(placement->is_visible(dock));
  EXPECT_EQ(GetForegroundWindow(), hwnd_of(holder));

  on_gui([&] { SetWindowLongW(hwnd_of(dock), GWL_EXSTYLE, WS_EX_APPWINDOW); });
  placement->make_tool_window(dock);
  std::uint32_t style = placement->get_exstyle(dock).value();
  EXPECT_NE(style & WS_EX_TOOLWINDOW_BIT, 0u);
  EXPECT_NE(style & WS_EX_NOACTIVATE_BIT, 0u);
  EXPECT_EQ(style & WS_EX_APPWINDOW_BIT, 0u);
  EXPECT_NE(style & WS_EX_TOPMOST, 0u);
  EXPECT_TRUE(placement->is_visible(dock));
  EXPECT_EQ(GetForegroundWindow(), hwnd_of(holder));

  // A style that already matches is not written again.
  int writes = g_exstyle_writes;
  placement->set_noactivate(dock, true);
  EXPECT_EQ(g_exstyle_writes, writes);
  placement->set_noactivate(dock, false);
  EXPECT_EQ(placement->get_exstyle(dock).value() & WS_EX_NOACTIVATE_BIT, 0u);
  EXPECT_EQ(g_exstyle_writes, writes + 1);
  placement->hide(dock);
  EXPECT_FALSE(placement->is_visible(dock));
}

TEST_F(WindowServicesTest, BringToFrontRestoresAndFocusesAndClearsNoActivate) {
  WindowId main = made(Kind::normal, L"main");
  placement->show_no_activate(main);
  placement->set_noactivate(main, true);
  EXPECT_TRUE(placement->bring_to_front(main));
  // The window's own thread takes the activation over when it next reads its messages.
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == hwnd_of(main); }));
  EXPECT_EQ(placement->get_exstyle(main).value() & WS_EX_NOACTIVATE_BIT, 0u);

  placement->minimize(main);
  EXPECT_TRUE(IsIconic(hwnd_of(main)));
  EXPECT_TRUE(placement->bring_to_front(main));
  EXPECT_FALSE(IsIconic(hwnd_of(main)));
  EXPECT_TRUE(eventually([&] { return GetForegroundWindow() == hwnd_of(main); }))
      << GetForegroundWindow() << " holder " << hwnd_of(holder);

  EXPECT_TRUE(placement->toggle_maximize(main));
  EXPECT_TRUE(placement->is_maximized(main));
  EXPECT_FALSE(placement->toggle_maximize(main));
  EXPECT_FALSE(placement->is_maximized(main));
}

TEST_F(WindowServicesTest, ForegroundLockAndOwnWindowsByTitle) {
  EXPECT_TRUE(placement->lock_foreground(true).ok());
  EXPECT_TRUE(placement->lock_foreground(false).ok());

  WindowId dock = made(Kind::popup, L"Plivek Dock");
  EXPECT_EQ(placement->find_own_window("Plivek Dock"), dock);
  EXPECT_EQ(placement->find_own_window("plivek dock"), 0);
  EXPECT_EQ(placement->find_own_window("Plivek Dock "), 0);
  // The desktop's own windows belong to other processes.
  EXPECT_EQ(placement->find_own_window("Program Manager"), 0);
}

TEST_F(WindowServicesTest, CustomFrameMakesTheWholeWindowClientAreaInsetWhenMaximized) {
  WindowId main = made(Kind::popup, L"main", 100, 100, 800, 600);
  EXPECT_TRUE(chrome->enable_custom_frame(main).ok());
  LONG style = GetWindowLongW(hwnd_of(main), GWL_STYLE);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX),
            WS_CAPTION | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX);
  placement->show_no_activate(main);
  RECT client{};
  GetClientRect(hwnd_of(main), &client);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);

  on_gui([&] { ShowWindow(hwnd_of(main), SW_MAXIMIZE); });
  ASSERT_TRUE(placement->is_maximized(main));
  Rect outer = placement->rect(main);
  GetClientRect(hwnd_of(main), &client);
  int fx = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
  int fy = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CXPADDEDBORDER);
  EXPECT_EQ(client.right, outer.width() - 2 * fx);
  EXPECT_EQ(client.bottom, outer.height() - 2 * fy);
}

TEST_F(WindowServicesTest, BackdropStepsAllRunAndReportTheirOwnResults) {
  WindowId dock = made(Kind::popup, L"dock");
  BackdropResults results = chrome->apply_backdrop(dock, Backdrop::acrylic, true);
  for (const NativeResult& step :
       {results.extend_frame, results.dark_mode, results.nc_rendering, results.backdrop, results.round_corners}) {
    EXPECT_TRUE(step.supported());
  }
  // Each step is its own call: the dark-mode step gives what the same call alone gives.
  EXPECT_EQ(chrome->set_dark_mode(dock, true), results.dark_mode);
}

TEST_F(WindowServicesTest, PopupMenuGivesTheChosenIdOrZeroWhenDismissed) {
  WindowId owner = made(Kind::popup, L"dock", 100, 100, 400, 56);
  placement->show_no_activate(owner);
  const std::vector<MenuItem> items = {{10, "Open", 0}, {0, "", 0}, {11, "Auto-hide", MENU_CHECKED}};
  struct Case {
    std::vector<WPARAM> keys;
    std::uint32_t expected;
  } cases[] = {{{VK_DOWN, VK_RETURN}, 10}, {{VK_DOWN, VK_DOWN, VK_RETURN}, 11}, {{VK_ESCAPE}, 0}};
  for (const Case& c : cases) {
    std::atomic<std::uint32_t> chosen{12345};
    std::thread menu([&] { chosen = chrome->popup_menu(owner, items, {200, 200}, true); });
    HWND menu_window = nullptr;
    ASSERT_TRUE(eventually([&] {
      menu_window = FindWindowW(L"#32768", nullptr);
      return menu_window != nullptr && IsWindowVisible(menu_window);
    }));
    RECT placed{};
    GetWindowRect(menu_window, &placed);
    EXPECT_EQ(placed.left, 200);
    EXPECT_EQ(placed.top, 200);
    for (WPARAM key : c.keys) {
      PostMessageW(menu_window, WM_KEYDOWN, key, 0);
    }
    menu.join();
    EXPECT_EQ(chosen.load(), c.expected);
    ASSERT_TRUE(eventually([&] {
      return FindWindowW(L"#32768", nullptr) == nullptr || !IsWindowVisible(FindWindowW(L"#32768", nullptr));
    }));
  }
}

TEST_F(WindowServicesTest, MoveWithTheButtonUpIsReleasedAndMovesNothing) {
  WindowId main = made(Kind::popup, L"main", 100, 100, 800, 600);
  placement->show_no_activate(main);
  WindowDrag drag(*screens, *placement, *chrome);
  EXPECT_EQ(drag.begin_native_move(main, {880, 580}), "released");
  EXPECT_EQ(placement->rect(main), (Rect{100, 100, 900, 700}));
  EXPECT_EQ(drag.begin_native_resize(main, "sideways", {880, 580}), "unknown edge");
}

void send_mouse(DWORD flags, int dx = 0, int dy = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.dwFlags = flags;
  SendInput(1, &input, sizeof input);
}

// Absolute input, in the 0..65535 units of the primary screen: relative moves are accelerated.
void send_mouse_to(int x, int y) {
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  send_mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, ((x << 16) + w - 1) / w, ((y << 16) + h - 1) / h);
}

TEST_F(WindowServicesTest, TitleBarDragWithTheButtonHeldGoesToTheSystemsLoop) {
  WindowId main = made(Kind::popup, L"main", 100, 100, 300, 200);
  placement->show_no_activate(main);
  send_mouse_to(300, 110);
  send_mouse(MOUSEEVENTF_LEFTDOWN);
  ASSERT_TRUE(eventually([&] { return screens->lbutton_down(); }));
  WindowDrag drag(*screens, *placement, *chrome);
  // Should the system's loop not take over, the drag follows the pointer until the release, so
  // it runs beside the hand that releases the button.
  std::string outcome;
  std::thread dragging([&] { outcome = drag.begin_native_move(main, {880, 580}); });
  EXPECT_TRUE(eventually([&] { return chrome->in_move_size_loop(main); }));
  // The drag looks every 20 ms; the loop must still run when it looks.
  std::this_thread::sleep_for(100ms);
  send_mouse_to(400, 160);
  std::this_thread::sleep_for(100ms);
  send_mouse(MOUSEEVENTF_LEFTUP);
  dragging.join();
  EXPECT_EQ(outcome, "native");
  EXPECT_TRUE(eventually([&] { return !chrome->in_move_size_loop(main); }));
  // Wine's loop places the window from the pointer messages it reads, whose positions under Xvfb
  // do not always match the input sent; that the loop moved it is what is ours to check.
  EXPECT_NE(placement->rect(main), (Rect{100, 100, 400, 300}));
  EXPECT_EQ(placement->rect(main).width(), 300);
}

TEST(ProcessSetup, DpiAwarenessAndIdentityAreSilentAndTheRuntimeCheckReadsTheRegistry) {
  set_dpi_awareness();
  set_app_user_model_id("PlivekLauncher.Dev");
  const wchar_t* key = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  // The test's Wine prefix has no runtime; a per-user entry is the one found, unless it is empty
  // or all zeros.
  ASSERT_EQ(webview_runtime().state, WebViewRuntime::State::missing);
  struct Case {
    const wchar_t* value;
    WebViewRuntime::State state;
    const char* version;
  } cases[] = {{L"0.0.0.0", WebViewRuntime::State::missing, ""},
               {L"", WebViewRuntime::State::missing, ""},
               {L"120.0.2210.91", WebViewRuntime::State::installed, "120.0.2210.91"}};
  for (const Case& c : cases) {
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(handle, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.value),
                   static_cast<DWORD>((wcslen(c.value) + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    WebViewRuntime found = webview_runtime();
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(found.version, c.version);
  }
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace
}  // namespace plivek::platform
