#include "platform/file_manager.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <system_error>

#include "platform/win32/scoped.h"

namespace plivek::platform {

bool open_in_file_manager(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return false;
  }
  std::filesystem::path target = std::filesystem::absolute(folder, ec);
  if (ec) {
    return false;
  }
  // Shell handlers may use COM; the calling thread joins an apartment for the call if it has none.
  win32::ScopedCom com;
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // ShellExecuteW reports success as a value above 32.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace plivek::platform
