// The OS runner against real child processes (args_probe), on Linux natively and on Windows under Wine.
#include "platform/runner.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "helpers/probe_client.h"
#include "launcher/launch_args.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

#ifdef _WIN32
// A constant instead of #ifdef blocks in the tests, so both branches are compiled on every system.
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

std::string probe() { return path_utf8(test::args_probe_path()); }

TEST(Runner, ExitCodesComeBack) {
  test::TempDir dir;
  // Linux keeps only the low 8 bits of an exit status: 1602 would come back as 1602 - 6 * 256 =
  // 66. These three fit on both systems.
  std::vector<long long> codes = {0, 1, 42};
  if (WINDOWS) {
    // Installer codes need all 32 bits, which only Windows keeps.
    codes.insert(codes.end(), {1602, 1603, 3010});
  }
  for (long long code : codes) {
    SCOPED_TRACE(code);
    auto out = dir / ("report-" + std::to_string(code));
    test::ProbeScript script(out, code);
    // The request's fields are, in order, program, parameters, working folder, elevation, time
    // limit and whether to hide the window.
    RunResult result = os_process_runner().run_and_wait({probe(), "", std::nullopt, false, 60.0, true});
    EXPECT_EQ(result.code, code);
    EXPECT_EQ(result.error, std::nullopt);
    // The report shows that the probe itself ran, so the code was not made up by the runner.
    EXPECT_TRUE(test::read_probe_report(out).has_value());
  }
}

// The tool must see the arguments a Windows program derives from the text, with nothing expanded.
TEST(Runner, ArgumentsArriveIntact) {
  struct Case {
    std::string parameters;
    std::vector<std::string> expected;
  };
  // Backslashes are special only in front of a quote. In the "say" case \" gives a plain quote,
  // the two backslashes before the closing quote give one, and the two before "server" both stay.
  // The case with %TEMP% and $HOME would change if a shell or an expansion step came between. In
  // the last one, the blanks at the ends and the double space produce no empty arguments.
  const Case cases[] = {
      {"", {}},
      {"-f C:\\logs\\a.txt", {"-f", "C:\\logs\\a.txt"}},
      {launch_args::parameters("-v", {"C:\\My Files\\drop folder\\"}), {"-v", "C:\\My Files\\drop folder\\"}},
      {launch_args::parameters("", {"C:\\My Files\\a.txt", "plain", ""}), {"C:\\My Files\\a.txt", "plain", ""}},
      {"a \"b c\" d", {"a", "b c", "d"}},
      {"say \\\"hi\\\" \"x\\\\\" \\\\server\\share", {"say", "\"hi\"", "x\\", "\\\\server\\share"}},
      {"%TEMP%\\x $HOME `id` ;|&", {"%TEMP%\\x", "$HOME", "`id`", ";|&"}},
      {"\tGr\xC3\xBC\xC3\x9F"
       "e  \xE2\x82\xAC ",
       {"Gr\xC3\xBC\xC3\x9F"
        "e",
        "\xE2\x82\xAC"}},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    // A report of its own for each case, so a stale one from an earlier case can never be read as
    // this one's.
    auto out = dir / ("report-" + std::to_string(n++));
    test::ProbeScript script(out, 0);
    RunResult result = os_process_runner().run_and_wait({probe(), c.parameters, std::nullopt, false, 60.0, true});
    ASSERT_EQ(result.code, 0) << result.error.value_or("");
    auto report = test::read_probe_report(out);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, c.expected);
    // launch_args::split must agree with what a real child receives, since both are checked
    // against the same text.
    EXPECT_EQ(report->args, launch_args::split(c.parameters));
    if (WINDOWS) {
      // Windows hands a program one single command line, so there the exact text can be compared
      // too, including the program's own part.
      EXPECT_EQ(report->raw, windows_command_line(probe(), c.parameters));
    }
  }
}

TEST(Runner, WorkingFolder) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "work folder");
  auto out = dir / "report";
  {
    // The block ends this script before the second one is set up further down.
    test::ProbeScript script(out, 0);
    RunResult result = os_process_runner().run_and_wait({probe(), "", dir / "work folder", false, 60.0, false});
    ASSERT_EQ(result.code, 0) << result.error.value_or("");
  }
  auto report = test::read_probe_report(out);
  ASSERT_TRUE(report);
  // Asks whether both paths lead to the same folder, since the child may report another spelling
  // of it, for example with links resolved.
  EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), dir / "work folder")) << report->cwd;

  auto out2 = dir / "report2";
  test::ProbeScript script(out2, 0);
  // Without a working folder in the request, the child starts in the launcher's current one.
  ASSERT_EQ(os_process_runner().run_and_wait({probe(), "", std::nullopt, false, 60.0, false}).code, 0);
  report = test::read_probe_report(out2);
  ASSERT_TRUE(report);
  EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), std::filesystem::current_path())) << report->cwd;
}

TEST(Runner, TimedOutProgramIsLeftRunning) {
  test::TempDir dir;
  auto out = dir / "report";
  // The third argument keeps the probe running far beyond the limit of 1.0 given to the runner.
  test::ProbeScript script(out, 0, 120000);
  RunResult result = os_process_runner().run_and_wait({probe(), "", std::nullopt, false, 1.0, true});
  EXPECT_EQ(result.error, std::string(RUN_TIMED_OUT));
  EXPECT_EQ(result.code, std::nullopt);
  // The runner may give up before the probe has written its report, so the test waits for it; the
  // process id comes from there.
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  EXPECT_TRUE(test::process_running(report->pid));
  // The runner leaves the program alone after a timeout, so the test has to end it.
  test::kill_process(report->pid);
  // Once it ends it is reaped, not kept as a zombie.
  EXPECT_TRUE(test::wait_until_gone(report->pid));
}

TEST(Runner, StartFailuresAreErrorTexts) {
  test::TempDir dir;
  // A missing program, a missing working folder and an empty program name. Each must come back as
  // a result with a text; none may throw.
  const RunRequest requests[] = {
      {path_utf8(dir / "missing program.exe"), "/S", std::nullopt, false, 10.0, true},
      {probe(), "", dir / "no such folder", false, 10.0, true},
      {"", "", std::nullopt, false, 10.0, true},
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request.program);
    RunResult result = os_process_runner().run_and_wait(request);
    EXPECT_EQ(result.code, std::nullopt);
    ASSERT_TRUE(result.error);
    EXPECT_FALSE(result.error->empty());
    // These two texts stand for other endings, so a failed start must not be mistaken for them.
    EXPECT_NE(*result.error, RUN_TIMED_OUT);
    EXPECT_NE(*result.error, RUN_CANCELLED);
  }
}

TEST(Runner, FactoryGivesAWorkingRunner) {
  test::TempDir dir;
  test::ProbeScript script(dir / "report", 7);
  auto runner = make_os_process_runner();
  EXPECT_EQ(runner->run_and_wait({probe(), "x", std::nullopt, false, 60.0, true}).code, 7);
}

}  // namespace
}  // namespace plivek::platform
