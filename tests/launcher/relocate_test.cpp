// Install folder relocation: the path rules, the plan, moving items on one volume, and the engine's
// plan, start and task over a real library.
#include <gtest/gtest.h>

#include <future>

#include "launcher/relocate_fixture.h"
#include "platform/paths.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using test::Library;

// The tests compare these texts whole with what the plan and the engine return, so a change of
// wording there has to be made here too.
const char* const FULL_PATH = "Choose a full folder path.";
const char* const ALREADY = "This is already the install folder.";
const char* const INSIDE = "Choose a folder outside the current install folder.";
const char* const IS_FILE = "A file with that name already exists.";
const char* const NO_WRITE = "You don't have permission to write there (try a folder in your user profile).";
const char* const NOT_EMPTY = "The folder is not empty; other files there are left alone.";
const char* const HAS_LIBRARY = "That folder already contains a Plivek library; switching will use its tools.";

// Plans, reports and settings carry paths as UTF-8 text, so an expected path goes through the same
// conversion before it is compared.
std::string text(const fs::path& path) { return path_utf8(path); }

// Appending to an explicit array keeps the result an array for one item as well. A braced Json has
// to guess between array, object and plain value.
Json strings(std::initializer_list<std::string> items) {
  Json out = Json::array();
  for (const auto& item : items) {
    out.push_back(item);
  }
  return out;
}

// Every row is checked against both questions, and no row answers yes to both: a folder is not
// inside itself. The style is an argument, so the Windows and the POSIX rules are tested on either
// platform.
TEST(RelocatePaths, SameAndInsideFollowEachPathFamily) {
  struct Case {
    const char* path;
    const char* folder;
    PathStyle style;
    bool same;
    bool inside;
  };
  const PathStyle W = PathStyle::windows;
  const PathStyle P = PathStyle::posix;
  // Tools2 against Tools shows that whole path components are compared, not text prefixes. The
  // relative pair Tools and Tools is neither the same nor inside, although the texts are equal.
  // Windows rows ignore case, also for Ä and ä, while the POSIX row that differs in case is a
  // different folder.
  for (const auto& c : std::vector<Case>{
           {"c:/tools/", "C:\\Tools", W, true, false},
           {"C:\\Tools\\..\\Tools\\.", "C:\\TOOLS", W, true, false},
           {"C:\\Tools2", "C:\\Tools", W, false, false},
           {"C:\\tools\\Sub", "C:\\Tools\\", W, false, true},
           {"D:\\Tools", "C:\\Tools", W, false, false},
           {"\\\\srv\\Share\\lib", "\\\\SRV\\share", W, false, true},
           {"C:\\x", "C:\\", W, false, true},
           {"Tools", "Tools", W, false, false},
           {"C:\\Werkzeuge\\Ärzte", "c:\\werkzeuge\\ärzte", W, true, false},
           {"c:\\werkzeuge\\ärzte\\Sub", "C:\\WERKZEUGE\\ÄRZTE\\", W, false, true},
           {"C:\\Werkzeuge\\Ärzte2", "C:\\Werkzeuge\\ärzte", W, false, false},
           {"/home/u/tools/", "/home/u/tools", P, true, false},
           {"/home/u/Tools", "/home/u/tools", P, false, false},
           {"/home/u/tools2", "/home/u/tools", P, false, false},
           {"/home/u/tools/a", "/home/u/tools", P, false, true},
           {"/x", "/", P, false, true},
       }) {
    EXPECT_EQ(relocate::same_path(c.path, c.folder, c.style), c.same) << c.path << " vs " << c.folder;
    EXPECT_EQ(relocate::is_inside(c.path, c.folder, c.style), c.inside) << c.path << " in " << c.folder;
  }
}

