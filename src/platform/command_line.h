// The argument list a typical Windows program derives from a command line.
#pragma once

#include <string>
#include <vector>

namespace plivek::platform {

// Program name first. On Windows this is CommandLineToArgvW itself (throws std::runtime_error with
// the system's reason when it fails); elsewhere the same rules in portable code. An empty command
// line is the caller's business: Windows answers it with the running program's own path.
std::vector<std::string> split_command_line(const std::string& command_line);

}  // namespace plivek::platform
