// Installer and uninstaller runs with a real program (args_probe) standing in for the vendor's.
#include <gtest/gtest.h>

#include "base/text.h"
#include "helpers/probe_client.h"
#include "launcher/installers.h"
#include "support/test_support.h"

namespace plivek::installers {
namespace {

#ifdef _WIN32
// A constant rather than a preprocessor branch in the tests, so the Windows cases are compiled on
// other systems too.
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// The probe copied to where a vendor would put its installer, under a folder with blanks.
std::filesystem::path place_probe(const test::TempDir& dir, const std::string& name) {
  auto folder = dir / "Program Files" / "Foo Vendor";
  std::filesystem::create_directories(folder);
  auto target = folder / name;
  std::filesystem::copy_file(test::args_probe_path(), target);
  return target;
}

TEST(InstallerRuns, ExitCodesAreClassifiedPerMode) {
  struct Case {
    long long code;
    Mode mode;
    Outcome expected;
  };
  std::vector<Case> cases = {
      {0, Mode::silent, {.ok = true, .code = 0, .mode = Mode::silent}},
      {1, Mode::silent, {.code = 1, .mode = Mode::silent, .error = "the installer exited with code 1"}},
      {0, Mode::guided, {.ok = true, .code = 0, .mode = Mode::guided}},
      {1, Mode::guided, {.ok = true, .code = 1, .mode = Mode::guided}},
  };
  if (WINDOWS) {
    // These codes need Windows: elsewhere a parent process normally sees only the low eight bits
    // of an exit status, so 1602 would arrive as 66.
    cases.insert(cases.end(),
                 {
                     {1602,
                      Mode::silent,
                      {.code = 1602, .cancelled = true, .mode = Mode::silent, .error = "cancelled before it finished"}},
                     {1602,
                      Mode::guided,
                      {.code = 1602, .cancelled = true, .mode = Mode::guided, .error = "cancelled before it finished"}},
                     {1603, Mode::silent, {.code = 1603, .mode = Mode::silent, .error = describe(1603, "Foo")}},
                     {1603, Mode::guided, {.ok = true, .code = 1603, .mode = Mode::guided}},
                     {3010, Mode::silent, {.ok = true, .code = 3010, .reboot = true, .mode = Mode::silent}},
                     {3010, Mode::guided, {.ok = true, .code = 3010, .reboot = true, .mode = Mode::guided}},
                 });
  }
  test::TempDir dir;
  auto installer = place_probe(dir, "FooSetup.exe");
  // Numbers the report files, so a run that wrote nothing cannot be passed by the report of the
  // run before.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + std::string(mode_name(c.mode)));
    auto out = dir / ("report-" + std::to_string(n++));
    test::ProbeScript script(out, c.code);
    // The switches have blanks around them on purpose; the probe must still receive exactly two
    // arguments. run_guided takes no switches at all.
    Outcome outcome = c.mode == Mode::silent ? run_installer(installer, "exe", "  /S /D=C:\\Foo  ", false, 60, "Foo")
                                             : run_guided(installer, "exe", false, 60, "Foo");
    // The records are compared as JSON, which covers each field at once and prints readably when
    // they differ.
    EXPECT_EQ(outcome.to_json(), c.expected.to_json());
    auto report = test::read_probe_report(out);
    ASSERT_TRUE(report);
    // Silent runs get the vendor's switches, guided runs nothing; both run in the installer's folder.
    const std::vector<std::string> expected_args =
        c.mode == Mode::silent ? std::vector<std::string>{"/S", "/D=C:\\Foo"} : std::vector<std::string>{};
    EXPECT_EQ(report->args, expected_args);
    // Asks the file system whether both paths are the same folder, so a different spelling of it
    // does not matter.
    EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), installer.parent_path())) << report->cwd;
  }
}

TEST(InstallerRuns, TimedOutInstallerIsReportedAndLeftRunning) {
  test::TempDir dir;
  auto installer = place_probe(dir, "SlowSetup.exe");
  auto out = dir / "report";
  // The probe is told to stay for 120000 ms while the run below waits only one second, so the
  // time-out comes long before the probe ends.
  test::ProbeScript script(out, 0, 120000);
  Outcome outcome = run_installer(installer, "exe", "/S", false, 1, "Foo");
  // The expected record has no exit code and is not ok: the program's result is unknown while it
  // is still running.
  EXPECT_EQ(
      outcome.to_json(),
      (Outcome{.timed_out = true, .error = "the installer is still running; it will finish on its own"}.to_json()));
  // Waits for the report instead of reading it once, because the probe was not waited for to its
  // end and may not have written it yet.
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  EXPECT_TRUE(test::process_running(report->pid));
  // The run leaves the probe alive, so the test ends it. Waiting until it is gone matters on
  // Windows, where the file of a running program cannot be deleted and the temporary folder could
  // not be cleared.
  test::kill_process(report->pid);
  EXPECT_TRUE(test::wait_until_gone(report->pid));
}

TEST(InstallerRuns, RecordedUninstallStrings) {
  test::TempDir dir;
  auto uninstaller = place_probe(dir, "unins000.exe");
  std::string path = path_utf8(uninstaller);
  struct Case {
    std::string text;
    std::string extra;
    bool quiet;
    std::vector<std::string> args;
  };
  // The first command also ends an argument in .exe, so splitting at the last .exe would swallow
  // the switches. A quiet run appends the extra switches after the recorded ones; in the second
  // case quiet is false, so "/S" must not reach the program. The quoted "un attended" has to
  // arrive as one argument.
  const Case cases[] = {
      // Unquoted, with blanks in the folder names: must still split right after the program.
      {path + " /SILENT /LOG=C:\\x.exe", "/NORESTART", true, {"/SILENT", "/LOG=C:\\x.exe", "/NORESTART"}},
      {"\"" + path + "\" --mode \"un attended\"", "/S", false, {"--mode", "un attended"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = dir / ("report-" + std::to_string(n++));
    test::ProbeScript script(out, 0);
    Outcome outcome = run_uninstaller(c.text, c.extra, c.quiet, false, 60, "Foo");
    EXPECT_TRUE(outcome.ok) << outcome.error.value_or("");
    // A removal with no quiet switches is reported as guided, because the user then answers the
    // program's own questions.
    EXPECT_EQ(outcome.mode, c.quiet ? Mode::silent : Mode::guided);
    auto report = test::read_probe_report(out);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->args, c.args);
  }
}

TEST(InstallerRuns, MissingInstallerIsAFailureWithTheSystemsText) {
  test::TempDir dir;
  Outcome outcome = run_installer(dir / "gone.exe", "exe", "/S", false, 10, "Foo");
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.cancelled);
  EXPECT_FALSE(outcome.timed_out);
  // Nothing was started, so there is no code. The text comes from the system and varies with it
  // and its language, which is why only its presence is checked.
  EXPECT_EQ(outcome.code, std::nullopt);
  ASSERT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.error->empty());
}

}  // namespace
}  // namespace plivek::installers
