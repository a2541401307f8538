/*
 * Runs Prefs over a real settings file in a temporary folder and checks which values it holds,
 * what it writes and what it takes from an older JSON file. Each test of a Prefs object puts text
 * in the files if it needs any, makes a ConfigManager, builds a Prefs over it and then reads or
 * changes values. What reached the disk is read through a separate ConfigManager, so a value held
 * only in memory cannot pass for a saved one. The legacy import happens while Prefs is
 * constructed, so those tests look at the files without calling save first.
 */
#include "launcher/prefs.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "platform/environment.h"
#include "support/test_support.h"

namespace plivek {
namespace {

// A settings file on disk and a legacy file beside it.
struct Files {
  // Must stay the first member: the two paths below are built from it, and members are initialised
  // in the order they are declared.
  test::TempDir dir;
  std::filesystem::path settings = dir / "settings.ini";
  std::filesystem::path legacy = dir / "poc_webview.json";
  test::RecordingLog log;

  std::unique_ptr<ConfigManager> config() { return std::make_unique<ConfigManager>(std::vector{settings}); }
  // What a fresh start would read back.
  std::string stored(const std::string& section, const std::string& key) {
    // The default tells a key that is absent from one stored with an empty value, which the
    // dock_position_px check relies on.
    return ConfigManager({settings}).get(section, key, "<missing>");
  }
};

TEST(Prefs, UnknownNamesFallBackAndTheOlderPositionKeyIsLeftAlone) {
  Files files;
  test::write_file(files.settings,
                   "[Appearance]\ntheme = solarized\n[General]\nauto_hide = true\nauto_hide_edge = middle\n"
                   "favorites = ,Alpha,,beta\ndock_position = 1,2\n");
  auto config = files.config();
  Prefs prefs(*config, std::nullopt, true, &files.log);
  EXPECT_EQ(prefs.theme(), "nord");
  // The file holds dock_position = 1,2, yet the position is empty, because that key is not the one
  // Prefs reads.
  EXPECT_EQ(prefs.dock(), (DockPrefs{false, "bottom", std::nullopt})) << "only the exact text True turns auto-hide on";
  // Empty items are skipped, so ",Alpha,,beta" gives two names and not four.
  EXPECT_EQ(prefs.favorites(), (std::set<std::string>{"Alpha", "beta"}));

  // Saving writes the values in use, so the fallbacks replace the unknown text that was read.
  prefs.save();
  EXPECT_EQ(files.stored("Appearance", "theme"), "nord");
  EXPECT_EQ(files.stored("General", "favorites"), "Alpha,beta");
  EXPECT_EQ(files.stored("General", "auto_hide"), "False");
  EXPECT_EQ(files.stored("General", "auto_hide_edge"), "bottom");
  EXPECT_EQ(files.stored("General", "dock_position_px"), "") << "no position is written as an empty value";
  EXPECT_EQ(files.stored("General", "dock_position"), "1,2");
}

TEST(Prefs, SavesEveryFieldAndReadsItBack) {
  Files files;
  auto config = files.config();
  {
    // The block ends this Prefs before another one reads the file, so the second can only learn
    // the values from disk.
    Prefs prefs(*config, std::nullopt, true, &files.log);
    prefs.set_theme("ocean");
    // The empty name is there to be dropped: it must not show up as a stray comma in the stored
    // list.
    prefs.set_favorites({"beta", "Alpha", "Gamma", ""});
    prefs.update_dock([](DockPrefs& dock) {
      dock.auto_hide = true;
      dock.edge = "left";
      dock.pos = DockPosition{-5, 30};
    });
    prefs.save();
  }
  EXPECT_EQ(files.stored("General", "favorites"), "Alpha,Gamma,beta") << "sorted by character code";
  EXPECT_EQ(files.stored("General", "dock_position_px"), "-5,30");
  auto fresh = files.config();
  Prefs again(*fresh, std::nullopt, true, &files.log);
  EXPECT_EQ(again.theme(), "ocean");
  EXPECT_EQ(again.favorites(), (std::set<std::string>{"Alpha", "Gamma", "beta"}));
  EXPECT_EQ(again.dock(), (DockPrefs{true, "left", DockPosition{-5, 30}}));
}

// The comma also separates names in the stored list, so "x,y" must come back as one name, not as
// "x" and "y".
TEST(Prefs, FavouritesWithPercentOrCommaSaveAndComeBack) {
  Files files;
  auto config = files.config();
  std::set<std::string> names = {"50%", "x,y", "Plain"};
  {
    Prefs prefs(*config, std::nullopt, true, &files.log);
    prefs.set_favorites(names);
    EXPECT_NO_THROW(prefs.save());
  }
  auto fresh = files.config();
  EXPECT_EQ(Prefs(*fresh, std::nullopt, true, &files.log).favorites(), names);
}

// The result of toggle_favorite is the state after the call: true once the name was added, false
// once it was removed.
TEST(Prefs, ToggleFavoriteTwiceRestoresTheSet) {
  Files files;
  auto config = files.config();
  Prefs prefs(*config, std::nullopt, true, &files.log);
  prefs.set_favorites({"Alpha"});
  EXPECT_TRUE(prefs.toggle_favorite("Beta"));
  EXPECT_TRUE(prefs.is_favorite("Beta"));
  EXPECT_FALSE(prefs.toggle_favorite("Beta"));
  EXPECT_EQ(prefs.favorites(), std::set<std::string>{"Alpha"});
  EXPECT_FALSE(prefs.toggle_favorite("")) << "an empty name is never a favourite";
  EXPECT_EQ(prefs.favorites(), std::set<std::string>{"Alpha"});
}

TEST(Prefs, PositionParsing) {
  struct Case {
    Json input;
    std::optional<DockPosition> expected;
  };
  // Text needs exactly two whole numbers, with a sign and spaces allowed. In an array a fraction
  // is cut toward zero, so -3.9 gives -3 and not -4, and an element may itself be text. A boolean
  // or null is refused instead of counting as 1 or 0, and a number too large for a coordinate
  // gives no position instead of a wrapped one.
  const Case cases[] = {
      {"10,20", DockPosition{10, 20}},
      {" -5 , 30 ", DockPosition{-5, 30}},
      {"+7,8", DockPosition{7, 8}},
      {"1,2,3", std::nullopt},
      {"12,abc", std::nullopt},
      {"", std::nullopt},
      {"5", std::nullopt},
      {"1.5,2", std::nullopt},
      {Json::array({100.7, 20}), DockPosition{100, 20}},
      {Json::array({-3.9, "4"}), DockPosition{-3, 4}},
      {Json::array({" 6 ", "-7"}), DockPosition{6, -7}},
      {Json::array({1}), std::nullopt},
      {Json::array({true, 1}), std::nullopt},
      {Json::array({nullptr, 1}), std::nullopt},
      {Json::array({1e300, 1}), std::nullopt},
      {Json::array({18446744073709551615ull, 1}), std::nullopt},
      {42, std::nullopt},
      {nullptr, std::nullopt},
      {Json::object({{"x", 1}, {"y", 2}}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_position(c.input), c.expected) << c.input.dump();
  }

  Files files;
  test::write_file(files.settings, "[General]\ndock_position_px =  -5 , 30 \n");
  auto config = files.config();
  Prefs prefs(*config, std::nullopt, true, &files.log);
  EXPECT_EQ(prefs.dock().pos, (DockPosition{-5, 30}));
}

TEST(PrefsLegacy, ValidValuesWinAndTheFileIsRemoved) {
  Files files;
  test::write_file(files.settings,
                   "[Appearance]\ntheme = cyber\n[General]\nfavorites = Old\nauto_hide = False\n"
                   "auto_hide_edge = top\ndock_position_px = 1,1\n");
  // Empty text, null, false and 0 are dropped from the favourites, while the number 5 becomes the
  // name "5". Any non-empty text such as "yes" turns auto_hide on here, unlike in the settings
  // file, where only True does.
  test::write_file(files.legacy, R"({"theme": "dracula",
    "favorites": ["Zed", "", null, false, 0, "alpha", 5],
    "dock": {"auto_hide": "yes", "edge": "right", "pos": [100.7, 20]}})");
  auto config = files.config();
  Prefs prefs(*config, files.legacy, true, &files.log);
  EXPECT_EQ(prefs.theme(), "dracula");
  EXPECT_EQ(prefs.favorites(), (std::set<std::string>{"5", "Zed", "alpha"}));
  EXPECT_EQ(prefs.dock(), (DockPrefs{true, "right", DockPosition{100, 20}}));
  EXPECT_FALSE(std::filesystem::exists(files.legacy));
  // No save was called: the constructor itself wrote the imported values.
  EXPECT_EQ(files.stored("Appearance", "theme"), "dracula");
  EXPECT_EQ(files.stored("General", "favorites"), "5,Zed,alpha");
  EXPECT_EQ(files.stored("General", "auto_hide"), "True");
  EXPECT_EQ(files.stored("General", "auto_hide_edge"), "right");
  EXPECT_EQ(files.stored("General", "dock_position_px"), "100,20");
}

TEST(PrefsLegacy, MembersThatAreMissingOrInvalidKeepTheSettings) {
  struct Case {
    const char* legacy;
    std::set<std::string> favorites;
    DockPrefs dock;
  };
  // Each member is judged alone. An empty favourites list is valid and clears the names, but plain
  // text is no list and keeps "Old". For auto_hide, 0 and [] count as false. The edge "middle" and
  // the position "1,x" are refused, so "top" and 1,1 stay.
  const Case cases[] = {
      {R"({"theme": "solarized"})", {"Old"}, {true, "top", DockPosition{1, 1}}},
      {R"({"favorites": [], "dock": {}})", {}, {true, "top", DockPosition{1, 1}}},
      {R"({"favorites": "Zed", "dock": {"auto_hide": 0, "edge": "middle", "pos": "1,x"}})",
       {"Old"},
       {false, "top", DockPosition{1, 1}}},
      {R"({"dock": {"auto_hide": [], "pos": "3,4"}})", {"Old"}, {false, "top", DockPosition{3, 4}}},
      {R"({"dock": [1, 2]})", {"Old"}, {true, "top", DockPosition{1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legacy);
    Files files;
    test::write_file(files.settings,
                     "[Appearance]\ntheme = cyber\n[General]\nfavorites = Old\nauto_hide = True\n"
                     "auto_hide_edge = top\ndock_position_px = 1,1\n");
    test::write_file(files.legacy, c.legacy);
    auto config = files.config();
    Prefs prefs(*config, files.legacy, true, &files.log);
    EXPECT_EQ(prefs.theme(), "cyber");
    EXPECT_EQ(prefs.favorites(), c.favorites);
    EXPECT_EQ(prefs.dock(), c.dock);
    EXPECT_FALSE(std::filesystem::exists(files.legacy)) << "a readable object is imported once";
  }
}

// The four contents are an array, an object cut short, an empty file and a bare string. The file
// is kept because nothing was imported from it.
TEST(PrefsLegacy, FileThatIsNotAJsonObjectIsIgnoredAndKept) {
  for (const char* content : {"[\"Zed\"]", "{\"theme\": ", "", "\"ocean\""}) {
    SCOPED_TRACE(content);
    Files files;
    test::write_file(files.settings, "[Appearance]\ntheme = cyber\n");
    test::write_file(files.legacy, content);
    auto config = files.config();
    Prefs prefs(*config, files.legacy, true, &files.log);
    EXPECT_EQ(prefs.theme(), "cyber");
    EXPECT_EQ(test::read_file(files.legacy), content);
    EXPECT_EQ(test::read_file(files.settings), "[Appearance]\ntheme = cyber\n") << "nothing written";
  }
}

TEST(PrefsLegacy, WithoutPersistTheValuesHoldForTheRunOnly) {
  Files files;
  test::write_file(files.legacy, R"({"theme": "ocean", "favorites": ["Zed"]})");
  auto config = files.config();
  // The false argument turns persisting off: the import still sets the values, but save leaves the
  // disk alone and the legacy file stays for a later start.
  Prefs prefs(*config, files.legacy, false, &files.log);
  EXPECT_EQ(prefs.theme(), "ocean");
  EXPECT_EQ(prefs.favorites(), std::set<std::string>{"Zed"});
  prefs.toggle_favorite("Other");
  prefs.save();
  EXPECT_TRUE(std::filesystem::exists(files.legacy));
  EXPECT_FALSE(std::filesystem::exists(files.settings)) << "nothing is ever written";
}

TEST(PrefsLegacy, FailedSaveKeepsTheLegacyFileForTheNextStart) {
  Files files;
  // A plain file cannot contain settings.ini, so the write fails whatever rights the user running
  // the test has.
  test::write_file(files.dir / "blocker", "a file where the settings folder should be");
  test::write_file(files.legacy, R"({"theme": "ocean"})");
  ConfigManager config({files.dir / "blocker" / "settings.ini"});
  Prefs prefs(config, files.legacy, true, &files.log);
  // The constructor survives the failed write: it logs it and goes on with the imported values.
  // The legacy file may go only after a successful save, or the values would be lost at the next
  // start.
  EXPECT_EQ(prefs.theme(), "ocean");
  EXPECT_TRUE(std::filesystem::exists(files.legacy));
  EXPECT_NE(files.log.text().find("Could not save the preferences imported from"), std::string::npos);
  EXPECT_ANY_THROW(prefs.save()) << "a failed write reaches the caller";
}

TEST(PrefsLegacy, DefaultPathFollowsLocalAppData) {
  test::TempDir dir;
  {
    test::ScopedEnv local("LOCALAPPDATA", path_utf8(dir.path()));
    EXPECT_EQ(legacy_prefs_path(), dir.path() / "PlivekLauncher" / "poc_webview.json");
  }
  // With the variable absent, the home folder takes its place.
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(legacy_prefs_path(), platform::home_dir() / "PlivekLauncher" / "poc_webview.json");
}

TEST(Prefs, ConcurrentChangesAndSavesLeaveTheNewestValuesOnDisk) {
  Files files;
  auto config = files.config();
  Prefs prefs(*config, std::nullopt, true, &files.log);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    // The thread number is captured by value because the loop variable moves on while the thread
    // runs.
    threads.emplace_back([&prefs, t] {
      for (int i = 0; i < 10; ++i) {
        // Ten toggles over four names hit names 0 and 1 three times and names 2 and 3 twice, so
        // each thread ends with its first two set. No name is shared between threads, so the final
        // set does not depend on their order.
        prefs.toggle_favorite("Tool" + std::to_string(t) + "_" + std::to_string(i % 4));
        prefs.update_dock([&](DockPrefs& dock) { dock.pos = DockPosition{t, i}; });
        prefs.save();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // A save that took its values early but wrote them last would leave older ones on disk. Which
  // thread sets the position last is open, so the file is compared with what prefs holds, not with
  // a fixed value.
  auto fresh = files.config();
  Prefs again(*fresh, std::nullopt, true, &files.log);
  EXPECT_EQ(again.favorites(), prefs.favorites());
  EXPECT_EQ(again.dock(), prefs.dock());
}

}  // namespace
}  // namespace plivek
