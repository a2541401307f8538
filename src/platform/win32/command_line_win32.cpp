/*
 * Splits a command line by the Windows shell's rules: the UTF-8 text is widened,
 * CommandLineToArgvW cuts it, and the pieces are narrowed back.
 */
#include "platform/command_line.h"

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <memory>
#include <stdexcept>

#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

std::vector<std::string> split_command_line(const std::string& command_line) {
  std::wstring wide = win32::widen(command_line);
  int count = 0;
  // For an empty text CommandLineToArgvW gives the running program's path, not an empty list.
  win32::LocalMemory<LPWSTR> argv(::CommandLineToArgvW(wide.c_str(), &count));
  if (!argv) {
    throw std::runtime_error(win32::error_text(::GetLastError()));
  }
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    args.push_back(win32::narrow(argv.get()[i]));
  }
  return args;
}

}  // namespace plivek::platform
