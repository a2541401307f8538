#include <windows.h>

#include <stdexcept>

#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

HANDLE handle_of(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool is_terminal(StandardStream stream) {
  HANDLE handle = handle_of(stream);
  DWORD mode = 0;
  // Only a console answers GetConsoleMode; pipes and files refuse it.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

int terminal_columns(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(handle_of(stream), &info) != 0) {
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) {
      return columns;
    }
  }
  return 80;
}

void prepare_console() { ::SetConsoleOutputCP(CP_UTF8); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  try {
    args = split_command_line(win32::narrow(::GetCommandLineW()));
    if (!args.empty()) {
      args.erase(args.begin());
    }
  } catch (const std::runtime_error&) {
    // Without the wide line the narrow copy is the best there is.
    args.clear();
    for (int i = 1; i < argc; ++i) {
      args.emplace_back(argv[i]);
    }
  }
  return args;
}

}  // namespace plivek::platform
