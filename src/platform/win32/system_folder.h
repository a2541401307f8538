// Programs of Windows itself (msiexec, taskkill, ...) are started from the system folder by their
// full path: a bare name would be looked up in the current and the working folder first, where a
// downloaded file of the same name could sit.
#pragma once

#include <string>
#include <string_view>

namespace plivek::platform::win32 {

// Whether the program text names no folder at all ("msiexec.exe", "MsiExec").
bool is_bare_program_name(std::string_view program);
// <system folder>\<name>, with ".exe" added when the name has no extension. Throws std::runtime_error
// when the system folder cannot be had.
std::string system_program_path(std::string_view name);

}  // namespace plivek::platform::win32
