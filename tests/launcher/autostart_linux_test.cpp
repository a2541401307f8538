// Start at login through a real XDG autostart file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "fakes/fake_registry.h"
#include "launcher/autostart.h"
#include "platform/environment.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

// The same name goes into AUTOSTART_VALUE and the fixture's file path, so the tests inspect the
// very file that the entry reads and writes.
const std::string VALUE = "PlivekLauncher_Test";

// Member order matters: config must exist before xdg and file, which are built from its path.
// Destruction runs in reverse, so xdg ends before the folder it points to.
struct AutostartFixture {
  test::TempDir config;
  test::ScopedEnv xdg{"XDG_CONFIG_HOME", path_utf8(config.path())};
  test::FakeRegistry registry;
  fs::path file = config.path() / "autostart" / (VALUE + ".desktop");

  // Only AUTOSTART_VALUE is replaced in the copied identity. RUN_SCRIPT stays as it is, so the
  // tests can work out the expected command from identity() themselves.
  std::unique_ptr<Autostart> make() {
    Identity id = identity();
    id.AUTOSTART_VALUE = VALUE;
    return make_autostart(registry, id);
  }
  void write_entry(const std::string& body) {
    fs::create_directories(file.parent_path());
    test::write_file(file, body);
  }
};

// A missing command becomes JSON null while an empty one stays "", which keeps "no file" apart
// from "a file without a command". The whole object is compared, so an extra or missing key fails
// too.
Json record(bool enabled, bool minimized, std::optional<std::string> command, bool disabled, bool stale) {
  return {{"enabled", enabled},
          {"minimized", minimized},
          {"command", command ? Json(*command) : Json(nullptr)},
          {"disabled_by_windows", disabled},
          {"stale", stale}};
}

TEST(AutostartLinux, ReadsTheEntryFileAsTheOsDoes) {
  const std::string current = launch_command(identity().RUN_SCRIPT, false);
  const std::string old = "\"/old/place/plivek-launcher\"";
  struct Case {
    const char* what;
    std::optional<std::string> body;
    Json expected;
  };
  // An existing file counts as enabled even when it is switched off; that shows only in
  // disabled_by_windows. A trailing --minimized does not make the current command stale, but it
  // must be a separate word: glued to the closing quote it stays part of the command and minimized
  // is false.
  const Case cases[] = {
      {"no file", std::nullopt, record(false, false, std::nullopt, false, false)},
      {"the current command", "[Desktop Entry]\nType=Application\nExec=" + current + "\n",
       record(true, false, current, false, false)},
      {"the current command, minimized", "[Desktop Entry]\nExec = " + current + " --minimized\n",
       record(true, true, current + " --minimized", false, false)},
      {"an older place", "[Desktop Entry]\nExec=" + old + "\n", record(true, false, old, false, true)},
      {"switched off with Hidden", "[Desktop Entry]\nExec=" + current + "\nHidden=true\n",
       record(true, false, current, true, false)},
      {"switched off the GNOME way", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=" + current + "\n",
       record(true, false, current, true, false)},
      {"switched on the GNOME way", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\nHidden=false\nExec=" + current,
       record(true, false, current, false, false)},
      {"keys of another group", "[Desktop Action x]\nExec=" + old + "\nHidden=true\n[Desktop Entry]\nExec=" + current,
       record(true, false, current, false, false)},
      {"an empty command", "[Desktop Entry]\nExec=\n", record(true, false, "", false, true)},
      {"no command at all", "[Desktop Entry]\nType=Application\n", record(true, false, "", false, true)},
      {"--minimized inside a word", "[Desktop Entry]\nExec=" + old + "--minimized\n",
       record(true, false, old + "--minimized", false, true)},
  };
  // A new fixture for each case gives it an empty config folder, so no entry leaks into the next
  // case.
  for (const auto& c : cases) {
    AutostartFixture f;
    if (c.body) {
      f.write_entry(*c.body);
    }
    EXPECT_EQ(f.make()->state(), c.expected) << c.what;
  }
}