TEST(RelocatePlan, BlockersInOrder) {
  Library lib;
  auto old = lib.old_folder;
  // One file serves two rows: as the target itself it gives IS_FILE, and as the parent of the
  // target it gives NO_WRITE, because no folder can be made below a file.
  test::write_file(lib.dir / "a file", "x");
  // The native separator as text keeps the relative row and the trailing separator row valid on
  // each platform.
  std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  struct Case {
    std::string target;
    const char* blocker;  // nullptr: none
  };
  // The row with "2" appended is a sibling whose name merely starts with the old folder's name, so
  // it must come out free of blockers. The Alpha row shows that an existing tool folder is refused
  // like the Sub row.
  for (const auto& c : std::vector<Case>{
           {"", FULL_PATH},
           {"   ", FULL_PATH},
           {"relative" + sep + "dir", FULL_PATH},
           {text(old) + sep, ALREADY},
           {"  " + text(old) + "  ", ALREADY},
           {text(old / "Sub"), INSIDE},
           {text(old / "Alpha"), INSIDE},
           {text(lib.dir / "a file"), IS_FILE},
           {text(lib.dir / "a file" / "below"), NO_WRITE},
           {text(old) + "2", nullptr},
           {text(lib.dir / "new" / "deeper"), nullptr},
       }) {
    Json plan = relocate::plan(old, c.target, {"Alpha", "Beta"});
    // A blocked row expects exactly one message, so the first rule that applies must end the
    // check. A blank target, for example, gives only FULL_PATH.
    Json expected = c.blocker == nullptr ? Json::array() : strings({c.blocker});
    EXPECT_EQ(plan["blockers"], expected) << "'" << c.target << "'";
    // The plan echoes the typed target with outer blanks removed but otherwise unchanged: a
    // trailing separator stays in "new" even though the comparison with the old folder ignores it.
    EXPECT_EQ(plan["new"], trim(c.target));
    EXPECT_EQ(plan["can_switch"], c.blocker == nullptr) << c.target;
    // A blocked plan reports no size and no conflicts.
    if (c.blocker != nullptr) {
      EXPECT_EQ(plan["bytes"], 0) << c.target;
      EXPECT_EQ(plan["conflicts"], Json::array()) << c.target;
    }
  }
  // The writable test walked up and created nothing on its way.
  EXPECT_FALSE(fs::exists(lib.dir / "new"));
  EXPECT_FALSE(fs::exists(old.string() + "2"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(lib.dir.path())) {
    left.push_back(path_utf8(entry.path().filename()));
  }
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a file", "tools"}));
}

TEST(RelocatePlan, ItemsAppsAndSizeOfALibrary) {
  Library lib;
  // This folder really exists, so a test for existence alone would let "../escape" into the items
  // and a move would carry off a folder beside the library.
  test::write_file(lib.dir / "escape" / "x", "not ours");  // reachable as tools/../escape
  auto target = lib.dir / "elsewhere";
  Json plan = relocate::plan(lib.old_folder, text(target), {"Beta", "Alpha", "Vendor", "Gone", "..", "../escape"});
  EXPECT_EQ(plan["old"], text(lib.old_folder));
  // Tools keep the order in which they were passed, then come the library file and the cache.
  // Vendor and Gone have no folder here and drop out, as do the two names that lead out of the
  // library.
  EXPECT_EQ(plan["items"], strings({"Beta", "Alpha", "local_installed.json", ".cache"}));
  // Unlike the items, the apps are sorted: Beta was passed first, but Alpha is listed first.
  EXPECT_EQ(plan["apps"], strings({"Alpha", "Beta"}));
  std::uint64_t bytes = 0;
  // The expected size is the sum of all file contents in the old folder, so the plan has to count
  // the library file and the cache besides the tools.
  for (const auto& [name, content] : test::listing(lib.old_folder)) {
    bytes += content.size();
  }
  EXPECT_EQ(plan["bytes"], bytes);
  // The target does not exist yet, so the volume has to be judged without it.
  EXPECT_EQ(plan["same_volume"], true);
  EXPECT_EQ(plan["library_exists"], false);
  EXPECT_EQ(plan["conflicts"], Json::array());
  EXPECT_EQ(plan["warnings"], Json::array());
  EXPECT_EQ(plan["can_move"], true);
  EXPECT_EQ(plan["can_switch"], true);
  // This key is added by the engine's relocation_plan; the plain plan leaves it out.
  EXPECT_FALSE(plan.contains("external_apps"));
}

// Conflicts are names in the target that a moved item would need. They rule out a move but not a
// switch, which carries nothing over, so can_switch is true in each row. A target with a library
// gets only the library warning, not the one about a folder that is not empty.
TEST(RelocatePlan, WhatTheTargetHolds) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> prepare;
    bool library;
    Json conflicts;
    Json warnings;
    bool can_move;
  };
  for (const auto& c : std::vector<Case>{
           {"a library", [](const fs::path& t) { test::write_file(t / "local_installed.json", "{}"); }, true,
            strings({"local_installed.json"}), strings({HAS_LIBRARY}), false},
           {"other files", [](const fs::path& t) { test::write_file(t / "notes.txt", "mine"); }, false, Json::array(),
            strings({NOT_EMPTY}), true},
           {"a folder named like a tool", [](const fs::path& t) { fs::create_directories(t / "Beta"); }, false,
            strings({"Beta"}), strings({NOT_EMPTY}), false},
           {"nothing", [](const fs::path& t) { fs::create_directories(t); }, false, Json::array(), Json::array(), true},
       }) {
    // A new library for each row keeps what one row prepares out of the next row's target.
    Library lib;
    auto target = lib.dir / "target";
    c.prepare(target);
    Json plan = relocate::plan(lib.old_folder, text(target), {"Alpha", "Beta"});
    EXPECT_EQ(plan["blockers"], Json::array()) << c.what;
    EXPECT_EQ(plan["library_exists"], c.library) << c.what;
    EXPECT_EQ(plan["conflicts"], c.conflicts) << c.what;
    EXPECT_EQ(plan["warnings"], c.warnings) << c.what;
    EXPECT_EQ(plan["can_move"], c.can_move) << c.what;
    EXPECT_EQ(plan["can_switch"], true) << c.what;
  }

  // The current folder itself: the blocker, and still the library warning.
  Library lib;
  // Warnings and library_exists are filled in even when a blocker stops the plan, and the blocker
  // turns off the switch as well as the move.
  Json plan = relocate::plan(lib.old_folder, text(lib.old_folder), {"Alpha"});
  EXPECT_EQ(plan["blockers"], strings({ALREADY}));
  EXPECT_EQ(plan["library_exists"], true);
  EXPECT_EQ(plan["warnings"], strings({HAS_LIBRARY}));
  EXPECT_EQ(plan["can_move"], false);
  EXPECT_EQ(plan["can_switch"], false);
}

