/*
 * Checks the launch arguments a user typed and joins them with extra ones into a command line. The
 * saved text stays unquoted throughout, because it may hold several arguments; extras and the
 * program path are single arguments and are quoted one by one.
 */
#include "launcher/launch_args.h"

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/command_line.h"

namespace plivek::launch_args {
namespace {

size_t code_points(const std::string& text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // UTF-8 continuation bytes have the top bits 10 and are skipped: "é" is C3 A9 and counts once.
    if ((c & 0xC0) != 0x80) {
      ++count;
    }
  }
  return count;
}

}  // namespace

std::string validate(const std::optional<std::string>& text) {
  std::string trimmed = trim(text.value_or(std::string()));
  // The length 3 is needed, since a plain literal would end at the NUL and leave it out of the
  // search.
  if (trimmed.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw InvalidLaunchArgs("Arguments must be on one line.");
  }
  if (code_points(trimmed) > MAX_LENGTH) {
    throw InvalidLaunchArgs("Arguments are limited to " + std::to_string(MAX_LENGTH) + " characters.");
  }
  return trimmed;
}

std::vector<std::string> split(const std::string& text) { return platform::split_parameters(text); }

std::string quote_argument(const std::string& arg) { return quote_windows_argument(arg); }

std::string parameters(const std::string& saved, const std::vector<std::string>& extras) {
  std::vector<std::string> parts;
  if (!saved.empty()) {
    parts.push_back(saved);
  }
  for (const auto& extra : extras) {
    parts.push_back(quote_argument(extra));
  }
  return join(parts, " ");
}

std::string command_line(const std::filesystem::path& program, const std::string& saved,
                         const std::vector<std::string>& extras) {
  std::string line = quote_argument(path_utf8(program));
  std::string params = parameters(saved, extras);
  // Without parameters the line ends at the program, with no trailing blank.
  if (!params.empty()) {
    line += ' ';
    line += params;
  }
  return line;
}

std::string to_ini(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') {
      out += '%';
    }
  }
  return out;
}

}  // namespace plivek::launch_args
