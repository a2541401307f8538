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
    buffer.resize(size);
    if (!::GetUserNameW(buffer.data(), &size)) {
      return "user";
    }
  }
  std::wstring name(buffer.data());
  return name.empty() ? std::string("user") : win32::narrow(name);
}

std::string login_session_id() {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    return "0";
  }
  return std::to_string(session);
}

void allow_any_foreground_window() { ::AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace plivek::platform
