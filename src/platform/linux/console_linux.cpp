/*
 * Answers terminal queries through POSIX descriptors and writes text through stdio, with
 * StandardStream choosing stdout or stderr in both.
 */
#include <sys/ioctl.h>

#include <unistd.h>
#include <cstdio>

#include "platform/console.h"

namespace plivek::platform {

namespace {

int descriptor(StandardStream stream) { return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool is_terminal(StandardStream stream) { return ::isatty(descriptor(stream)) == 1; }

int terminal_columns(StandardStream stream) {
  winsize size{};
  if (::ioctl(descriptor(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    // A pipe or file makes the ioctl fail, and some terminals report 0 columns; both cases fall
    // through to 80.
    return size.ws_col;
  }
  return 80;
}

void prepare_console() {}

void write_text(StandardStream stream, std::string_view text) {
  // Through stdio, so that the order holds with anything else the program prints.
  std::FILE* file = stream == StandardStream::output ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  // Starts at 1 because argv[0] is the program, so an argc of 0 or 1 gives an empty list.
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return args;
}

}  // namespace plivek::platform
