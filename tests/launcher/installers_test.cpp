/*
 * Checks the rules for building installer and uninstaller commands and for judging how they ended,
 * without starting a program. Recorded or configured text is split into a program and its
 * parameters, completed with the switches for a quiet run, and handed to a runner; the runner's
 * code or error text is then classified into an Outcome. The pieces are tested alone with tables
 * of cases, and at the end together through a fake runner that records the requests. Windows paths
 * are plain text here, so most cases need no such file to exist.
 */
#include "launcher/installers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/text.h"
#include "fakes/fake_runner.h"
#include "support/test_support.h"

namespace plivek::installers {
namespace {

using platform::RunResult;

// The placeholder is kept so that the same text can be checked with a tool's name and with the
// word used when there is none.
const std::string FATAL_1603 =
    "the installer reported a fatal error (1603); it may need admin rights, or {name} may already be partly "
    "installed";

}  // namespace

// GoogleTest finds this by the namespace of Command. That lookup does not reach into an unnamed
// namespace, so the surrounding one is closed before it and opened again afterwards.
void PrintTo(const Command& command, std::ostream* out) {
  *out << "{program: " << command.program << ", parameters: " << command.parameters << "}";
}

namespace {

// Replaces the first placeholder only; 6 is the length of "{name}". The text must contain it:
// otherwise find returns npos and replace throws.
std::string with_name(std::string text, const std::string& name) {
  text.replace(text.find("{name}"), 6, name);
  return text;
}

TEST(Installers, ClassifyFollowsTheRuleOrder) {
  struct Case {
    const char* label;
    // 64 bits wide because an exit code can exceed the signed 32-bit range: 3221225477 in the last
    // case would turn into -1073741819.
    std::optional<std::int64_t> code;
    std::optional<std::string> error;
    Mode mode;
    Outcome expected;
  };
  const std::string still_running = "the installer is still running; it will finish on its own";
  // An error text is looked at before a code: "cancelled" and "timeout" are fixed words with
  // outcomes of their own, and other texts are passed on as they are. Next come the cancel codes
  // 1602 and 1223, which hold for guided runs too. After that a guided run counts as ok whatever
  // its code, even 1603, while a silent run is ok only with 0 or a code that asks for a restart.
  const Case cases[] = {
      {"prompt declined",
       std::nullopt,
       "cancelled",
       Mode::silent,
       {.cancelled = true, .mode = Mode::silent, .error = "cancelled at the Windows permission prompt"}},
      {"prompt declined, guided",
       std::nullopt,
       "cancelled",
       Mode::guided,
       {.cancelled = true, .mode = Mode::guided, .error = "cancelled at the Windows permission prompt"}},
      {"time-out",
       std::nullopt,
       "timeout",
       Mode::guided,
       {.timed_out = true, .mode = Mode::guided, .error = still_running}},
      {"start failure",
       std::nullopt,
       "Access is denied.",
       Mode::guided,
       {.mode = Mode::guided, .error = "Access is denied."}},
      {"an error beats a code",
       0,
       "the program was ended by signal 9",
       Mode::silent,
       {.mode = Mode::silent, .error = "the program was ended by signal 9"}},
      {"neither code nor error",
       std::nullopt,
       std::nullopt,
       Mode::guided,
       {.mode = Mode::guided, .error = "the installer ended without an exit code"}},
      {"1602 silent",
       1602,
       std::nullopt,
       Mode::silent,
       {.code = 1602, .cancelled = true, .mode = Mode::silent, .error = "cancelled before it finished"}},
      {"1602 guided",
       1602,
       std::nullopt,
       Mode::guided,
       {.code = 1602, .cancelled = true, .mode = Mode::guided, .error = "cancelled before it finished"}},
      {"1223 guided",
       1223,
       std::nullopt,
       Mode::guided,
       {.code = 1223, .cancelled = true, .mode = Mode::guided, .error = "cancelled before it finished"}},
      {"guided 1", 1, std::nullopt, Mode::guided, {.ok = true, .code = 1, .mode = Mode::guided}},
      {"guided 1603", 1603, std::nullopt, Mode::guided, {.ok = true, .code = 1603, .mode = Mode::guided}},
      {"guided 3010",
       3010,
       std::nullopt,
       Mode::guided,
       {.ok = true, .code = 3010, .reboot = true, .mode = Mode::guided}},
      {"silent 0", 0, std::nullopt, Mode::silent, {.ok = true, .code = 0, .mode = Mode::silent}},
      {"silent 1641",
       1641,
       std::nullopt,
       Mode::silent,
       {.ok = true, .code = 1641, .reboot = true, .mode = Mode::silent}},
      {"silent 3011",
       3011,
       std::nullopt,
       Mode::silent,
       {.ok = true, .code = 3011, .reboot = true, .mode = Mode::silent}},
      {"silent 1",
       1,
       std::nullopt,
       Mode::silent,
       {.code = 1, .mode = Mode::silent, .error = "the installer exited with code 1"}},
      {"silent 1603",
       1603,
       std::nullopt,
       Mode::silent,
       {.code = 1603, .mode = Mode::silent, .error = with_name(FATAL_1603, "Foo")}},
      {"silent crash code",
       3221225477LL,
       std::nullopt,
       Mode::silent,
       {.code = 3221225477LL, .mode = Mode::silent, .error = "the installer exited with code 3221225477"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.code, c.error, c.mode, "Foo").to_json(), c.expected.to_json()) << c.label;
  }
}

TEST(Installers, DescribeFillsInTheToolName) {
  struct Case {
    std::int64_t code;
    std::string name;
    std::string expected;
  };
  // An empty name becomes "it", so the sentence still reads well. Codes without a text of their
  // own, including negative ones, are shown as the bare number.
  const Case cases[] = {
      {1603, "Foo", with_name(FATAL_1603, "Foo")},
      {1603, "", with_name(FATAL_1603, "it")},
      {1605, "Foo Bar", "Windows says Foo Bar is not installed"},
      {1638, "", "another version of it is already installed; remove it first"},
      {1618, "Foo", "another installation is already running - try again in a minute"},
      {1601, "Foo", "the Windows Installer service is not available"},
      {1633, "Foo", "this package is not supported on this kind of Windows"},
      {2, "Foo", "the installer exited with code 2"},
      {-1, "", "the installer exited with code -1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.code, c.name), c.expected) << c.code << " " << c.name;
  }
  // A name that itself reads "{name}" is put in once, not again and again.
  EXPECT_EQ(describe(1605, "{name}"), "Windows says {name} is not installed");
}

TEST(Installers, OutcomeRecordHasExactlyItsFields) {
  // Compared as text, so the order of the members counts too, and absent values must appear as
  // null instead of being left out.
  EXPECT_EQ(
      Outcome{}.to_json().dump(),
      R"({"ok":false,"code":null,"reboot":false,"cancelled":false,"timed_out":false,"mode":"silent","error":null})");
  Outcome done{.ok = true, .code = 3010, .reboot = true, .mode = Mode::guided};
  EXPECT_EQ(
      done.to_json().dump(),
      R"({"ok":true,"code":3010,"reboot":true,"cancelled":false,"timed_out":false,"mode":"guided","error":null})");
}

TEST(Installers, InstallCommands) {
  struct Case {
    const char* path;
    const char* kind;
    const char* silent_args;
    bool quiet;
    Command expected;
  };
  // The kind is accepted in any case and with blanks around it. A package always gets its path in
  // quotes, and a quiet run adds /qn /norestart before the vendor's arguments; arguments that are
  // only blanks leave no trailing space. Without quiet the vendor's arguments are dropped for both
  // kinds, so the user sees the normal installer.
  const Case cases[] = {
      {"C:\\Cache\\Foo.msi",
       "msi",
       "ALLUSERS=1",
       true,
       {"msiexec.exe", "/i \"C:\\Cache\\Foo.msi\" /qn /norestart ALLUSERS=1"}},
      {"C:\\Cache\\Foo.msi", " MSI ", "  ", true, {"msiexec.exe", "/i \"C:\\Cache\\Foo.msi\" /qn /norestart"}},
      {"C:\\Cache\\Foo.msi", "msi", "ALLUSERS=1", false, {"msiexec.exe", "/i \"C:\\Cache\\Foo.msi\""}},
      {"C:\\Cache\\Foo Setup.msi", "msi", "", false, {"msiexec.exe", "/i \"C:\\Cache\\Foo Setup.msi\""}},
      {"C:\\Cache\\FooSetup.exe", "exe", "  /S /D=C:\\Foo  ", true, {"C:\\Cache\\FooSetup.exe", "/S /D=C:\\Foo"}},
      {"C:\\Cache\\FooSetup.exe", "exe", "/S", false, {"C:\\Cache\\FooSetup.exe", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install_command(utf8_path(c.path), c.kind, c.silent_args, c.quiet), c.expected)
        << c.path << " " << c.kind << " quiet=" << c.quiet;
  }
}

TEST(Installers, SplitCommandTakesTheShortestProgramPrefix) {
  struct Case {
    const char* text;
    Command expected;
  };
  // An unquoted program ends at the first .exe, .com, .cmd or .bat, in any case, that is followed
  // by a blank or the end. In "C:\a\x.exe /log C:\b\y.exe" that is x.exe, and the rest stays a
  // parameter. If nothing matches, the whole text is the program. A quoted program ends at the
  // closing quote even with no blank after it, and without a closing quote it takes everything.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"C:\\Program Files\\Foo\\unins000.exe /SILENT", {"C:\\Program Files\\Foo\\unins000.exe", "/SILENT"}},
      {"C:\\a\\x.exe /log C:\\b\\y.exe", {"C:\\a\\x.exe", "/log C:\\b\\y.exe"}},
      {"C:\\Tools\\REMOVE.CMD   /q  ", {"C:\\Tools\\REMOVE.CMD", "/q"}},
      {"C:\\Tools\\old.com x", {"C:\\Tools\\old.com", "x"}},
      {"C:\\Tools\\clean.bat", {"C:\\Tools\\clean.bat", ""}},
      {"no program here at all", {"no program here at all", ""}},
      {"  \"C:\\Program Files\\Foo\\u.exe\" /S /x  ", {"C:\\Program Files\\Foo\\u.exe", "/S /x"}},
      {"\"C:\\Program Files\\Foo\\u.exe\"/S", {"C:\\Program Files\\Foo\\u.exe", "/S"}},
      {"\"C:\\Program Files\\Foo\\u.exe /S", {"C:\\Program Files\\Foo\\u.exe /S", ""}},
      {"\"", {"", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_command(c.text), c.expected) << c.text;
  }
}

TEST(Installers, SplitCommandAcceptsAnExistingFileWithoutSuffix) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "Vendor Tools" / "bin");
  // The name has a blank and no suffix, so only a look at the disk can tell where the program
  // ends.
  test::write_file(dir / "Vendor Tools" / "bin" / "remove tool", "x");
  std::string program = path_utf8(dir / "Vendor Tools" / "bin" / "remove tool");
  // The shorter candidates, such as the one ending in "bin/remove", are not files, so the split
  // falls after "remove tool".
  EXPECT_EQ(split_command(program + " --all now"), (Command{program, "--all now"}));
  // A folder is no program: "<dir>/Vendor Tools/bin" exists but does not end the program.
  std::string folder = path_utf8(dir / "Vendor Tools" / "bin");
  // With no file among the candidates the text is not split, and " x" stays part of the program.
  EXPECT_EQ(split_command(folder + " x"), (Command{folder + " x", ""}));
}

TEST(Installers, UninstallParts) {
  struct Case {
    const char* text;
    const char* extra;
    bool quiet;
    Command expected;
  };
  const char* code = "{12345678-ABCD-1234-ABCD-1234567890AB}";
  // Recorded package commands often say /I, which opens maintenance instead of removing, so the
  // switch is expected to become /x before the same product code.
  const std::string x = std::string("/x") + code;
  // For msiexec, with or without path and suffix, /i or -i becomes /x and a blank after it is
  // kept, while an existing /X is left as written. A quiet run adds only what is missing: /quiet
  // or /QN stands in for /qn, and /NoRestart for /norestart. The vendor's extra switches are not
  // used for packages. For other programs they are appended after the recorded parameters, trimmed
  // and only when quiet. A blank command gives an empty Command.
  const Case cases[] = {
      {"MsiExec.exe /I{12345678-ABCD-1234-ABCD-1234567890AB}", "/S", true, {"MsiExec.exe", x + " /qn /norestart"}},
      {"MsiExec.exe /I{12345678-ABCD-1234-ABCD-1234567890AB}", "/S", false, {"MsiExec.exe", x}},
      {"MsiExec.exe /I{12345678-ABCD-1234-ABCD-1234567890AB} /quiet",
       "",
       true,
       {"MsiExec.exe", x + " /quiet /norestart"}},
      {"MsiExec.exe   /X{12345678-ABCD-1234-ABCD-1234567890AB}  /QN  /NoRestart",
       "",
       true,
       {"MsiExec.exe", std::string("/X") + code + " /QN /NoRestart"}},
      {"\"C:\\Windows\\System32\\msiexec\" -i {12345678-ABCD-1234-ABCD-1234567890AB}",
       "",
       true,
       {"C:\\Windows\\System32\\msiexec", std::string("/x ") + code + " /qn /norestart"}},
      {"\"C:\\Windows\\System32\\MSIEXEC.EXE\" /i{12345678-ABCD-1234-ABCD-1234567890AB} /l*v C:\\log.txt",
       "",
       true,
       {"C:\\Windows\\System32\\MSIEXEC.EXE", x + " /l*v C:\\log.txt /qn /norestart"}},
      {"\"C:\\Program Files\\Foo\\unins000.exe\"",
       " /VERYSILENT ",
       true,
       {"C:\\Program Files\\Foo\\unins000.exe", "/VERYSILENT"}},
      {"\"C:\\Program Files\\Foo\\unins000.exe\" /log",
       "/VERYSILENT",
       true,
       {"C:\\Program Files\\Foo\\unins000.exe", "/log /VERYSILENT"}},
      {"\"C:\\Program Files\\Foo\\unins000.exe\" /log",
       "/VERYSILENT",
       false,
       {"C:\\Program Files\\Foo\\unins000.exe", "/log"}},
      {"C:\\Program Files\\Foo\\uninst.exe", "   ", true, {"C:\\Program Files\\Foo\\uninst.exe", ""}},
      {"   ", "/S", true, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uninstall_parts(c.text, c.extra, c.quiet), c.expected) << c.text << " quiet=" << c.quiet;
  }
}

TEST(Installers, CommandLineQuotesTheProgramAndKeepsTheParameters) {
  // The program is quoted only when it contains a blank. The parameters lose their outer blanks
  // but are otherwise untouched, closing backslash included.
  EXPECT_EQ(command_line("C:\\Program Files\\Foo\\setup.exe", "  /S /D=C:\\x\\  "),
            "\"C:\\Program Files\\Foo\\setup.exe\" /S /D=C:\\x\\");
  EXPECT_EQ(command_line("msiexec.exe", "/i \"C:\\a b\\Foo.msi\""), "msiexec.exe /i \"C:\\a b\\Foo.msi\"");
  EXPECT_EQ(command_line("C:\\Tools\\a.exe", ""), "C:\\Tools\\a.exe");
  // The closing backslash is doubled. A single one before the quote would be read as an escaped
  // quote, and the program's name would run on into the parameters.
  EXPECT_EQ(command_line("C:\\My Tools\\", " "), "\"C:\\My Tools\\\\\"");
}

TEST(Installers, RunsHandTheRightRequestToTheRunner) {
  test::FakeRunner runner;
  // 3010 is a success that asks for a restart, so the first outcome also shows that the runner's
  // code goes through the classification.
  runner.answer(RunResult::exited(3010));
  const auto installer = std::filesystem::path("cache") / "downloads" / "Foo.msi";
  const std::string quoted = "\"" + path_utf8(installer) + "\"";

  Outcome silent = run_installer(installer, "msi", "ALLUSERS=1", true, 900, "Foo", &runner);
  Outcome guided = run_guided(installer, "msi", false, 3600, "Foo", &runner);
  Outcome quiet_removal = run_uninstaller("MsiExec.exe /I{X}", "", true, true, 900, "Foo", &runner);
  Outcome guided_removal = run_uninstaller("\"C:\\Foo\\unins.exe\" /log", "/S", false, false, 3600, "Foo", &runner);

  EXPECT_EQ(silent.to_json(), (Outcome{.ok = true, .code = 3010, .reboot = true, .mode = Mode::silent}.to_json()));
  EXPECT_EQ(guided.mode, Mode::guided);
  EXPECT_EQ(quiet_removal.mode, Mode::silent);
  EXPECT_EQ(guided_removal.mode, Mode::guided);

  auto requests = runner.requests();
  // The loop below indexes the expected array by the request number, so a surplus request must
  // stop the test here.
  ASSERT_EQ(requests.size(), 4u);
  struct Expected {
    std::string program, parameters;
    // Installers start in the folder that holds them. For a removal there is no such file at hand,
    // so no folder is set.
    std::optional<std::filesystem::path> working_dir;
    bool elevated;
    std::optional<double> timeout;
    bool hide;
  };
  // The entries follow the order of the four calls above. Windows are hidden in the quiet runs
  // only, because a guided run needs its window for the user. Elevation and time-out are handed
  // through as given; "{X}" shows that the product code is not checked for its form.
  const Expected expected[] = {
      {"msiexec.exe", "/i " + quoted + " /qn /norestart ALLUSERS=1", installer.parent_path(), true, 900, true},
      {"msiexec.exe", "/i " + quoted, installer.parent_path(), false, 3600, false},
      {"MsiExec.exe", "/x{X} /qn /norestart", std::nullopt, true, 900, true},
      {"C:\\Foo\\unins.exe", "/log", std::nullopt, false, 3600, false},
  };
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].program, expected[i].program);
    EXPECT_EQ(requests[i].parameters, expected[i].parameters);
    EXPECT_EQ(requests[i].working_dir, expected[i].working_dir);
    EXPECT_EQ(requests[i].elevated, expected[i].elevated);
    EXPECT_EQ(requests[i].timeout_seconds, expected[i].timeout);
    EXPECT_EQ(requests[i].hide, expected[i].hide);
  }
}

