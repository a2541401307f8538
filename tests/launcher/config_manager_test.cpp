/*
 * Runs the settings store against real files in temporary folders, from the defaults through
 * layering, escaping and batches to the protected password. Most tests build a Layers, write one
 * or both files, make a manager and compare its getters with the text on disk. A second make()
 * stands for a restart, since the new manager shares nothing with the first but the files. Two
 * kinds of failure are kept apart: a value that is refused changes nothing, while a save that
 * fails leaves the new value in memory.
 */
#include "launcher/config_manager.h"

#include <gtest/gtest.h>

#include "build_config.h"
#include "fakes/recording_log.h"
#include "platform/secret.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// A temporary program folder and user folder, with neither settings file there at the start. HOME
// points inside the same folder. dir has to stay first, since the other members build their paths
// from it.
struct Layers {
  TempDir dir;
  std::filesystem::path program = dir / "program" / "settings.ini";
  std::filesystem::path user = dir / "appdata" / "PlivekLauncher" / "settings.ini";
  test::ScopedEnv home{"HOME", (dir.path() / "home").string()};
  // The user file is read over the program file, and it is also where saves go.
  ConfigManager make() { return ConfigManager({program, user}, user); }
};

TEST(ConfigManager, DefaultsWithNoFileAnywhereAndFirstSetCreatesTheUserFile) {
  Layers layers;
  auto config = layers.make();
  EXPECT_EQ(config.get_theme(), "nord");
  EXPECT_EQ(config.get_server_url(), build::DEFAULT_SERVER_URL);
  EXPECT_EQ(config.get_admin_username(), "admin");
  EXPECT_EQ(config.get_admin_password(), "");
  EXPECT_EQ(config.get_check_interval(), 300);
  EXPECT_TRUE(config.get_close_to_tray());
  EXPECT_TRUE(config.get_favorites().empty());
  EXPECT_FALSE(config.get_auto_hide());
  EXPECT_EQ(config.get_auto_hide_edge(), "bottom");
  EXPECT_EQ(config.get("General", "dock_position_px"), "");
  EXPECT_FALSE(config.get_dock_position().has_value());
  EXPECT_FALSE(config.get_start_with_windows());
  EXPECT_FALSE(config.get_start_minimized());
  EXPECT_EQ(config.get_launch_args("Anything"), "");
  // Reading settings must not create the file; only the first set does.
  EXPECT_FALSE(std::filesystem::exists(layers.user));

  config.set_theme("dark");
  // The value that was set is the only one written. The other defaults stay out of the file,
  // though their sections appear empty.
  EXPECT_EQ(read_file(layers.user), "[Appearance]\ntheme = dark\n\n[Repository]\n\n[General]\n\n");
}

TEST(ConfigManager, ProgramFolderLayerIsUsedAndCopiedIntoTheUserFileOnSave) {
  Layers layers;
  write_file(layers.program, "[Repository]\nserver_url = http://company:8000\n# admin note\nextra = kept\n");
  write_file(layers.user, "[General]\nauto_check_interval = 5min\n");
  auto config = layers.make();
  EXPECT_EQ(config.get_server_url(), "http://company:8000");
  EXPECT_EQ(config.get_check_interval(), 300);
  config.set_close_to_tray(false);
  auto text = read_file(layers.user);
  // A save writes the merged view, so entries from the program layer land in the user file,
  // including keys the launcher has no getter for.
  EXPECT_NE(text.find("server_url = http://company:8000"), std::string::npos) << text;
  EXPECT_NE(text.find("extra = kept"), std::string::npos) << text;
  EXPECT_NE(text.find("close_to_tray = False"), std::string::npos) << text;
  EXPECT_EQ(text.find('#'), std::string::npos) << "comments are not kept";
  EXPECT_FALSE(ConfigManager({layers.program, layers.user}).get_close_to_tray());
}

TEST(ConfigManager, LaunchArgsMatchToolNamesWithoutCaseAndKeepPercentSigns) {
  Layers layers;
  auto config = layers.make();
  // The stored form doubles each percent sign and reading turns %% back into %, so callers have to
  // pass text that is already escaped.
  config.set_launch_args("MyTool", "%%TEMP%%\\x -v");
  EXPECT_EQ(config.get_launch_args("mytool"), "%TEMP%\\x -v");
  EXPECT_NE(read_file(layers.user).find("mytool = %%TEMP%%\\x -v"), std::string::npos);
  // A single percent sign is not a valid escape, so the value is refused before anything changes.
  EXPECT_THROW(config.set_launch_args("MyTool", "%TEMP%"), IniError);
  EXPECT_EQ(config.get_launch_args("MYTOOL"), "%TEMP%\\x -v") << "a refused set changes nothing";
}

