/*
 * Splits bare parameter text as a full command line would be split, behind a placeholder program
 * name that is dropped afterwards.
 */
#include "platform/command_line.h"

#include "base/text.h"

namespace plivek::platform {

std::vector<std::string> split_parameters(std::string_view parameters) {
  std::string text = trim(parameters);
  if (text.empty()) {
    return {};
  }
  std::vector<std::string> args = split_command_line("tool.exe " + text);
  if (!args.empty()) {
    args.erase(args.begin());
  }
  return args;
}

}  // namespace plivek::platform