TEST(RelocateMove, SameVolumeRenamesAndUndoesInReverseOnFailure) {
  Library lib;
  auto before = test::listing(lib.old_folder);
  auto target = lib.dir / "new" / "lib";
  std::vector<std::tuple<size_t, size_t, std::string>> progress;
  // The callback gets the number of items done, the total and the name of the item just finished.
  auto record = [&](size_t done, size_t total, const std::string& name) { progress.emplace_back(done, total, name); };

  // Beta already stands in the target: Alpha went first and must come back.
  test::write_file(target / "Beta", "someone else's");
  EXPECT_THROW(relocate::move_items(lib.old_folder, target, {"Alpha", "Beta", "local_installed.json"}, record),
               std::runtime_error);
  // Alpha had already been renamed when Beta failed, so an equal listing proves that it was
  // brought back. The file that was in the way keeps its content.
  EXPECT_EQ(test::listing(lib.old_folder), before);
  EXPECT_EQ(test::listing(target), (std::map<std::string, std::string>{{"Beta", "someone else's"}}));
  // Progress is reported after an item has moved: the failed Beta adds no entry, and neither does
  // the undo.
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0], std::make_tuple(size_t{1}, size_t{3}, std::string("Alpha")));

  // With the obstacle gone the same call must succeed, which also shows that the undo left the old
  // folder fit for another try.
  fs::remove(target / "Beta");
  progress.clear();
  // The returned list names what stayed behind in the old folder; plain renames leave nothing.
  auto leftovers = relocate::move_items(lib.old_folder, target, {"Alpha", "Beta", "local_installed.json"}, record);
  EXPECT_TRUE(leftovers.empty());
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.back(), std::make_tuple(size_t{3}, size_t{3}, std::string("local_installed.json")));
  auto moved = test::listing(target);
  EXPECT_EQ(moved.size(), 4u);
  EXPECT_EQ(moved["Alpha/alpha.txt"], "alpha");
  EXPECT_FALSE(fs::exists(lib.old_folder / "Alpha"));
  EXPECT_TRUE(fs::exists(lib.old_folder / ".cache")) << "only the named items move";
}

// --- The engine ---

