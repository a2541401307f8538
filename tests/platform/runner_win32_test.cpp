// The shell's elevated path under Wine, which runs "runas" without a prompt.
#include <gtest/gtest.h>

#include "base/text.h"
#include "helpers/probe_client.h"
#include "platform/runner.h"
#include "platform/win32/shell_execute.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

std::string probe() { return path_utf8(test::args_probe_path()); }

// With elevation requested the program is started by the shell, and the exit code, the arguments
// and the working folder must still come through as in a plain run.
TEST(RunnerWin32, ElevatedRunsThroughTheShell) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "work folder");
  struct Case {
    long long code;
    bool hide;
  };
  // 3010 and 1603 do not fit into 8 bits, so a shortened code would show. Both window settings are
  // covered.
  for (const Case c : {Case{3010, true}, Case{1603, false}, Case{0, true}}) {
    SCOPED_TRACE(c.code);
    auto out = dir / ("report-" + std::to_string(c.code));
    test::ProbeScript script(out, c.code);
    // The two backslashes before the closing quote stand for one, so the folder arrives with a
    // single trailing backslash. The blanks at both ends add no arguments.
    RunResult result = os_process_runner().run_and_wait(
        {probe(), "  -v \"C:\\My Files\\drop folder\\\\\"  ", dir / "work folder", true, 60.0, c.hide});
    EXPECT_EQ(result.code, c.code) << result.error.value_or("");
    auto report = test::read_probe_report(out);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, (std::vector<std::string>{"-v", "C:\\My Files\\drop folder\\"}));
    EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), dir / "work folder")) << report->cwd;
  }
}

TEST(RunnerWin32, ElevatedTimeOutLeavesTheProgramRunning) {
  test::TempDir dir;
  auto out = dir / "report";
  test::ProbeScript script(out, 0, 120000);
  RunResult result = os_process_runner().run_and_wait({probe(), "", std::nullopt, true, 1.0, true});
  EXPECT_EQ(result.error, std::string(RUN_TIMED_OUT));
  // The report can appear after the runner has given up, and its process id is needed to check the
  // program and to end it.
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  EXPECT_TRUE(test::process_running(report->pid));
  test::kill_process(report->pid);
  EXPECT_TRUE(test::wait_until_gone(report->pid));
}

TEST(RunnerWin32, ShellStartFailuresCarryTheShellsText) {
  test::TempDir dir;
  std::string missing = path_utf8(dir / "missing setup.exe");
  try {
    // Called directly first, to see the error code as well as the text. The run below must then
    // pass on the same text unchanged, without an exit code.
    win32::shell_execute_ex(missing, "/S", std::string("runas"));
    FAIL() << "started a missing file";
  } catch (const win32::ShellExecuteError& e) {
    EXPECT_EQ(e.code(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_STREQ(e.what(), "the file was not found");
  }
  RunResult result = os_process_runner().run_and_wait({missing, "", std::nullopt, true, 10.0, true});
  EXPECT_EQ(result.error, "the file was not found");
  EXPECT_EQ(result.code, std::nullopt);
}

TEST(RunnerWin32, ShellExecuteGivesAProcessHandle) {
  test::TempDir dir;
  test::ProbeScript script(dir / "report", 9);
  // No verb is given, so this start is not elevated. The returned UniqueHandle owns the process
  // handle and has to live until the exit code has been read.
  win32::UniqueHandle process = win32::shell_execute_ex(probe(), "   ", std::nullopt, dir.path(), SW_HIDE);
  ASSERT_TRUE(process);
  // The wait must come first: asked about a running process, GetExitCodeProcess succeeds but
  // reports STILL_ACTIVE (259).
  ASSERT_EQ(::WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(::GetExitCodeProcess(process.get(), &code));
  EXPECT_EQ(code, 9u);
  // Blank parameters are none at all.
  auto report = test::read_probe_report(dir / "report");
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->args.empty());
}

}  // namespace
}  // namespace plivek::platform
