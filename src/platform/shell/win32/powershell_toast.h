// The toast sender's parts, named for its tests: where Windows PowerShell is, the fixed script, and
// the sender over a given program.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/shell/notifications.h"

namespace plivek::platform::win32 {

// The environment variables through which the script gets its data.
inline constexpr std::wstring_view TOAST_TITLE_VAR = L"PLIVEK_TOAST_TITLE";
inline constexpr std::wstring_view TOAST_MESSAGE_VAR = L"PLIVEK_TOAST_MESSAGE";
inline constexpr std::wstring_view TOAST_APP_ID_VAR = L"PLIVEK_TOAST_APP_ID";

// <system folder>\WindowsPowerShell\v1.0\powershell.exe, never a search through PATH or the
// working folder.
std::filesystem::path system_powershell_path();

std::wstring_view toast_script();

// Runs `program` with -NoProfile -NonInteractive -Command <script>, hidden, and waits for it.
std::unique_ptr<Notifier> make_powershell_notifier(std::filesystem::path program);

}  // namespace plivek::platform::win32
