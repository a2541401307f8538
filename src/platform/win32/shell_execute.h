// Starting a file through the Windows shell, which is the only way to ask for elevation ("runas").
#pragma once

#include <windows.h>

#include <array>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/scoped.h"

namespace plivek::platform::win32 {

// What the failure code that the shell leaves in hInstApp means.
inline constexpr std::array<std::pair<int, std::string_view>, 10> SHELL_ERRORS = {{
    {0, "out of memory"},
    {2, "the file was not found"},
    {3, "the path was not found"},
    {5, "access was denied"},
    {8, "out of memory"},
    {11, "not a valid Windows program"},
    {26, "a sharing violation"},
    {27, "an incomplete file association"},
    {31, "no program is associated with this file"},
    {32, "a required DLL was not found"},
}};

// A start that the shell refused: the Windows error code (ERROR_CANCELLED when the user declined
// the elevation prompt) and a text for the user.
class ShellExecuteError : public std::runtime_error {
 public:
  ShellExecuteError(DWORD code, const std::string& text) : std::runtime_error(text), _code(code) {}
  DWORD code() const { return _code; }

 private:
  DWORD _code;
};

// Starts the file with ShellExecuteExW and gives its process handle, which is empty when the shell
// handed the file to a program that was already running. Blank parameters count as none. Throws
// ShellExecuteError. Safe from any thread: COM is set up for the call when the thread has none.
UniqueHandle shell_execute_ex(const std::string& file, const std::string& parameters,
                              const std::optional<std::string>& verb = std::nullopt,
                              const std::optional<std::filesystem::path>& working_dir = std::nullopt,
                              int show = SW_SHOWNORMAL);

}  // namespace plivek::platform::win32
