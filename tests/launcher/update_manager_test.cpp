/*
 * Checks the engine's local side: loading and saving the installed index, the server address,
 * version comparison, program paths, event handlers, safe_call and the scheduler. A manager reads
 * its files while it is being constructed, so tests write local_installed.json and the cached
 * catalogue before calling make. The maps it publishes are snapshots: saving puts a new map in
 * place and leaves one already handed out untouched. Two managers made from one Engine share its
 * folder and settings, which lets a test reload changed files.
 */
#include "launcher/update_manager.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

using test::read_file;
using test::write_file;

// An engine over a private install folder and a private settings file, on the OS's processes.
struct Engine : test::EngineFixture {
  // Leaving out server_url passes an empty optional on to the options, so the address comes from
  // the settings; a given value wins over them. No events are recorded here, so a test that needs
  // them registers its own handlers.
  std::unique_ptr<UpdateManager> make(std::optional<std::string> server_url = std::nullopt) {
    auto o = options("");
    o.server_url = std::move(server_url);
    o.process_monitor = nullptr;
    o.registry = nullptr;
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    // A short interval keeps the scheduler test from waiting long.
    o.scan_interval = std::chrono::milliseconds(20);
    return std::make_unique<UpdateManager>(o);
  }
};

TEST(UpdateManager, FreshInstallFolderGetsTheCacheFoldersAndAnEmptyIndex) {
  Engine engine;
  auto manager = engine.make();
  for (const char* sub : {".cache", ".cache/readmes", ".cache/icons", ".cache/downloads"}) {
    EXPECT_TRUE(std::filesystem::is_directory(engine.install / sub)) << sub;
  }
  // The index file exists as soon as the manager does, holding an empty object.
  EXPECT_EQ(read_file(engine.install / "local_installed.json"), "{}");
  EXPECT_TRUE(manager->local_apps()->empty());
  EXPECT_TRUE(manager->server_apps()->empty());
}

TEST(UpdateManager, LoadsIndexAndCatalogueCacheAndReadsCorruptFilesAsEmpty) {
  Engine engine;
  write_file(engine.install / "local_installed.json", R"({"Tool": {"version": "1.0", "exe_name": "tool.exe"}})");
  write_file(engine.install / ".cache" / "server_index.json", R"({"Tool": {"latest_version": "1.1"}})");
  auto manager = engine.make();
  EXPECT_TRUE(manager->is_installed("Tool"));
  EXPECT_EQ(manager->server_apps()->at("Tool")["latest_version"], "1.1");
  // The installed "1.0" differs from the catalogue's "1.1", so an update is offered.
  EXPECT_TRUE(manager->has_update("Tool"));

  write_file(engine.install / "local_installed.json", "{ not json");
  // This is valid JSON but an array where an object is needed, and it must read as empty just like
  // the broken text above.
  write_file(engine.install / ".cache" / "server_index.json", "[1, 2]");
  auto reloaded = engine.make();
  EXPECT_TRUE(reloaded->local_apps()->empty());
  EXPECT_TRUE(reloaded->server_apps()->empty());
}

TEST(UpdateManager, ServerAddressComesFromOverrideOrSettingsWithoutTrailingSlashes) {
  Engine engine;
  // Two slashes at the end, to show that all of them are stripped and not just one.
  engine.config->set_server_url("http://from-settings:5000//");
  EXPECT_EQ(engine.make()->server_url(), "http://from-settings:5000");
  EXPECT_EQ(engine.make("http://override:1/")->server_url(), "http://override:1");
}

TEST(UpdateManager, VersionQueriesAndUpdates) {
  Engine engine;
  write_file(engine.install / "local_installed.json", R"({
    "Same": {"version": "1.2.0.0", "manifest_version": "1.2", "payload": "msi"},
    "Newer": {"version": "1.3"},
    "Older": {"version": "1.1"},
    "NoVersion": {"exe_name": "x.exe"},
    "LocalOnly": {"version": "9"}
  })");
  write_file(engine.install / ".cache" / "server_index.json", R"({
    "Same": {"latest_version": "1.2"},
    "Newer": {"latest_version": "1.2"},
    "Older": {"latest_version": "1.2"},
    "NoVersion": {"latest_version": "1.0"},
    "ServerOnly": {"latest_version": "1.0"}
  })");
  auto m = engine.make();
  struct Case {
    const char* name;
    const char* local_version;
    const char* installed_version;
    bool update;
  };
  const Case cases[] = {
      {"Same", "1.2.0.0", "1.2", false},     {"Newer", "1.3", "1.3", true},  {"Older", "1.1", "1.1", true},
      {"NoVersion", "0.0.0", "0.0.0", true}, {"LocalOnly", "9", "9", false}, {"ServerOnly", "0.0.0", "0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m->get_local_version(c.name), c.local_version) << c.name;
    EXPECT_EQ(m->installed_version(c.name), c.installed_version) << c.name;
    EXPECT_EQ(m->has_update(c.name), c.update) << c.name;
  }
}

