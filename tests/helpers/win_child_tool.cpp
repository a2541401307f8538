// A small program for the Windows tests of the process monitor.
//   plivek_test_tool.exe parent <child exe>   starts "<child exe> window" and ends with the child's exit code
//   plivek_test_tool.exe window               shows the windows the monitor sorts out and ends when the
//                                             main one is asked to close (exit code 0), or after a minute (3)
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <string>

namespace {

constexpr UINT_PTR GIVE_UP_TIMER = 1;

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_TIMER:
      PostQuitMessage(3);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

HWND make_window(const wchar_t* title, DWORD ex_style, bool show) {
  HWND window = CreateWindowExW(ex_style, L"PlivekTestTool", title, WS_OVERLAPPEDWINDOW, 10, 10, 200, 100, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr && show) {
    ShowWindow(window, SW_SHOWNORMAL);
  }
  return window;
}

int run_windows() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"PlivekTestTool";
  if (RegisterClassW(&window_class) == 0) {
    return 2;
  }
  HWND main = make_window(L"Plivek Test Window", 0, true);
  // Other windows of the same program: the monitor lists only the untitled one.
  HWND untitled = make_window(L"", 0, true);
  HWND hidden = make_window(L"Hidden", 0, false);
  HWND palette = make_window(L"Palette", WS_EX_TOOLWINDOW, true);
  if (main == nullptr || untitled == nullptr || hidden == nullptr || palette == nullptr) {
    return 2;
  }
  SetTimer(main, GIVE_UP_TIMER, 60000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

int run_parent(const std::wstring& child) {
  std::wstring command = L"\"" + child + L"\" window";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 4;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = 5;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  int code = 1;
  if (argv != nullptr && count >= 2) {
    std::wstring mode = argv[1];
    if (mode == L"window") {
      code = run_windows();
    } else if (mode == L"parent" && count >= 3) {
      code = run_parent(argv[2]);
    }
  }
  LocalFree(argv);
  return code;
}
