// Argument texts and the arguments a Windows program receives for them, shared by the portable
// splitter's test and the comparison against the system's own function.
#pragma once

#include <string>
#include <vector>

namespace plivek::test {

struct SplitCase {
  const char* text;
  std::vector<std::string> args;
};

inline const std::vector<SplitCase>& split_cases() {
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"   \t ", {}},
      {"-f C:\\logs\\a.txt", {"-f", "C:\\logs\\a.txt"}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"  a\t\tb  ", {"a", "b"}},
      {"\"\"", {""}},
      {"\"\" \"\"", {"", ""}},
      {"x \"\" y", {"x", "", "y"}},
      {"\"unterminated run", {"unterminated run"}},
      {"\"", {""}},
      // Backslashes are literal unless a quote follows them.
      {"\\\\server\\share\\ C:\\dir\\", {"\\\\server\\share\\", "C:\\dir\\"}},
      {"a\\\"b", {"a\"b"}},
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      {"\"C:\\My Files\\\\\" next", {"C:\\My Files\\", "next"}},
      {"\"C:\\My Files\\\" next", {"C:\\My Files\" next"}},
      // Quotes open and close runs anywhere in an argument.
      {"a\"b c\"d e", {"ab cd", "e"}},
      {"a\"\"b", {"ab"}},
      // Inside a run a doubled quote is a literal quote and ends the run; a third reopens it.
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"a\"\"b c\"", {"a\"b", "c"}},
      {"\"a\"\"\"b c\"", {"a\"b c"}},
      {"\"a\"\" b\"", {"a\"", "b"}},
      {"\"\"\"\"", {"\""}},
      {"\"\"\"\"\"\"", {"\"\""}},
      {"\"a\\\"\" b\"", {"a\"", "b"}},
      {"\"tab\tinside\"\tout", {"tab\tinside", "out"}},
      {"%TEMP%\\x 100% \xc3\xa9t\xc3\xa9", {"%TEMP%\\x", "100%", "\xc3\xa9t\xc3\xa9"}},
  };
  return cases;
}

// Arguments that must survive quoting and splitting unchanged.
inline const std::vector<std::string>& awkward_arguments() {
  static const std::vector<std::string> args = {
      "",
      " ",
      "plain",
      "two words",
      "tab\there",
      "C:\\My Files\\",
      "C:\\My Files\\\\",
      "C:\\dir\\",
      "say \"hi\"",
      "\"",
      "\"\"",
      "a\\\"b",
      "end\\\"",
      "\\\\server\\share",
      "trailing \\",
      "%PATH%",
      "\xc3\xa9t\xc3\xa9 \xe2\x82\xac",
  };
  return args;
}

}  // namespace plivek::test
