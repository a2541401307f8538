#include <gtest/gtest.h>

#include "base/windows_command_line.h"
#include "platform/command_line.h"
#include "support/split_cases.h"

namespace plivek {
namespace {

// The portable rules serve Linux; here they must agree with the system's own function, program
// name included.
TEST(LaunchArgsWin32, PortableSplitterMatchesCommandLineToArgvW) {
  std::vector<std::string> lines;
  for (const auto& c : test::split_cases()) {
    lines.push_back(std::string("tool.exe ") + c.text);
  }
  for (const char* line : {"\"C:\\Program Files\\t.exe\" a", "\"C:\\dir\\\"x y", "C:\\a\"b c", "\"unterminated", "t\ta",
                           "t \"a\\\"\"\"b\" c", "t a\\\\\\\\\"\"\"\"b"}) {
    lines.emplace_back(line);
  }
  for (const auto& line : lines) {
    EXPECT_EQ(split_windows_command_line(line), platform::split_command_line(line)) << line;
  }
}

}  // namespace
}  // namespace plivek
