// The rules by which a Windows program's start-up code turns its command line into arguments,
// written out so that the same arguments can be derived where the Windows function is missing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plivek {

// The argument list, program name first, that CommandLineToArgvW gives for a non-empty command line
// (UTF-8 in and out). The program name ends at the next blank, or inside quotes at the next quote,
// with no escapes. In later arguments 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted run; 2n+1 give n backslashes and a literal quote; inside a quoted run a
// doubled quote gives a literal quote and ends the run.
std::vector<std::string> split_windows_command_line(std::string_view command_line);

}  // namespace plivek
