// The elevated start through the shell under Wine, which runs "runas" without a prompt.
#include <gtest/gtest.h>

#include "base/text.h"
#include "helpers/probe_client.h"
#include "launcher/launch_args.h"
#include "platform/tool_process.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

// The parameters travel as one string that the started program must split into the same two
// arguments again. The space and the closing backslash in the path make wrong quoting show up as a
// different list.
TEST(ToolProcessesWin32, ElevatedStartPassesTheParametersAndFolder) {
  test::TempDir dir;
  auto folder = dir / "tool folder";
  std::filesystem::create_directories(folder);
  auto out = dir / "report";
  std::string parameters = launch_args::parameters("-v", {"C:\\My Files\\drop folder\\"});
  {
    test::ProbeScript script(out, 0);
    os_tool_processes().start_elevated({test::args_probe_path(), parameters, folder});
  }
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->args, (std::vector<std::string>{"-v", "C:\\My Files\\drop folder\\"}));
  EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), folder)) << report->cwd;
}

TEST(ToolProcessesWin32, ElevatedStartOfAMissingProgramGivesTheShellsResult) {
  test::TempDir dir;
  try {
    os_tool_processes().start_elevated({dir / "missing tool.exe", "", dir.path()});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    // With a start position of 0, rfind() looks only at the beginning, so this asks whether the
    // message starts with the text. The result code behind it is left open and printed on failure.
    EXPECT_EQ(std::string(e.what()).rfind("ShellExecute returned ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace plivek::platform