TEST(RelocateEngine, PlanBlockersOfTheEngine) {
  Library lib;
  auto& m = lib.start();
  auto target = text(lib.dir / "elsewhere");

  Json plan = m.relocation_plan(target);
  EXPECT_EQ(plan["external_apps"], strings({"Vendor"}));
  EXPECT_EQ(plan["blockers"], Json::array());
  EXPECT_EQ(plan["can_move"], true);

  // Each call of run replaces the whole set of running programs, so the later empty call ends them
  // all.
  lib.run({"vendor.exe"});
  ASSERT_TRUE(m.is_running("Vendor"));
  EXPECT_EQ(m.relocation_plan(target)["blockers"], Json::array()) << "an installer tool lives elsewhere";

  lib.run({"vendor.exe", "beta.sh", "alpha.sh"});
  plan = m.relocation_plan(target);
  // Names are listed in sorted order, although beta.sh was given before alpha.sh. Vendor runs too
  // but is not named.
  EXPECT_EQ(plan["blockers"], strings({"Close running tools first: Alpha, Beta"}));
  EXPECT_EQ(plan["can_move"], false);
  EXPECT_EQ(plan["can_switch"], false);

  lib.run({});
  UpdateManager::Task install, self_update, finished;
  // This task is complete before it is tracked, so Alpha must be missing from the waiting message
  // below.
  finished.set_value(true);
  m.track_task("Beta", install);
  m.track_task(UpdateManager::LAUNCHER_TASK, self_update);
  m.track_task("Alpha", finished);
  plan = m.relocation_plan(target);
  EXPECT_EQ(plan["blockers"], strings({"Wait for downloads to finish: Beta, launcher"}));
  EXPECT_EQ(plan["can_switch"], false);
  // Completing the tasks is enough to lift the blocker; nothing has to be removed from the engine
  // by hand.
  install.set_value(true);
  self_update.set_value(true);
  EXPECT_EQ(m.relocation_plan(target)["can_switch"], true);
}

TEST(RelocateEngine, RefusalsChangeNothing) {
  Library lib;
  auto& m = lib.start();
  auto target = lib.dir / "library";
  test::write_file(target / "local_installed.json", "{}");
  // Together with the library file this gives the target two conflicts, which the expected
  // messages name in sorted order.
  fs::create_directories(target / "Alpha");
  struct Case {
    std::string target;
    std::string mode;
    std::function<void()> before;
    std::string error;
  };
  // The message joins blockers first and conflicts after them with "; ". The third row therefore
  // names Alpha twice, once as a running tool and once as a conflict. The rows depend on their
  // order: alpha.sh keeps running until the last row clears it.
  for (const auto& c : std::vector<Case>{
           {text(target), "move", [] {}, "Alpha; local_installed.json"},
           {text(lib.dir / "clean"), "copy", [] {}, "cannot copy"},
           {text(target), "switch", [&] { lib.run({"alpha.sh"}); },
            "Close running tools first: Alpha; Alpha; local_installed.json"},
           {"relative", "switch", [&] { lib.run({}); }, FULL_PATH},
       }) {
    c.before();
    auto task = m.relocate(c.target, c.mode);
    // relocate does not throw itself; the refusal waits in a finished task and comes out of get.
    // The assertion stops the test before get could wait for a move that was wrongly started.
    ASSERT_TRUE(task.done()) << "a refusal is immediate";
    try {
      task.get();
      ADD_FAILURE() << c.mode << " was not refused";
    } catch (const relocate::Refused& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    EXPECT_FALSE(m.relocating());
    EXPECT_FALSE(m.is_busy(UpdateManager::RELOCATE_TASK));
  }
  EXPECT_EQ(m.install_path(), lib.old_folder);
  // A refusal reaches the caller through the task alone. Only a relocation that was started and
  // then failed also sends error_occurred.
  EXPECT_TRUE(lib.events.args_of("error_occurred").empty());
  EXPECT_TRUE(lib.events.args_of("install_path_changed").empty());
}

TEST(RelocateEngine, MoveCarriesTheLibraryAndThePointersFollow) {
  for (bool stranger : {false, true}) {
    Library lib;
    if (stranger) {
      // Written before the engine starts, this file belongs to no tool, so the move must leave it
      // and with it the old folder.
      test::write_file(lib.old_folder / "notes.txt", "not the launcher's");
    }
    auto& m = lib.start();
    auto before = test::listing(lib.old_folder);
    auto target = lib.dir / "moved" / "lib";
    ASSERT_EQ(m.known_updates(), std::set<std::string>{});

    // get waits until the move is finished, so all events and state checked below are final.
    // Vendor is among the apps because the library file records it, though it is not one of the
    // moved items.
    Json report = m.relocate(text(target), "move").get();
    EXPECT_EQ(report, (Json{{"mode", "move"},
                            {"old", text(lib.old_folder)},
                            {"new", text(target)},
                            {"apps", strings({"Alpha", "Beta", "Vendor"})},
                            {"leftovers", Json::array()}}));
    auto progress = lib.events.args_of("relocate_progress");
    // Four items move: Alpha, Beta, the library file and the cache. Vendor has no folder in the
    // library and adds no step.
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress[0], (Json{1, 4, "Alpha"}));
    EXPECT_EQ(progress[3], (Json{4, 4, ".cache"}));
    // The event has one argument, the same report the task returns, hence the array around it.
    EXPECT_EQ(lib.events.args_of("install_path_changed"), std::vector<Json>{Json::array({report})});
    EXPECT_EQ(lib.events.args_of("app_list_updated").size(), 1u);

    EXPECT_EQ(m.install_path(), target);
    EXPECT_EQ(lib.config->get_install_path(), text(target));
    // A second ConfigManager reads the settings file anew, so this fails if the path was changed
    // in memory only.
    EXPECT_EQ(ConfigManager({lib.settings}).get_install_path(), text(target)) << "written to the file";
    EXPECT_EQ(m.local_apps()->size(), 3u);
    EXPECT_EQ(m.known_updates(), std::set<std::string>{"Alpha"}) << "no notification follows for Alpha";
    EXPECT_FALSE(m.relocating());
    EXPECT_FALSE(m.is_busy(UpdateManager::RELOCATE_TASK));
    EXPECT_NE(lib.log.text().find("Install folder is now " + text(target) + " (3 tools)"), std::string::npos);

    auto moved = test::listing(target);
    for (const auto& [name, content] : before) {
      if (name != "notes.txt") {
        EXPECT_EQ(moved[name], content) << name;
      }
    }
    if (stranger) {
      EXPECT_EQ(test::listing(lib.old_folder),
                (std::map<std::string, std::string>{{"notes.txt", "not the launcher's"}}));
    } else {
      EXPECT_FALSE(fs::exists(lib.old_folder)) << "an emptied old folder goes";
    }
  }
}

