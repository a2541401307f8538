// Toasts without an extra library: Windows PowerShell runs a fixed script over the Windows Runtime
// toast classes. The script's text never changes; the title, message and app id reach it as
// environment variables of the child only, and go into the toast as XML text nodes, so no character
// of a tool's name or a server's text can change what runs or how the toast is built.
#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "base/windows_command_line.h"
#include "platform/shell/notifications.h"
#include "platform/shell/win32/powershell_toast.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform::win32 {

namespace {

constexpr std::wstring_view SCRIPT =
    L"$ErrorActionPreference = 'Stop'; "
    L"[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = WindowsRuntime] "
    L"| Out-Null; "
    L"[Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, ContentType = WindowsRuntime] | Out-Null; "
    L"$template = [Windows.UI.Notifications.ToastNotificationManager]::GetTemplateContent("
    L"[Windows.UI.Notifications.ToastTemplateType]::ToastText02); "
    L"$xml = New-Object Windows.Data.Xml.Dom.XmlDocument; "
    L"$xml.LoadXml($template.GetXml()); "
    L"$texts = $xml.GetElementsByTagName('text'); "
    L"$texts.Item(0).AppendChild($xml.CreateTextNode($env:PLIVEK_TOAST_TITLE)) | Out-Null; "
    L"$texts.Item(1).AppendChild($xml.CreateTextNode($env:PLIVEK_TOAST_MESSAGE)) | Out-Null; "
    L"$toast = New-Object Windows.UI.Notifications.ToastNotification $xml; "
    L"[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier($env:PLIVEK_TOAST_APP_ID).Show($toast)";

// A toast that has not shown within this time will not; its process is left to end by itself.
constexpr DWORD WAIT_MS = 60'000;

bool same_name(std::wstring_view entry, std::wstring_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != L'=') {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::towupper(entry[i]) != std::towupper(name[i])) {
      return false;
    }
  }
  return true;
}

// An environment variable cannot hold a NUL; such a character is dropped.
std::wstring variable(std::wstring_view name, const std::string& value) {
  std::wstring wide = widen(value);
  std::erase(wide, L'\0');
  return std::wstring(name) + L"=" + wide;
}

// The launcher's own environment with the three toast variables set, as a Unicode block.
std::vector<wchar_t> environment_block(const Notification& n) {
  std::vector<std::wstring> entries;
  if (wchar_t* current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = current; *p != L'\0'; p += std::wcslen(p) + 1) {
      std::wstring_view entry(p);
      if (!same_name(entry, TOAST_TITLE_VAR) && !same_name(entry, TOAST_MESSAGE_VAR) &&
          !same_name(entry, TOAST_APP_ID_VAR)) {
        entries.emplace_back(entry);
      }
    }
    ::FreeEnvironmentStringsW(current);
  }
  entries.push_back(variable(TOAST_TITLE_VAR, n.title));
  entries.push_back(variable(TOAST_MESSAGE_VAR, n.message));
  entries.push_back(variable(TOAST_APP_ID_VAR, n.app_id));
  // Windows expects the block sorted by name without regard to case.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::vector<wchar_t> block;
  for (const auto& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

class PowerShellNotifier : public Notifier {
 public:
  explicit PowerShellNotifier(std::filesystem::path program) : _program(std::move(program)) {}

  void show(const Notification& n) override {
    const std::string script = narrow(SCRIPT);
    std::wstring command = widen(quote_windows_argument(narrow(_program.wstring())) + " -NoProfile -NonInteractive " +
                                 "-Command " + quote_windows_argument(script));
    std::vector<wchar_t> environment = environment_block(n);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // No console window, so nothing the script prints is shown; no handle of the launcher is inherited.
    if (!::CreateProcessW(_program.wstring().c_str(), command.data(), nullptr, nullptr, FALSE,
                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup,
                          &process)) {
      return;
    }
    UniqueHandle thread(process.hThread);
    UniqueHandle child(process.hProcess);
    ::WaitForSingleObject(child.get(), WAIT_MS);
  }

 private:
  std::filesystem::path _program;
};

}  // namespace

std::filesystem::path system_powershell_path() {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    return {};
  }
  return std::filesystem::path(std::wstring(folder, length)) / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe";
}

std::wstring_view toast_script() { return SCRIPT; }

std::unique_ptr<Notifier> make_powershell_notifier(std::filesystem::path program) {
  return std::make_unique<PowerShellNotifier>(std::move(program));
}

}  // namespace plivek::platform::win32

namespace plivek::platform {

std::unique_ptr<Notifier> make_os_notifier() {
  return win32::make_powershell_notifier(win32::system_powershell_path());
}

Notifier& os_notifier() {
  static Notifier* const notifier = make_os_notifier().release();
  return *notifier;
}

}  // namespace plivek::platform