// Tool names that a settings line cannot hold as they are, beside plain ones, all in one file: a
// name read as a header would carry every later entry off into a section of its own.
TEST(ConfigManager, AwkwardToolNamesKeepTheirLaunchArgsAndFavourites) {
  // Covers what an INI line treats specially: header brackets, comment marks, separators, percent
  // signs, outer spaces, quotes, tabs and line breaks, besides non-ASCII text.
  const std::vector<std::string> names = {
      "Plain Tool", "[Beta]",   "#hash",      ";semi",        "a=b",       "a:b",         "50% off",
      "x,y",        " padded ", "\"quoted\"", "Ärzte Viewer", "tab\tname", "line\nbreak", "Zulu",
  };
  Layers layers;
  {
    auto config = layers.make();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Each name gets its own index as the argument, so entries that were mixed up would show.
      // "Zulu" comes last, at 13, to catch entries lost after an awkward name.
      config.set_launch_args(names[i], "-n " + std::to_string(i) + " %%X%%");
    }
    config.set_favorites(std::set<std::string>(names.begin(), names.end()));
  }
  auto fresh = layers.make();
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(fresh.get_launch_args(names[i]), "-n " + std::to_string(i) + " %X%");
  }
  EXPECT_EQ(fresh.get_favorites(), std::set<std::string>(names.begin(), names.end()));

  // Plain names are written exactly as before, and no name became a header.
  std::string text = read_file(layers.user);
  EXPECT_EQ(text.find("\n[B"), std::string::npos) << text;
  // Only ASCII letters are lowered in a key: "Viewer" becomes "viewer" while the Ä stays a
  // capital.
  for (const char* line : {"\nplain tool = -n 0 %%X%%\n", "\nÄrzte viewer = -n 10 %%X%%\n", "\nzulu = -n 13"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }
  // Favourites are written in set order, by byte: space, then the quote, then #. A space becomes
  // %20 inside quotes, and the file doubles the percent sign to %%20.
  EXPECT_NE(text.find("favorites = \"%%20padded%%20\",\"%%22quoted%%22\",#hash,"), std::string::npos) << text;
}

// What earlier versions wrote reads as it did, including names that only look like the quoted form.
TEST(ConfigManager, SettingsOfEarlierVersionsReadTheSame) {
  Layers layers;
  write_file(layers.user,
             "[LaunchArgs]\nmytool = -v\nodd%name = -x\n\"quoted\" = -q\n\n"
             "[General]\nfavorites = Alpha,[b],#c,;d,\"q\",beta\n");
  auto config = layers.make();
  EXPECT_EQ(config.get_launch_args("MyTool"), "-v");
  EXPECT_EQ(config.get_launch_args("odd%name"), "-x");
  EXPECT_EQ(config.get_launch_args("\"quoted\""), "-q");
  EXPECT_EQ(config.get_favorites(), (std::set<std::string>{"Alpha", "[b]", "#c", ";d", "\"q\"", "beta"}));
  config.set_favorites(config.get_favorites());
  // Saving again turns the old "q", whose quotes are part of the name, into the coded form. get
  // returns the unescaped value, hence one percent sign here where the file holds two.
  EXPECT_EQ(config.get("General", "favorites"), "\"%22q%22\",#c,;d,Alpha,[b],beta");
  EXPECT_EQ(layers.make().get_favorites(), (std::set<std::string>{"Alpha", "[b]", "#c", ";d", "\"q\"", "beta"}));
}

TEST(ConfigManager, ValueForms) {
  Layers layers;
  write_file(layers.user,
             "[General]\nfavorites = b,a\nauto_hide = true\nclose_to_tray = False\ndock_position = 10, -20\n"
             "auto_check_interval =  900 \n");
  auto config = layers.make();
  EXPECT_EQ(config.get_favorites(), (std::set<std::string>{"a", "b"}));
  EXPECT_FALSE(config.get_auto_hide()) << "only the exact text True is true";
  EXPECT_FALSE(config.get_close_to_tray());
  // The space after the comma in the file is accepted, though set_dock_position writes none.
  EXPECT_EQ(config.get_dock_position(), std::make_pair(10LL, -20LL));
  EXPECT_EQ(config.get_check_interval(), 900);
  config.set_favorites(config.get_favorites());
  EXPECT_EQ(config.get("General", "favorites"), "a,b");
  // The return value is the new state: true when the tool was added, false when it was removed.
  // Starting from a,b this leaves b,c.
  EXPECT_TRUE(config.toggle_favorite("c"));
  EXPECT_FALSE(config.toggle_favorite("a"));
  EXPECT_EQ(config.get("General", "favorites"), "b,c");
  config.set_dock_position(3, 4);
  EXPECT_EQ(config.get("General", "dock_position"), "3,4");
  for (const char* bad : {"1,2,3", "x,1", "12"}) {
    // set stores the text without judging it; the getter is what rejects three numbers, a
    // non-number or a single number.
    config.set("General", "dock_position", bad);
    EXPECT_FALSE(config.get_dock_position().has_value()) << bad;
  }
}