TEST(RelocateEngine, SwitchTakesTheTargetsLibraryOrStartsEmpty) {
  Library lib;
  auto& m = lib.start();
  auto before = test::listing(lib.old_folder);
  auto other = lib.dir / "other";
  // The target's library names one app that the old one does not have, so the app list shows which
  // file the engine has read.
  test::write_file(other / "local_installed.json", R"({"Other": {"version": "5", "exe_name": "other.sh"}})");

  Json report = m.relocate(text(other), "switch").get();
  EXPECT_EQ(report["mode"], "switch");
  EXPECT_EQ(report["apps"], strings({"Other"}));
  EXPECT_EQ(m.local_apps()->count("Other"), 1u);
  EXPECT_EQ(m.known_updates(), std::set<std::string>{});
  EXPECT_TRUE(fs::is_directory(other / ".cache" / "downloads"));
  EXPECT_EQ(test::listing(lib.old_folder), before) << "the old folder is left untouched";
  // A switch moves no item, so there is no progress to report.
  EXPECT_TRUE(lib.events.args_of("relocate_progress").empty());

  // Neither this folder nor its parent exists. The switch has to create them and write an empty
  // library, {}, instead of failing on the missing file.
  auto fresh = lib.dir / "fresh" / "lib";
  report = m.relocate(text(fresh), "switch").get();
  EXPECT_EQ(report["apps"], Json::array());
  EXPECT_TRUE(m.local_apps()->empty());
  EXPECT_EQ(read_json_file(fresh / "local_installed.json"), Json::object());
  EXPECT_EQ(lib.config->get_install_path(), text(fresh));
}

