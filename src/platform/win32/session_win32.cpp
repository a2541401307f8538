/*
 * Describes the surroundings of the running process as text (user, host name, Windows release,
 * login session) and lets other processes take the foreground. The functions share no state and
 * need no order of calls. When Windows refuses a query, the caller gets a fixed text such as
 * "user" or "0", not an error.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "platform/session.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

std::string current_user_name() {
  std::vector<wchar_t> buffer(257);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::GetUserNameW(buffer.data(), &size)) {
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      return "user";
    }
    // On this failure size holds the needed length with the terminating null, so the second call
    // fits.
    buffer.resize(size);
    if (!::GetUserNameW(buffer.data(), &size)) {
      return "user";
    }
  }
  std::wstring name(buffer.data());
  return name.empty() ? std::string("user") : win32::narrow(name);
}

std::string machine_name() {
  std::vector<wchar_t> buffer(256);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size)) {
    if (::GetLastError() != ERROR_MORE_DATA) {
      return "unknown";
    }
    buffer.resize(size + 1);
    size = static_cast<DWORD>(buffer.size());
    if (!::GetComputerNameExW(ComputerNameDnsHostname, buffer.data(), &size)) {
      return "unknown";
    }
  }
  // On success size leaves out the terminating null, unlike after a failed call, so it is the
  // exact name length.
  std::wstring name(buffer.data(), size);
  return name.empty() ? std::string("unknown") : win32::narrow(name);
}

std::string os_description() {
  // GetVersionEx answers as the program's manifest allows, not as the system is; ntdll tells the truth.
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  auto fn = ntdll == nullptr
                ? nullptr
                : reinterpret_cast<RtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  if (fn == nullptr || fn(&info) != 0) {
    return "Windows";
  }
  DWORD major = info.dwMajorVersion;
  DWORD minor = info.dwMinorVersion;
  std::string release = std::to_string(major) + "." + std::to_string(minor);
  // Servers share version numbers with workstations, so they keep the plain number: a 10.0 server
  // gives "Windows 10.0", a 10.0 workstation with build 19045 "Windows 10".
  if (info.wProductType == VER_NT_WORKSTATION) {
    // Windows 11 kept version 10.0; only its build numbers tell it apart.
    if (major == 10 && minor == 0) {
      release = info.dwBuildNumber >= 22000 ? "11" : "10";
    } else if (major == 6 && minor == 3) {
      release = "8.1";
    } else if (major == 6 && minor == 2) {
      release = "8";
    } else if (major == 6 && minor == 1) {
      release = "7";
    }
  }
  return "Windows " + release;
}

std::string login_session_id() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    return "0";
  }
  return std::to_string(session);
}

// Windows grants this only while the calling process may itself set the foreground window; a
// refusal is ignored.
void allow_any_foreground_window() { ::AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace plivek::platform
