/*
 * Writes UTF-8 text to standard output or error and reads the program's arguments as UTF-8. A
 * console gets UTF-16 through WriteConsoleW, while a pipe or file gets the bytes unchanged; a
 * successful GetConsoleMode tells the two apart. Write failures end the output silently, so
 * callers never learn of them.
 */
#include <windows.h>

#include <algorithm>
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
    // Right and Left are both inside the window, hence the 1: columns 0 to 119 make 120.
    int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns > 0) {
      return columns;
    }
  }
  // Pipes and files have no screen buffer, so the query fails and they get this width.
  return 80;
}

void prepare_console() { ::SetConsoleOutputCP(CP_UTF8); }

void write_text(StandardStream stream, std::string_view text) {
  HANDLE handle = handle_of(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) {
    return;
  }
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) != 0) {
    std::wstring wide;
    try {
      wide = win32::widen(text);
    } catch (const std::exception&) {
      return;
    }
    // A console takes at most some tens of kilobytes per call.
    constexpr size_t PIECE = 8192;
    for (size_t at = 0; at < wide.size();) {
      // If the 8192nd unit is a high surrogate, this piece ends at 8191 and the pair opens the
      // next one.
      size_t count = std::min(PIECE, wide.size() - at);
      // Never end a piece between the two halves of a surrogate pair.
      if (at + count < wide.size() && IS_HIGH_SURROGATE(wide[at + count - 1])) {
        --count;
      }
      DWORD written = 0;
      if (::WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(count), &written, nullptr) == 0 ||
          written == 0) {
        return;
      }
      // Advance by what was written, not by count, since a call may take less than it was offered.
      at += written;
    }
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    DWORD count = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 20));
    if (::WriteFile(handle, text.data(), count, &written, nullptr) == 0 || written == 0) {
      return;
    }
    text.remove_prefix(written);
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  try {
    // The wide command line keeps characters that argv, converted to the ANSI code page, can lose.
    args = split_command_line(win32::narrow(::GetCommandLineW()));
    if (!args.empty()) {
      // The first entry is the program itself; the fallback loop skips it by starting at 1.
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
