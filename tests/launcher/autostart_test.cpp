// The start-at-login command and the failures that reach the caller, independent of the OS.
#include "launcher/autostart.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "fakes/fake_registry.h"

namespace plivek {
namespace {

using platform::Hive;

// The syntax is passed explicitly, so both quoting styles are checked on whichever OS runs the
// test. Windows paths keep their backslashes as they are, and --minimized follows the closing
// quote, outside the program's own argument.
TEST(LaunchCommand, QuotesTheProgramAsTheEntryReadsIt) {
  struct Case {
    const char* program;
    bool minimized;
    CommandSyntax syntax;
    const char* command;
  };
  const Case cases[] = {
      {R"(C:\Program Files\Plivek\PlivekLauncher.exe)", false, CommandSyntax::windows,
       R"("C:\Program Files\Plivek\PlivekLauncher.exe")"},
      {R"(C:\Program Files\Plivek\PlivekLauncher.exe)", true, CommandSyntax::windows,
       R"("C:\Program Files\Plivek\PlivekLauncher.exe" --minimized)"},
      {"/opt/plivek/plivek-launcher", false, CommandSyntax::desktop_entry, R"("/opt/plivek/plivek-launcher")"},
      // Inside the quotes of an Exec value ", `, $ and \ take a backslash and % is doubled.
      {R"(/home/u/my "tools"/$HOME/`x`/a\b/100%/launcher)", true, CommandSyntax::desktop_entry,
       R"("/home/u/my \"tools\"/\$HOME/\`x\`/a\\b/100%%/launcher" --minimized)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_command(utf8_path(c.program), c.minimized, c.syntax), c.command) << c.program;
  }
}

TEST(Autostart, ReadFailuresReadAsNoEntryWhileWriteFailuresReachTheCaller) {
  test::FakeRegistry registry;
  // A value is stored before access is denied, so the "off" state below can only come from the
  // failed read, not from an absent entry.
  registry.set_string(Hive::current_user, "Run", "PlivekLauncher", "\"C:\\old\\PlivekLauncher.exe\"");
  registry.deny(Hive::current_user, "Run");
  registry.deny(Hive::current_user, "Approved");
  Autostart autostart(std::make_unique<RunKeyEntry>(registry, "PlivekLauncher", "Run", "Approved"),
                      utf8_path("C:\\new\\PlivekLauncher.exe"));
  // Had the read succeeded, the command would be the old path instead of null.
  Json off = {
      {"enabled", false}, {"minimized", false}, {"command", nullptr}, {"disabled_by_windows", false}, {"stale", false}};
  EXPECT_EQ(autostart.state(), off);
  EXPECT_THROW(autostart.set(true), platform::RegistryError);
  // Switching off must throw as well. If the failure were swallowed, the caller would believe the
  // entry was removed while it still starts the program at login.
  EXPECT_THROW(autostart.set(false), platform::RegistryError);
}

}  // namespace
}  // namespace plivek
