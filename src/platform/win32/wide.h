// UTF-8 <-> UTF-16 at the Windows call boundary, and Windows error texts.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace plivek::platform::win32 {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// The system's message for an error code, without the trailing line break.
std::string error_text(DWORD code);

}  // namespace plivek::platform::win32
