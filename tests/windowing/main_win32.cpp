// The window services' tests under Windows: the main thread owns the test windows and runs their
// message loop, as the host's GUI thread does, and the tests call the services from a second thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

HWND g_gui = nullptr;
constexpr UINT WM_TESTS_DONE = WM_APP + 1;

LRESULT CALLBACK gui_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_TESTS_DONE) {
    // A quit request, not a thread message: a modal loop that a test left running (a menu, the
    // system's move loop) dispatches window messages but drops thread messages, and it ends on the
    // quit that this posts, handing it on to the loop below.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

// A hidden window of the GUI thread, through which tests run code there.
HWND test_gui_window() { return g_gui; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  WNDCLASSW gui_class{};
  gui_class.lpfnWndProc = gui_proc;
  gui_class.hInstance = GetModuleHandleW(nullptr);
  gui_class.lpszClassName = L"PlivekTestGui";
  RegisterClassW(&gui_class);
  g_gui = CreateWindowExW(0, L"PlivekTestGui", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, gui_class.hInstance, nullptr);
  int status = 0;
  std::atomic<bool> done{false};
  std::thread tests([&] {
    status = RUN_ALL_TESTS();
    done = true;
    PostMessageW(g_gui, WM_TESTS_DONE, 0, 0);
  });
  // The flag ends the loop as well as the quit: a modal loop that takes the quit without handing
  // it on would otherwise keep this program running after its last test.
  MSG message;
  bool quit = false;
  while (!quit && !done) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  tests.join();
  return status;
}
