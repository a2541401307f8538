// The Windows tray icon through the real Shell_NotifyIconW under Wine, driven the way the shell
// drives it: callback messages posted to the icon's window, keys in its menu, "TaskbarCreated".
#include <gtest/gtest.h>
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_tray.h"
#include "launcher/tray.h"
#include "platform/environment.h"
#include "platform/shell/tray_icon.h"
#include "platform/shell/win32/tray_window.h"
#include "platform/win32/wide.h"
#include "support/eventually.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;
using platform::win32::narrow;
using platform::win32::TRAY_CALLBACK_MESSAGE;
using platform::win32::TRAY_ICON_ID;
using platform::win32::tray_window;

// Drives the Windows tray icon by posting to its window the messages the shell would send, then
// checks the shell's view of the icon and the callbacks that come out. RecordingEvents stores each
// callback with the thread it came on, behind a lock, because the icon has a thread of its own and
// the test waits on another. shell_has_icon() asks the shell directly, while shown_menu() and
// press() find the popup menu and type into it. Posted messages are handled later, so tests wait
// or poll before they check a result.
class RecordingEvents : public platform::TrayEvents {
 public:
  void on_activate() override { push(-1); }
  void on_menu_choice(int id) override { push(id); }
  bool menu_dark() override { return true; }

  std::vector<int> wait_for(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, timeout, [&] { return _events.size() >= count; });
    return _events;
  }
  // The thread ids stand in the order of the events, since push() adds to both lists under one
  // lock.
  std::vector<DWORD> threads() {
    std::lock_guard lock(_lock);
    return _threads;
  }

 private:
  void push(int event) {
    std::lock_guard lock(_lock);
    _events.push_back(event);
    _threads.push_back(::GetCurrentThreadId());
    _changed.notify_all();
  }
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<int> _events;
  std::vector<DWORD> _threads;
};

platform::TraySpec launcher_spec(const std::filesystem::path& icon) {
  return {icon, "Plivek Launcher", "Plivek Launcher", {{1, "Show Launcher"}, {2, "Mini Mode"}, {0, ""}, {99, "Quit"}}};
}

std::filesystem::path test_icon() { return platform::program_dir() / PLIVEK_TEST_ICONS_DIR / "alpha.ico"; }

// Whether the shell holds the icon: it accepts a change only to an icon it has.
bool shell_has_icon(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  // The window and this id together name the icon to the shell.
  data.uID = TRAY_ICON_ID;
  data.uFlags = NIF_TIP;
  // The probe is a real change: on an icon that exists it sets the tip, here to the same text
  // launcher_spec() uses.
  wcscpy(data.szTip, L"Plivek Launcher");
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

using test::eventually;

// "#32768" is the system's window class for popup menus. The search covers the whole desktop, so a
// menu left open by an earlier step would be found as well.
HWND shown_menu() {
  HWND menu = ::FindWindowW(L"#32768", nullptr);
  return menu != nullptr && ::IsWindowVisible(menu) ? menu : nullptr;
}

// Posts each key to the menu's window, so the menu needs no keyboard focus. The pause gives its
// loop time to act on a key before the next one.
void press(HWND menu, std::initializer_list<WORD> keys) {
  for (WORD key : keys) {
    ::PostMessageW(menu, WM_KEYDOWN, key, 1);
    ::PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
    std::this_thread::sleep_for(50ms);
  }
}

TEST(Win32Tray, IconIsAddedAndRemovedInTheShell) {
  // A missing icon file must not keep the icon out of the tray, so both paths go through the same
  // checks.
  for (const std::filesystem::path& icon : {test_icon(), std::filesystem::path("C:\\nonexistent\\missing.ico")}) {
    RecordingEvents events;
    auto tray = platform::make_tray_service();
    ASSERT_TRUE(tray->add(launcher_spec(icon), events)) << icon;
    EXPECT_TRUE(tray->visible());
    // Fetched while the icon exists: after remove() tray_window() gives null, yet the shell is
    // still asked about this handle.
    HWND window = tray_window(*tray);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(shell_has_icon(window));
    tray->remove();
    EXPECT_FALSE(tray->visible());
    EXPECT_FALSE(shell_has_icon(window));
    EXPECT_EQ(tray_window(*tray), nullptr);
    // Removing an icon that is already gone must do nothing.
    tray->remove();
  }
}

TEST(Win32Tray, LeftClickAndMenuChoicesArriveOnTheIconsThread) {
  RecordingEvents events;
  auto tray = platform::make_tray_service();
  ASSERT_TRUE(tray->add(launcher_spec(test_icon()), events));
  HWND window = tray_window(*tray);
  // The thread that created the window, which is the one that runs its window procedure.
  const DWORD icon_thread = ::GetWindowThreadProcessId(window, nullptr);

  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_LBUTTONUP);
  // Other mouse messages of the icon start nothing.
  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_MOUSEMOVE);
  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_MBUTTONUP);
  // An event from the move or the middle click might arrive after this check. The next comparison,
  // of the whole list, would then show it.
  EXPECT_EQ(events.wait_for(1), std::vector<int>{-1});

  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = shown_menu()) != nullptr; })) << "no menu opened";
  // Asks the menu's window for its menu handle, so that the entries can be read without a copy
  // from the tray.
  HMENU items = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(::GetMenuItemCount(items), 4);
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) {
    MENUITEMINFOW info{};
    wchar_t text[64] = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    info.dwTypeData = text;
    // The size goes in as the room in `text` and comes out as the length read, so `info` is set up
    // anew for each entry.
    info.cch = 64;
    ASSERT_TRUE(::GetMenuItemInfoW(items, i, TRUE, &info));
    // A separator has no text to show, so it is told by its type flag; the others give text and
    // id, such as "Quit=99".
    texts.push_back((info.fType & MFT_SEPARATOR) ? "[separator]" : narrow(text) + "=" + std::to_string(info.wID));
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Show Launcher=1", "Mini Mode=2", "[separator]", "Quit=99"}));
  // Nothing is selected at first: two steps down reach "Mini Mode", and Return chooses it.
  press(menu, {VK_DOWN, VK_DOWN, VK_RETURN});
  EXPECT_EQ(events.wait_for(2), (std::vector<int>{-1, 2}));

  // Escape dismisses the menu: the choice is 0.
  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_RBUTTONUP);
  ASSERT_TRUE(eventually([&] { return (menu = shown_menu()) != nullptr; }));
  press(menu, {VK_ESCAPE});
  // Unlike the embedded Linux icon, this one reports a dismissal, as choice 0.
  EXPECT_EQ(events.wait_for(3), (std::vector<int>{-1, 2, 0}));

  for (DWORD thread : events.threads()) {
    EXPECT_EQ(thread, icon_thread);
  }
  // Without this check the loop above would also pass if everything ran on the test's own thread.
  EXPECT_NE(icon_thread, ::GetCurrentThreadId());
  tray->remove();
}