TEST(Installers, RunFailuresEndInAnOutcome) {
  test::FakeRunner runner;
  // A blank command ends before the runner is asked, so there is an outcome but no request, and
  // the mode still follows the quiet argument.
  Outcome nothing = run_uninstaller("  ", "/S", false, false, 3600, "Foo", &runner);
  EXPECT_EQ(nothing.to_json(), (Outcome{.mode = Mode::guided, .error = "no uninstall command is recorded"}.to_json()));
  EXPECT_TRUE(runner.requests().empty());

  // Stands for a runner that throws instead of returning a result. The exception must not leave
  // run_installer; its text becomes the error of the outcome.
  class ThrowingRunner : public platform::ProcessRunner {
   public:
    RunResult run_and_wait(const platform::RunRequest&) override { throw std::runtime_error("no handles left"); }
  } throwing;
  Outcome thrown = run_installer(utf8_path("C:\\Cache\\Foo.exe"), "exe", "/S", false, 900, "Foo", &throwing);
  EXPECT_EQ(thrown.to_json(), (Outcome{.mode = Mode::silent, .error = "no handles left"}.to_json()));

  // "timeout" is the fixed word that the classification turns into timed_out, so it must not
  // appear as an ordinary start failure.
  runner.answer(RunResult::failed("timeout"));
  Outcome waited = run_guided(utf8_path("C:\\Cache\\Foo.exe"), "exe", false, 1, "Foo", &runner);
  EXPECT_TRUE(waited.timed_out);
  EXPECT_FALSE(waited.ok);
  EXPECT_EQ(waited.code, std::nullopt);
}

}  // namespace
}  // namespace plivek::installers
