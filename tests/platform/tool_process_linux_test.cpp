// What only Linux has to arrange itself: a started tool that the system, not the launcher, reaps;
// a tree that ignores TERM; no elevation.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "helpers/probe_client.h"
#include "platform/tool_process.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

TEST(ToolProcessesLinux, ToolLeadsItsOwnSessionAndIsNoChildOfTheLauncher) {
  test::TempDir dir;
  auto out = dir / "report";
  {
    // The script object lives only in this block, so it is gone again before the report is
    // awaited.
    test::ProbeScript script(out, 0, 300);
    os_tool_processes().start({test::args_probe_path(), "", dir.path()});
  }
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  auto pid = static_cast<pid_t>(report->pid);
  // A session's id is the pid of its leader, so equality shows that the tool leads one; the next
  // check shows that it is not the launcher's.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));
  int status = 0;
  errno = 0;
  // For a child that still runs, WNOHANG would give 0; only a pid that is no child of this process
  // gives -1 with ECHILD.
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child of the launcher would stay a zombie until the launcher reaps it";
}

TEST(ToolProcessesLinux, TreeThatIgnoresTermIsKilled) {
  test::TempDir dir;
  auto grandchild_file = dir / "grandchild";
  // The shell puts sleep in the background, writes its pid ($!) to the file and then waits, so
  // parent and child are both alive when the tree is ended.
  std::string script = "sleep 60 & echo $! > '" + path_utf8(grandchild_file) + "'; wait";
  pid_t shell = ::fork();
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::signal(SIGTERM, SIG_IGN);  // inherited by the shell and its sleep
    ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::uint64_t grandchild = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (grandchild == 0 && std::chrono::steady_clock::now() < until) {
    std::string text = std::filesystem::exists(grandchild_file) ? test::read_file(grandchild_file) : "";
    // The newline is the last thing echo writes. Without it the file may hold only the first
    // digits, which would parse as some other pid.
    if (!text.empty() && text.back() == '\n') {
      grandchild = std::stoull(text);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ASSERT_NE(grandchild, 0u);

  os_tool_processes().end_tree(static_cast<std::uint32_t>(shell));
  int status = 0;
  // The shell is this test's own child, so it stays a zombie with its exit status until it is
  // collected here.
  ASSERT_EQ(::waitpid(shell, &status, 0), shell);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The sleep is no child of the test, so waitpid() cannot collect it; it is polled for up to 20 s
  // instead.
  while (test::process_running(grandchild) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(test::process_running(grandchild));
}

TEST(ToolProcessesLinux, RefusesElevationAndPidsThatAddressGroups) {
  test::TempDir dir;
  try {
    os_tool_processes().start_elevated({test::args_probe_path(), "", dir.path()});
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "programs cannot be run with administrator rights on Linux");
  }
  // kill() would read these as this process group or every process.
  for (std::uint32_t pid : {0u, 0xFFFFFFFFu}) {
    // As a signed pid_t 0xFFFFFFFF is -1, so both values must be refused before any signal is
    // sent.
    EXPECT_THROW(os_tool_processes().end_tree(pid), std::runtime_error) << pid;
  }
}

}  // namespace
}  // namespace plivek::platform
