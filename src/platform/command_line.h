// The argument list a typical Windows program derives from a command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plivek::platform {

// Program name first. On Windows this is CommandLineToArgvW itself (throws std::runtime_error with
// the system's reason when it fails); elsewhere the same rules in portable code. An empty command
// line is the caller's business: Windows answers it with the running program's own path.
std::vector<std::string> split_command_line(const std::string& command_line);

// The argument list a Windows program derives from the parameter text that follows its name on a
// command line (nothing for blank text). A fixed name stands in front of it, since the first token
// is read by the program-name rules.
std::vector<std::string> split_parameters(std::string_view parameters);

}  // namespace plivek::platform
