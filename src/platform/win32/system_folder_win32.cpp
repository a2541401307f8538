/*
 * Tells bare program names from paths and builds full paths into the Windows system folder.
 */
#include "platform/win32/system_folder.h"

#include <stdexcept>

#include "platform/win32/wide.h"

namespace plivek::platform::win32 {

bool is_bare_program_name(std::string_view program) {
  // The colon rules out drive-relative names such as "C:tool.exe".
  return !program.empty() && program.find_first_of("\\/:") == std::string_view::npos;
}

std::string system_program_path(std::string_view name) {
  wchar_t folder[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    throw std::runtime_error("cannot find the system folder: " + error_text(::GetLastError()));
  }
  std::string path = narrow(std::wstring_view(folder, length)) + "\\" + std::string(name);
  // Any dot counts as an extension: "taskkill" gains ".exe", "taskkill.exe" stays.
  if (name.find('.') == std::string_view::npos) {
    path += ".exe";
  }
  return path;
}

}  // namespace plivek::platform::win32
