// Starting and ending tools with real child processes (args_probe), on Linux natively and on
// Windows under Wine.
#include "platform/tool_process.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "helpers/probe_client.h"
#include "launcher/launch_args.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

#ifdef _WIN32
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// Polls every 20 ms and gives up with false after 20 s, so a process that survives fails the test
// instead of hanging it.
bool wait_until_stopped(std::uint64_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (test::process_running(pid)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(ToolProcesses, StartedToolGetsItsArgumentsAndFolderAndRunsOnItsOwn) {
  test::TempDir dir;
  auto folder = dir / "tool folder";
  std::filesystem::create_directories(folder);
  auto out = dir / "report";
  // The dropped folder has a space and ends in a backslash: it needs quotes, and that backslash
  // must not escape the closing one. %TEMP% must arrive as written, which it would not if a
  // command shell expanded it on the way.
  std::string parameters = launch_args::parameters("-v --name=%TEMP%", {"C:\\My Files\\drop folder\\", "a.txt"});
  {
    test::ProbeScript script(out, 0);
    os_tool_processes().start({test::args_probe_path(), parameters, folder});
  }
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  test::Reaper reaper{{report->pid}};
  EXPECT_EQ(report->args, (std::vector<std::string>{"-v", "--name=%TEMP%", "C:\\My Files\\drop folder\\", "a.txt"}));
  // Compares the folders themselves, not their spelling, since the tool may report the same folder
  // by another path.
  EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), folder)) << report->cwd;
  EXPECT_TRUE(report->fds.empty()) << "the tool inherits none of the launcher's files";
  // A constant instead of an #ifdef keeps this check compiled on both systems, though it runs only
  // on Windows.
  if (WINDOWS) {
    EXPECT_EQ(report->raw, windows_command_line(path_utf8(test::args_probe_path()), parameters));
  }
}

TEST(ToolProcesses, StartFailuresSayWhy) {
  test::TempDir dir;
  // A missing program, a missing working folder and an empty program path: each must throw a
  // runtime_error whose text is more than white space.
  const ToolStart requests[] = {
      {dir / "missing tool.exe", "", dir.path()},
      {test::args_probe_path(), "", dir / "no such folder"},
      {{}, "", dir.path()},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(path_utf8(request.program) + " in " + path_utf8(request.working_dir));
    try {
      os_tool_processes().start(request);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(trim(e.what()).empty());
    }
  }
}

TEST(ToolProcesses, EndTreeEndsTheToolAndTheProcessItStarted) {
  test::TempDir dir;
  auto out = dir / "report";
  auto child_out = dir / "child report";
  {
    test::ProbeScript script(out, 0, 60000);
    // Gives the process that the probe starts a report file of its own, so that its pid can be
    // learnt too.
    test::ScopedEnv child("PLIVEK_PROBE_CHILD_OUT", path_utf8(child_out));
    os_tool_processes().start({test::args_probe_path(), "", dir.path()});
  }
  auto report = test::wait_for_probe_report(out);
  auto child_report = test::wait_for_probe_report(child_out);
  ASSERT_TRUE(report && child_report);
  test::Reaper reaper{{report->pid, child_report->pid}};
  // Ties the two reports together: the pid the probe names as its child is the one that wrote the
  // second report.
  ASSERT_EQ(report->child, child_report->pid);
  // Both must be seen running first, or the waits after end_tree() would also pass for processes
  // that had ended by themselves.
  ASSERT_TRUE(test::process_running(report->pid));
  ASSERT_TRUE(test::process_running(child_report->pid));

  os_tool_processes().end_tree(static_cast<std::uint32_t>(report->pid));
  EXPECT_TRUE(wait_until_stopped(report->pid));
  EXPECT_TRUE(wait_until_stopped(child_report->pid)) << "only the parent's pid was given";

  // Ending it again, now that it is gone, is no failure.
  EXPECT_NO_THROW(os_tool_processes().end_tree(static_cast<std::uint32_t>(report->pid)));
}

}  // namespace
}  // namespace plivek::platform