// The handler stops the moving thread after the first item, so the checks run while the move is
// surely under way. "reached" tells the test that the pause has begun, and "release" ends it.
TEST(RelocateEngine, WhileMovingTheEngineHoldsInstallsAndASecondMoveBack) {
  Library lib;
  auto& m = lib.start();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> reached;
  bool first = true;
  auto pausing = m.on<engine_events::RelocateProgress>([&](const engine_events::RelocateProgress&) {
    // Only the first event may pause: a promise can be set once, and a second set_value would
    // throw.
    if (std::exchange(first, false)) {
      reached.set_value();
      released.wait();
    }
  });
  auto task = m.relocate(text(lib.dir / "new"), "move");
  reached.get_future().wait();

  EXPECT_TRUE(m.relocating());
  EXPECT_FALSE(m.install_app("Alpha").has_value());
  EXPECT_EQ(lib.events.args_of("error_occurred").back(),
            Json::array({"Wait until the install folder has been moved."}));
  Json plan = m.relocation_plan(text(lib.dir / "third"));
  // The running move is itself a tracked task, so it blocks another plan under its own name.
  EXPECT_EQ(plan["blockers"], strings({"Wait for downloads to finish: relocate"}));
  EXPECT_THROW(m.relocate(text(lib.dir / "third"), "switch").get(), relocate::Refused);

  // This must come before task.get, since the moving thread waits for it and get waits for that
  // thread.
  release.set_value();
  EXPECT_EQ(task.get()["new"], text(lib.dir / "new"));
  EXPECT_FALSE(m.relocating());
  EXPECT_FALSE(m.is_busy(UpdateManager::RELOCATE_TASK));
}

TEST(RelocateEngine, AFailedMoveIsUndoneAndReported) {
  Library lib;
  auto& m = lib.start();
  auto before = test::listing(lib.old_folder);
  auto target = lib.dir / "new";
  // Another program takes the name Beta in the target while Alpha is being moved.
  bool first = true;
  // The plan finds no conflict because Beta does not exist in the target yet. The handler runs
  // between the rename of Alpha and that of Beta, so the clash comes up in the middle of the move,
  // past all checks made in advance.
  auto racing = m.on<engine_events::RelocateProgress>([&](const engine_events::RelocateProgress&) {
    if (std::exchange(first, false)) {
      test::write_file(target / "Beta", "raced");
    }
  });
  auto task = m.relocate(text(target), "move");
  std::string error;
  try {
    task.get();
  } catch (const std::exception& e) {
    error = e.what();
  }
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(
      lib.events.args_of("error_occurred"),
      std::vector<Json>{Json::array({"Could not change the install folder: " + error + ". Nothing was changed."})});
  EXPECT_NE(lib.log.text().find("Changing install folder failed: " + error), std::string::npos);
  EXPECT_EQ(test::listing(lib.old_folder), before);
  // The undo takes back only what the move brought: the other program's file stays, and so does
  // the folder that holds it.
  EXPECT_EQ(test::listing(target), (std::map<std::string, std::string>{{"Beta", "raced"}}));
  EXPECT_EQ(m.install_path(), lib.old_folder);
  EXPECT_NE(lib.config->get_install_path(), text(target));
  EXPECT_FALSE(m.relocating());
  EXPECT_FALSE(m.is_busy(UpdateManager::RELOCATE_TASK));
  EXPECT_TRUE(lib.events.args_of("install_path_changed").empty());
}

TEST(RelocateEngine, SettingsThatCannotBeWrittenAfterTheMove) {
  Library lib;
  test::write_file(lib.dir / "blocked", "a file where the settings folder should be");
  // The settings folder would have to lie below a regular file, so it cannot be created and each
  // attempt to save the new path fails.
  auto& m = lib.start(lib.dir / "blocked" / "settings.ini");
  auto target = lib.dir / "new";

  EXPECT_ANY_THROW(m.relocate(text(target), "switch").get());
  EXPECT_EQ(m.install_path(), lib.old_folder) << "a switch has moved nothing and stays";
  // The failed switch must leave no library file behind, also because the move below goes to the
  // same target and would be refused over it.
  EXPECT_FALSE(fs::exists(target / "local_installed.json"));

  EXPECT_ANY_THROW(m.relocate(text(target), "move").get());
  // By the time saving fails the items are already in the target, so the engine keeps the new path
  // even though the task throws.
  EXPECT_EQ(m.install_path(), target) << "the engine follows the tools it moved";
  EXPECT_EQ(m.local_apps()->size(), 3u);
  EXPECT_EQ(lib.events.args_of("error_occurred").size(), 2u);
  EXPECT_FALSE(m.relocating());
}

}  // namespace
}  // namespace plivek