TEST(AutostartLinux, SetWritesOnlyItsOwnFileAndKeepsTheUsersSwitchOff) {
  AutostartFixture f;
  f.write_entry("[Desktop Entry]\nExec=\"/old/place/plivek-launcher\"\nX-GNOME-Autostart-enabled=false\n");
  test::write_file(f.file.parent_path() / "other.desktop", "[Desktop Entry]\nExec=other\n");
  auto autostart = f.make();
  const std::string current = launch_command(identity().RUN_SCRIPT, true);

  // The old path is replaced, so stale becomes false, yet the user's
  // X-GNOME-Autostart-enabled=false survives and the entry still reports as disabled.
  EXPECT_EQ(autostart->set(true, true), record(true, true, current, true, false));
  std::string text = test::read_file(f.file);
  // The seeded entry had no Type line, so this one must come from set().
  EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-GNOME-Autostart-enabled=false\n"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(f.file.string() + ".tmp"));

  EXPECT_EQ(autostart->set(false), record(false, false, std::nullopt, false, false));
  EXPECT_FALSE(fs::exists(f.file));
  // Switching off twice must work: the file is already gone, and that is not an error.
  EXPECT_EQ(autostart->set(false), record(false, false, std::nullopt, false, false));
  EXPECT_EQ(test::read_file(f.file.parent_path() / "other.desktop"), "[Desktop Entry]\nExec=other\n");
}

TEST(AutostartLinux, APathWithSpecialCharactersSurvivesTheFile) {
  AutostartFixture f;
  auto program = utf8_path(R"(/home/u/my "tools"/$HOME/a\b/100%/launcher)");
  // Built directly instead of through make(), because the program path has to be chosen here.
  Autostart autostart(std::make_unique<DesktopFileEntry>(f.file.parent_path(), VALUE, "Plivek Launcher"), program);
  Json state = autostart.set(true);
  EXPECT_EQ(state["stale"], false);
  // Reading undoes the file's escapes but keeps the Exec quoting. The folder a\b is a\\b in the
  // command and a\\\\b in the file, while 100% is 100%% in both, since only backslashes double
  // again.
  EXPECT_EQ(state["command"], R"("/home/u/my \"tools\"/\$HOME/a\\b/100%%/launcher")");
  // The file's own escapes double every backslash once more.
  EXPECT_NE(test::read_file(f.file).find(R"(Exec="/home/u/my \\"tools\\"/\\$HOME/a\\\\b/100%%/launcher")"),
            std::string::npos)
      << test::read_file(f.file);
}

// An unset, empty or relative XDG_CONFIG_HOME falls back to .config under HOME; only an absolute
// path is used.
TEST(AutostartLinux, FolderFollowsXdgConfigHomeElseHome) {
  test::TempDir home;
  test::ScopedEnv home_env("HOME", path_utf8(home.path()));
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative/config")}) {
    test::ScopedEnv xdg("XDG_CONFIG_HOME", value);
    EXPECT_EQ(DesktopFileEntry::default_folder(), home.path() / ".config" / "autostart");
  }
  test::ScopedEnv xdg("XDG_CONFIG_HOME", "/somewhere/config");
  EXPECT_EQ(DesktopFileEntry::default_folder(), fs::path("/somewhere/config/autostart"));
}

TEST(AutostartLinux, AFolderThatCannotBeMadeFailsTheWriteWithItsReason) {
  test::TempDir dir;
  // A plain file stands where the config folder belongs, so autostart cannot be created beneath
  // it, whatever rights the test runs with.
  test::write_file(dir / "config", "not a folder");
  test::ScopedEnv xdg("XDG_CONFIG_HOME", path_utf8(dir / "config"));
  test::FakeRegistry registry;
  Identity id = identity();
  id.AUTOSTART_VALUE = VALUE;
  auto autostart = make_autostart(registry, id);
  EXPECT_THROW(autostart->set(true), std::runtime_error);
  // Reading through the same blocked path does not throw; it reports no entry.
  EXPECT_EQ(autostart->state()["enabled"], false);
}

}  // namespace
}  // namespace plivek