TEST(UpdateManager, ProgramPathsForPortableAndInstallerTools) {
  Engine engine;
  // "Unknown" has a payload in capitals with a trailing space and an empty exe_path, so it tests
  // an installer tool whose program was not located.
  Json index = {
      {"Portable", {{"version", "1"}, {"exe_name", "bin/tool.exe"}}},
      {"Vendor", {{"version", "1"}, {"payload", "exe"}, {"exe_path", path_utf8(engine.dir / "vendor" / "v.exe")}}},
      {"Unknown", {{"version", "1"}, {"payload", "MSI "}, {"exe_path", ""}}}};
  write_file(engine.install / "local_installed.json", index.dump());
  auto m = engine.make();
  EXPECT_EQ(m->app_exe_path("Portable"), engine.install / "Portable" / "bin/tool.exe");
  // The folder of a portable tool is its root under the install folder, not the bin folder that
  // exe_name points into. An installer tool's folder is the one holding its program.
  EXPECT_EQ(m->app_dir("Portable"), engine.install / "Portable");
  auto vendor = m->app_exe_path("Vendor");
  ASSERT_TRUE(vendor.has_value());
  EXPECT_EQ(vendor->filename(), "v.exe");
  EXPECT_EQ(m->app_dir("Vendor").filename(), "vendor");
  EXPECT_FALSE(m->app_exe_path("Unknown").has_value());
  // Without a program path there is no parent folder to take, so the answer falls back to the
  // tool's name under the install folder.
  EXPECT_EQ(m->app_dir("Unknown"), engine.install / "Unknown");
}

TEST(UpdateManager, SavingTheIndexReplacesTheFileAndPublishesANewMap) {
  Engine engine;
  auto m = engine.make();
  // Kept across the save to show that a reader holding the old map does not see it change.
  auto before = m->local_apps();
  m->save_local_index({{"Wörkbench", Json{{"version", "1.0"}}}});
  EXPECT_TRUE(before->empty()) << "a published map never changes";
  EXPECT_TRUE(m->is_installed("Wörkbench"));
  // The exact text matters: four spaces of indent, and the umlaut written as UTF-8 instead of an
  // escape.
  EXPECT_EQ(read_file(engine.install / "local_installed.json"),
            "{\n    \"Wörkbench\": {\n        \"version\": \"1.0\"\n    }\n}");
  EXPECT_FALSE(std::filesystem::exists(engine.install / "local_installed.json.tmp"));

  // A folder where the index should be: the save fails, and the published index stays as it was.
  std::filesystem::remove(engine.install / "local_installed.json");
  // The file has to be removed first, since a directory cannot be created over it.
  std::filesystem::create_directory(engine.install / "local_installed.json");
  // The map passed in is empty, so if it were published before the write succeeded, the check
  // below would no longer find the tool.
  EXPECT_THROW(m->save_local_index({}), std::runtime_error);
  EXPECT_TRUE(m->is_installed("Wörkbench"));
}

TEST(UpdateManager, EventsCallHandlersInOrderAndSurviveFailingOnes) {
  Engine engine;
  auto m = engine.make();
  std::vector<std::string> calls;
  auto first = make_handler([&](const Json& args) { calls.push_back("first " + args[0].get<std::string>()); });
  auto failing = make_handler([&](const Json&) -> void { throw std::runtime_error("boom"); });
  auto last = make_handler([&](const Json&) { calls.push_back("last"); });
  auto first_added = m->on("download_finished", first);
  auto failing_added = m->on("download_finished", failing);
  auto first_again = m->on("download_finished", first);
  auto last_added = m->on("download_finished", last);
  // The handlers run in the order they were added: first, failing, first, last. The exception from
  // the second is logged and does not stop the two after it.
  m->emit("download_finished", Json::array({"Tool"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"first Tool", "first Tool", "last"}));
  EXPECT_NE(engine.log.text().find("handler for 'download_finished' failed: boom"), std::string::npos);

  calls.clear();
  // Although first was added twice, one off removes a single registration, so it is still called
  // once below.
  m->off("download_finished", first);
  m->off("download_finished", failing);
  m->off("uninstalled", last);  // not registered there: nothing happens
  m->emit("download_finished", Json::array({"Tool"}));
  EXPECT_EQ(calls, (std::vector<std::string>{"first Tool", "last"}));
}

TEST(UpdateManager, SafeCallLogsTheOperationAndGivesNothing) {
  Engine engine;
  // A successful call gives its result wrapped in an optional; a failing one gives an empty
  // optional and a log line with the operation's name and the error text.
  auto ok = safe_call(engine.log, "scan", [] { return 5; });
  EXPECT_EQ(ok, 5);
  auto failed = safe_call(engine.log, "catalogue fetch", []() -> int { throw std::runtime_error("offline"); });
  EXPECT_FALSE(failed.has_value());
  EXPECT_NE(engine.log.text().find("catalogue fetch failed: offline"), std::string::npos);
  // An operation that returns nothing has no value to wrap, so here the result itself tells
  // success from failure.
  EXPECT_FALSE(safe_call(engine.log, "icon fetch", [] { throw std::runtime_error("gone"); }));
  EXPECT_NE(engine.log.text().find("icon fetch failed: gone"), std::string::npos);
}

TEST(UpdateManager, SchedulerStartsOnceAndStopEndsItAndThePool) {
  Engine engine;
  auto m = engine.make();
  EXPECT_FALSE(m->scheduler_running());
  m->start_auto_check();
  // The second start must not add another scheduler, so the single stop below is enough to end it.
  m->start_auto_check();
  EXPECT_TRUE(m->scheduler_running());
  m->stop();
  // The thread may need a moment to end after stop, so this polls up to 200 times at 10 ms, about
  // two seconds, and leaves as soon as it has ended.
  for (int i = 0; i < 200 && m->scheduler_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(m->scheduler_running());
  EXPECT_FALSE(m->is_busy("Tool"));
}

}  // namespace
}  // namespace plivek
