/*
 * Splits command lines by the Windows rules on Linux too, through split_windows_command_line().
 */
#include "platform/command_line.h"

#include "base/windows_command_line.h"

namespace plivek::platform {

std::vector<std::string> split_command_line(const std::string& command_line) {
  return split_windows_command_line(command_line);
}

}  // namespace plivek::platform