TEST(ConfigManager, SetManyWritesEveryKeyInOneSave) {
  Layers layers;
  auto config = layers.make();
  config.set_many({{{"General", "auto_hide"}, "True"},
                   {{"General", "auto_hide_edge"}, "left"},
                   {{"Appearance", "theme"}, "light"}});
  auto reread = layers.make();
  EXPECT_TRUE(reread.get_auto_hide());
  EXPECT_EQ(reread.get_auto_hide_edge(), "left");
  EXPECT_EQ(reread.get_theme(), "light");
  // The second entry has a lone percent sign. The whole batch is checked before any of it is
  // applied, so the valid first entry must not take effect either.
  EXPECT_THROW(config.set_many({{{"General", "auto_hide"}, "False"}, {{"General", "x"}, "5%"}}), IniError);
  EXPECT_TRUE(config.get_auto_hide()) << "a refused batch changes nothing";
}

TEST(ConfigManager, SaveLeavesNoTemporaryFileAndReportsWhatCannotBeWritten) {
  Layers layers;
  auto config = layers.make();
  config.set_theme("x");
  // Only settings.ini may be left in the folder after a save.
  for (const auto& entry : std::filesystem::directory_iterator(layers.user.parent_path())) {
    EXPECT_EQ(entry.path().filename(), "settings.ini");
  }
  // A folder where the user file should be: the save fails and says why.
  TempDir other;
  std::filesystem::create_directories(other / "settings.ini");
  ConfigManager broken({other / "settings.ini"});
  EXPECT_THROW(broken.set_theme("y"), std::runtime_error);
  // Unlike a refused value, this one was already taken into memory when the write failed.
  EXPECT_EQ(broken.get_theme(), "y") << "the in-memory view keeps the new value";
}

TEST(ConfigManager, AdminPasswordIsStoredProtectedAndReadBack) {
  Layers layers;
  write_file(layers.user, "[Repository]\nadmin_password = typed in clear\n");
  test::RecordingLog log;
  auto config = layers.make();
  config.set_log(&log);
  EXPECT_EQ(config.get_admin_password(), "typed in clear");
  config.set_theme("x");  // any save protects the password typed in the clear
  auto text = read_file(layers.user);
  EXPECT_EQ(text.find("typed in clear"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("admin_password = ") + std::string(platform::PROTECTED_SECRET_PREFIX)),
            std::string::npos);
  auto reread = layers.make();
  EXPECT_EQ(reread.get_admin_password(), "typed in clear");

  reread.set_admin_password("n3w p%ss");
  // A lone percent sign is fine in a password, though set_launch_args refuses one: callers pass it
  // unescaped and get back the same text.
  EXPECT_EQ(layers.make().get_admin_password(), "n3w p%ss");
  EXPECT_EQ(read_file(layers.user).find("n3w"), std::string::npos);
  // Reading a password typed in the clear and then protecting it is normal use, so it must log
  // nothing.
  EXPECT_TRUE(log.records().empty());
}

TEST(ConfigManager, PasswordThatCannotBeUnprotectedReadsAsNoneAndIsLoggedWithoutTheValue) {
  Layers layers;
  // The prefix marks the value as protected, but the rest cannot be unprotected, so the stored
  // text must not be handed out as if it were the password.
  write_file(layers.user, std::string("[Repository]\nadmin_password = ") +
                              std::string(platform::PROTECTED_SECRET_PREFIX) + "AARCdw32NKHjrmKuyNJezG4x\n");
  test::RecordingLog log;
  auto config = layers.make();
  config.set_log(&log);
  // The same answer as when no password is set, so callers need no error path; the warning checked
  // below is what tells the two apart.
  EXPECT_EQ(config.get_admin_password(), "");
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, LogLevel::warning);
  // Looks for the start of the stored value: the warning may not quote it, even though it could
  // not be read.
  EXPECT_EQ(log.text().find("AAAA"), std::string::npos);
}

}  // namespace
}  // namespace plivek