TEST(Win32Tray, TaskbarCreatedPutsTheIconBack) {
  RecordingEvents events;
  auto tray = platform::make_tray_service();
  ASSERT_TRUE(tray->add(launcher_spec(test_icon()), events));
  HWND window = tray_window(*tray);
  // A restarted shell has forgotten every icon.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = TRAY_ICON_ID;
  // The test deletes the icon behind the tray's back. The next line makes sure that it is gone, or
  // its return would prove nothing.
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(shell_has_icon(window));
  ::PostMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(eventually([&] { return shell_has_icon(window); }));
  EXPECT_TRUE(tray->visible());
  // The icon that was put back must go as well, so remove() has to work on it like on the first.
  tray->remove();
  EXPECT_FALSE(shell_has_icon(window));
}

// The launcher's icon over the real shell: a click and a menu choice start their actions on threads
// of their own, never on the icon's.
TEST(Win32Tray, TheLaunchersIconHandsClicksToWorkerThreads) {
  test::RecordingTrayActions backend;
  auto service = platform::make_tray_service();
  TrayIcon tray(backend, *service, test_icon(), std::string(70, 'x'));
  tray.create();
  ASSERT_TRUE(tray.visible());
  HWND window = tray_window(*service);
  backend.hold();  // the icon's thread must not wait for an action

  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_LBUTTONUP);
  // Waits for the first action before the menu is opened. That fixes the order of the two calls,
  // so they are compared below without sorting.
  ASSERT_EQ(backend.wait_for(1).size(), 1u);
  ::PostMessageW(window, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, WM_RBUTTONUP);
  HWND menu = nullptr;
  ASSERT_TRUE(eventually([&] { return (menu = shown_menu()) != nullptr; }));
  press(menu, {VK_UP, VK_RETURN});  // up from nothing selected: the last item, Quit
  const auto calls = backend.wait_for(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].action, "toggle");
  EXPECT_EQ(calls[1].action, "quit");
  // The worker threads are not the icon's, and it still answers while they are held.
  EXPECT_TRUE(shell_has_icon(window));
  // The message does nothing but has to be answered by the icon's thread. The result is 0 if that
  // takes longer than 2 s.
  EXPECT_NE(::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 2000, nullptr), 0);
  // The held actions are released first, so that drain() can see them end before the icon is taken
  // away.
  backend.release();
  backend.drain();
  tray.dispose();
  EXPECT_FALSE(shell_has_icon(window));
}

}  // namespace
}  // namespace plivek
