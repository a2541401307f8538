/*
 * Prepares the process through calls looked up at run time, so the program still starts on a
 * Windows that lacks them. The runtime check reads the updater's registry entries, machine-wide
 * ones before the user's, and the first usable version wins. The prompt is separate: it only asks
 * and opens the page, and leaves ending the start-up to its caller.
 */
#include <windows.h>
// Needs the types of windows.h.
#include <shellapi.h>

#include <optional>
#include <utility>

#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"
#include "platform/windowing/process_setup.h"

namespace plivek::platform {

namespace {

// The Evergreen runtime's client entry of the updater.
constexpr const wchar_t* CLIENT_KEY = L"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* DOWNLOAD_PAGE = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Gives nothing for a missing key, a value that is not a string, one too long for the buffer, or a
// version that means not installed.
std::optional<std::string> read_version(HKEY root, const std::wstring& path) {
  win32::RegKey key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  wchar_t value[128] = {};
  // Registry strings may lack their terminator. One zeroed character is held back, so the text
  // always ends inside the buffer.
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  LSTATUS status = RegQueryValueExW(key.get(), L"pv", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  key.reset();
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // The size is in bytes and may count a stored terminator: "1.2" can come as 8 bytes, 4
  // characters. Going through c_str() cuts the text at the first null.
  std::string text = win32::narrow(std::wstring(value, size / sizeof(wchar_t)).c_str());
  if (text.empty() || text == "0.0.0.0") {
    return std::nullopt;
  }
  return text;
}

}  // namespace

void set_dpi_awareness() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  auto set_context = reinterpret_cast<SetContext>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (set_context != nullptr) {
    // The result is not looked at, and the older call below is tried only where this one does not
    // exist.
    set_context(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4)));  // per monitor, version 2
    return;
  }
  HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shcore == nullptr) {
    return;
  }
  using SetAwareness = HRESULT(WINAPI*)(int);
  if (auto set_awareness =
          reinterpret_cast<SetAwareness>(reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
    set_awareness(2);  // PROCESS_PER_MONITOR_DPI_AWARE
  }
}

void set_app_user_model_id(const std::string& app_id) {
  HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  using SetId = HRESULT(WINAPI*)(PCWSTR);
  auto set_id = shell != nullptr ? reinterpret_cast<SetId>(reinterpret_cast<void*>(
                                       GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")))
                                 : nullptr;
  if (set_id != nullptr) {
    set_id(win32::widen(app_id).c_str());
  }
}

WebViewRuntime webview_runtime() {
  // On 64-bit Windows the 32-bit updater's machine-wide keys lie under WOW6432Node; the plain path
  // serves 32-bit Windows.
  const std::wstring machine_wow = std::wstring(L"SOFTWARE\\WOW6432Node\\") + CLIENT_KEY;
  const std::wstring machine = std::wstring(L"SOFTWARE\\") + CLIENT_KEY;
  const std::wstring user = std::wstring(L"Software\\") + CLIENT_KEY;
  for (auto [root, path] : {std::pair{HKEY_LOCAL_MACHINE, machine_wow}, std::pair{HKEY_LOCAL_MACHINE, machine},
                            std::pair{HKEY_CURRENT_USER, user}}) {
    if (auto version = read_version(root, path)) {
      return {WebViewRuntime::State::installed, *version};
    }
  }
  return {WebViewRuntime::State::missing, {}};
}

void missing_webview_prompt(const std::string& app_name) {
  std::wstring name = win32::widen(app_name);
  std::wstring text = name +
                      L" needs the Microsoft Edge WebView2 Runtime, which is not installed.\n\n"
                      L"Open the download page now?";
  // Blocks until the user answers; the box has no owner, as no window need exist yet.
  if (MessageBoxW(nullptr, text.c_str(), name.c_str(), MB_YESNO | MB_ICONERROR) == IDYES) {
    ShellExecuteW(nullptr, L"open", DOWNLOAD_PAGE, nullptr, nullptr, SW_SHOWNORMAL);
  }
}

}  // namespace plivek::platform
