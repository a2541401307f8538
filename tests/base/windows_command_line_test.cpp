/*
 * Checks the splitting of a Windows command line into arguments, with the program name apart since
 * its quoting rules differ.
 */
#include "base/windows_command_line.h"

#include <gtest/gtest.h>

#include "support/split_cases.h"

namespace plivek {
namespace {

TEST(WindowsCommandLine, SplitsArgumentsLikeTheSystem) {
  for (const auto& c : test::split_cases()) {
    // The shared cases hold arguments only, so a program name goes in front and is dropped again
    // before comparing.
    auto args = split_windows_command_line(std::string("tool.exe ") + c.text);
    ASSERT_FALSE(args.empty()) << c.text;
    EXPECT_EQ(args.front(), "tool.exe");
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), c.args) << c.text;
  }
}

TEST(WindowsCommandLine, ProgramNameTakesNoEscapes) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(split_windows_command_line("\"C:\\Program Files\\t.exe\" a"), (Args{"C:\\Program Files\\t.exe", "a"}));
  // The backslash does not escape the quote, so the name ends there and x starts a new argument
  // without a blank.
  EXPECT_EQ(split_windows_command_line("\"C:\\dir\\\"x y"), (Args{"C:\\dir\\", "x", "y"}));
  EXPECT_EQ(split_windows_command_line("C:\\a\"b c"), (Args{"C:\\a\"b", "c"}));
  EXPECT_EQ(split_windows_command_line("\"unterminated"), (Args{"unterminated"}));
}

}  // namespace
}  // namespace plivek
