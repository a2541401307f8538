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

// One argument written so that the rules above give it back unchanged: in double quotes when it
// holds a blank or a tab or is empty; a quote as backslash-quote with the backslashes before it
// doubled; backslashes at the very end of a quoted argument doubled.
std::string quote_windows_argument(std::string_view arg);

// The command line for direct process creation: the program quoted as above, then one blank and
// the parameter text trimmed, passed as it is (no blank when there are no parameters).
std::string windows_command_line(std::string_view program, std::string_view parameters);

}  // namespace plivek
