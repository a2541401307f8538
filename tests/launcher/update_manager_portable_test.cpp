// Installs, updates and uninstalls of portable tools against the reference repository server.
#include <gtest/gtest.h>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#endif

#include "base/text.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const SHA_1_0 = "3a02ce251955d0ad9d7fb8e9d0697d75ecc7e6317414c5238c5dbd54da4f3a5a";
const char* const SHA_2_0 = "edf88eb8970b0d03ec3bd65d7d77a4b8dcce65d705c4b55e90008c48eaee5b9d";

Json portable_entry(const std::string& version, const std::string& sha) {
  return {{"latest_version", version}, {"sha256", sha}, {"exe_name", "tool.sh"}};
}

fs::path fixture_zip(const std::string& version) {
  return test::fixtures_dir() / "repo" / "Portable" / version / ("Portable_v" + version + ".zip");
}

// Every file under a folder with its content, to show that a failed update changed nothing.
std::map<std::string, std::string> preserve_listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      files[path_utf8(fs::relative(item.path(), folder))] = test::read_file(item.path());
    }
  }
  return files;
}

struct Tools : test::EngineFixture {
  const fs::path folder = EngineFixture::install;
  std::unique_ptr<UpdateManager> engine;

  // The catalogue comes from the cache file, so each test states exactly what is published.
  UpdateManager& start(const Json& catalogue) {
    engine.reset();
    auto o = options(test::test_servers().repo_url(), {}, {}, catalogue);
    o.registry = nullptr;
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    engine = attach(std::make_unique<UpdateManager>(o),
                    {"download_started", "download_finished", "download_progress", "error_occurred",
                     "user_files_preserved", "uninstalled", "app_list_updated"});
    return *engine;
  }
  std::vector<Json> args_of(const std::string& event) const { return events.args_of(event); }
  bool install(const std::string& name) {
    auto task = engine->install_app(name);
    return task && task->get().get<bool>();
  }
  fs::path tool(const std::string& rel = {}) { return rel.empty() ? folder / "Portable" : folder / "Portable" / rel; }
};

TEST(PortableTools, InstallThenUpdateKeepsTheUsersFiles) {
  Tools t;
  auto& m = t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable")) << t.log.text();
  EXPECT_EQ(test::read_file(t.tool("docs/readme.txt")), "Version 1.0\n");
  EXPECT_TRUE(fs::exists(t.tool(".plivek_files.json")));
  EXPECT_EQ(m.local_apps()->at("Portable"),
            (Json{{"version", "1.0"}, {"exe_name", "tool.sh"}, {"icon", ""}, {"admin_required", false}}));
  EXPECT_FALSE(fs::exists(t.folder / ".cache" / "downloads" / "Portable")) << "the payload is deleted";
  EXPECT_NE(t.log.text().find("Successfully installed Portable v1.0"), std::string::npos);

  // The user changes a shipped file and adds one of their own.
  test::write_file(t.tool("config.ini"), "[tool]\ncolour = mine\n");
  test::write_file(t.tool("notes/user.dat"), "my data");

  t.events.clear();  // the update's events alone from here
  t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  EXPECT_TRUE(t.engine->has_update("Portable"));
  ASSERT_TRUE(t.install("Portable")) << t.log.text();
  EXPECT_EQ(test::read_file(t.tool("docs/new.txt")), "new in 2.0\n");
  EXPECT_EQ(test::read_file(t.tool("docs/readme.txt")), "Version 2.0\n");
  EXPECT_EQ(test::read_file(t.tool("config.ini")), "[tool]\ncolour = mine\n");
  EXPECT_EQ(test::read_file(t.tool("notes/user.dat")), "my data");
  EXPECT_EQ(t.engine->get_local_version("Portable"), "2.0");
  EXPECT_FALSE(t.engine->has_update("Portable"));
  auto preserved = t.args_of("user_files_preserved");
  ASSERT_EQ(preserved.size(), 1u);
  EXPECT_EQ(preserved[0][0], "Portable");
  EXPECT_NE(t.log.text().find("Portable: kept ['config.ini'], carried ['notes/user.dat'], dropped 0 (baseline: known)"),
            std::string::npos)
      << t.log.text();
  for (const char* leftover : {".Portable.staging", ".Portable.old"}) {
    EXPECT_FALSE(fs::exists(t.folder / leftover)) << leftover;
  }
  // Progress never goes back, and nothing is unpacked before the payload was checked.
  auto progress = t.args_of("download_progress");
  int last = -1;
  bool verifying = false;
  for (const Json& args : progress) {
    EXPECT_GE(args[1].get<int>(), last) << args.dump();
    last = args[1].get<int>();
    verifying = verifying || args[2] == "Verifying";
    if (args[2] == "Extracting") {
      EXPECT_TRUE(verifying) << "extraction progress before the check";
    }
  }
  EXPECT_EQ(progress.back(), Json::array({"Portable", 100, "Done"}));
}

// An empty admin text in the catalogue is recorded as false, so the tool is not started elevated.
TEST(PortableTools, AnEmptyAdminTextIsRecordedAsFalse) {
  Tools t;
  Json entry = portable_entry("1.0", SHA_1_0);
  entry["admin_required"] = "";
  auto& m = t.start({{"Portable", entry}});
  ASSERT_TRUE(t.install("Portable")) << t.log.text();
  EXPECT_EQ(m.local_apps()->at("Portable")["admin_required"], false);
}

TEST(PortableTools, EditsMadeWhileTheUpdateDownloadsAreKept) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable")) << t.log.text();
  // Installed a while ago, so that the folder's hashes made during the download are trusted as long as
  // each file keeps its size and time.
  const auto old_time = fs::file_time_type::clock::now() - 1h;
  for (const auto& item : fs::recursive_directory_iterator(t.tool())) {
    if (item.is_regular_file()) {
      fs::last_write_time(item.path(), old_time);
    }
  }

  auto& m = t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  // Once the payload is in, the user edits a shipped file (to the same size) and adds one.
  std::atomic<bool> edited{false};
  auto editing = m.on<engine_events::DownloadProgress>([&](const engine_events::DownloadProgress& e) {
    if (e.stage == "Verifying" && !edited.exchange(true)) {
      test::write_file(t.tool("config.ini"), "[tool]\ncolour = pink\n");
      fs::last_write_time(t.tool("config.ini"), old_time + 30min);
      test::write_file(t.tool("notes/late.dat"), "written late");
    }
  });
  ASSERT_TRUE(t.install("Portable")) << t.log.text();
  ASSERT_TRUE(edited.load());
  EXPECT_EQ(test::read_file(t.tool("config.ini")), "[tool]\ncolour = pink\n");
  EXPECT_EQ(test::read_file(t.tool("config.ini.new")), "[tool]\ncolour = green\nsize = 2\n");
  EXPECT_EQ(test::read_file(t.tool("notes/late.dat")), "written late");
  EXPECT_NE(t.log.text().find("Portable: kept ['config.ini'], carried ['notes/late.dat'], dropped 0"),
            std::string::npos)
      << t.log.text();
}

TEST(PortableTools, RequestRefusalsAndJoining) {
  Tools t;
  auto& m = t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  EXPECT_FALSE(m.install_app("Missing").has_value());
  EXPECT_EQ(t.args_of("error_occurred").back(), Json::array({"Missing is not available on the server."}));

  auto first = m.install_app("Portable");
  auto second = m.install_app("Portable");
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->same_as(*second)) << "a second click joins the running task";
  EXPECT_TRUE(first->get().get<bool>());
  EXPECT_EQ(t.args_of("download_started").size(), 1u) << "joining a running task announces nothing";
  EXPECT_EQ(t.args_of("download_finished").size(), 1u);

  // Running: updates and uninstalls are refused.
  t.processes.processes = std::vector<platform::ProcessEntry>{{42, 1, "tool.sh"}};
  m.check_running_processes();
  EXPECT_FALSE(m.install_app("Portable").has_value());
  EXPECT_EQ(t.args_of("error_occurred").back(), Json::array({"Close Portable before updating it."}));
  EXPECT_FALSE(m.uninstall_app("Portable").has_value());
  EXPECT_EQ(t.args_of("error_occurred").back(), Json::array({"Close Portable before uninstalling it."}));
  m.set_relocating(true);
  EXPECT_FALSE(m.install_app("Portable").has_value());
  EXPECT_EQ(t.args_of("error_occurred").back(), Json::array({"Wait until the install folder has been moved."}));
  EXPECT_FALSE(m.uninstall_app("Nobody").has_value());
}

TEST(PortableTools, SameProgramNameRunningDoesNotBlockAFirstInstall) {
  Tools t;
  test::write_file(t.folder / "local_installed.json", R"({"Other": {"exe_name": "tool.sh", "version": "1"}})");
  auto& m = t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  t.processes.processes = std::vector<platform::ProcessEntry>{{42, 1, "tool.sh"}};
  m.check_running_processes();
  ASSERT_TRUE(m.is_running("Other"));
  EXPECT_TRUE(t.install("Portable")) << t.log.text();
}

TEST(PortableTools, FailedDownloadLeavesTheInstalledVersionAndTheNextAttemptResumes) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  auto before = preserve_listing(t.tool());

  // A version the server does not have: the download fails, nothing installed changes.
  t.start({{"Portable", portable_entry("9.9", SHA_2_0)}});
  EXPECT_FALSE(t.install("Portable"));
  EXPECT_EQ(preserve_listing(t.tool()), before);
  EXPECT_EQ(t.engine->get_local_version("Portable"), "1.0");
  EXPECT_NE(t.args_of("error_occurred").back()[0].get<std::string>().find("Failed to install Portable: "),
            std::string::npos);

  // A partial payload left by a broken download is completed with a ranged request.
  auto zip = test::read_file(fixture_zip("2.0"));
  fs::create_directories(t.folder / ".cache" / "downloads" / "Portable" / "2.0");
  test::write_file(t.folder / ".cache" / "downloads" / "Portable" / "2.0" / "Portable_v2.0.zip",
                   zip.substr(0, zip.size() / 2));
  t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  EXPECT_TRUE(t.install("Portable")) << t.log.text();
  EXPECT_EQ(t.engine->get_local_version("Portable"), "2.0");
}

TEST(PortableTools, PayloadThatIsNotWhatTheCatalogueSaysIsDeleted) {
  Tools t;
  // The server's file under this name is not the zip whose hash the catalogue publishes.
  Json entry = {{"latest_version", "1.0"}, {"sha256", SHA_1_0}, {"file", "payload.bin"}};
  t.start({{"Ranged", entry}});
  EXPECT_FALSE(t.install("Ranged"));
  EXPECT_EQ(t.args_of("error_occurred").back(), Json::array({"Failed to install Ranged: SHA256 verification failed."}));
  EXPECT_FALSE(fs::exists(t.folder / ".cache" / "downloads" / "Ranged" / "1.0" / "payload.bin"));
  EXPECT_FALSE(fs::exists(t.folder / "Ranged"));

  // A real package under a hash that is not its own is never unpacked, and nothing of it stays.
  t.start({{"Portable", portable_entry("2.0", SHA_1_0)}});
  EXPECT_FALSE(t.install("Portable"));
  EXPECT_EQ(t.args_of("error_occurred").back(),
            Json::array({"Failed to install Portable: SHA256 verification failed."}));
  for (const Json& args : t.args_of("download_progress")) {
    EXPECT_NE(args[2], "Extracting") << args.dump();
  }
  for (const char* gone : {"Portable", ".Portable.staging", ".cache/downloads/Portable/2.0/Portable_v2.0.zip"}) {
    EXPECT_FALSE(fs::exists(t.folder / gone)) << gone;
  }

  Json unsigned_entry = {{"latest_version", "1.0"}, {"file", "payload.bin"}};
  t.start({{"Ranged", unsigned_entry}});
  EXPECT_FALSE(t.install("Ranged"));
  EXPECT_FALSE(fs::exists(t.folder / "Ranged")) << "nothing is unpacked without a published hash";
}

TEST(PortableTools, NamesWithFolderPartsFailBeforeAnythingIsWritten) {
  for (const auto& [name, entry] : std::vector<std::pair<std::string, Json>>{
           {"..\\evil", portable_entry("1.0", SHA_1_0)},
           {"Portable", Json{{"latest_version", "1.0"}, {"sha256", SHA_1_0}, {"icon", "..\\..\\local_installed.json"}}},
           {"Portable", portable_entry("../1.0", SHA_1_0)}}) {
    Tools t;
    t.start({{name, entry}});
    auto index_before = test::read_file(t.folder / "local_installed.json");
    EXPECT_FALSE(t.install(name)) << name;
    EXPECT_EQ(test::read_file(t.folder / "local_installed.json"), index_before);
    EXPECT_TRUE(fs::is_empty(t.folder / ".cache" / "downloads")) << "nothing was downloaded for " << name;
    size_t entries = 0;
    for (const auto& item : fs::directory_iterator(t.folder)) {
      std::string file = path_utf8(item.path().filename());
      entries += file == LIBRARY_LOCK_FILE || file == TASK_LOCKS_FOLDER ? 0 : 1;
    }
    EXPECT_EQ(entries, 2u) << "only .cache and the index (and the library's locks): " << name;
  }
}

TEST(PortableTools, NoBaselineOnTheServerProtectsConfigLikeFilesOnly) {
  Tools t;
  // A folder installed by an older launcher: no shipped-file record, and the server lacks v0.5.
  test::write_file(t.folder / "local_installed.json", R"({"Portable": {"version": "0.5", "exe_name": "tool.sh"}})");
  test::write_file(t.tool("config.ini"), "[tool]\ncolour = old-user\n");
  test::write_file(t.tool("docs/readme.txt"), "old readme");
  t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  ASSERT_TRUE(t.install("Portable")) << t.log.text();
  EXPECT_NE(t.log.text().find("Portable: no baseline for v0.5 ("), std::string::npos) << t.log.text();
  EXPECT_NE(t.log.text().find("protecting config-like files only"), std::string::npos);
  EXPECT_EQ(test::read_file(t.tool("config.ini")), "[tool]\ncolour = old-user\n");
  EXPECT_EQ(test::read_file(t.tool("docs/readme.txt")), "Version 2.0\n");
  EXPECT_FALSE(fs::exists(t.folder / ".cache" / "downloads" / "Portable" / "Portable_v0.5.baseline.zip"));
}

TEST(PortableTools, UninstallRemovesTheFolderAndAFolderDeletedByHandIsFine) {
  Tools t;
  auto& m = t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  // The previous version of an update whose index write failed: it goes with the tool, or the
  // next start would put it back.
  test::write_file(t.folder / ".Portable.old" / "docs" / "readme.txt", "Version 0.9\n");
  auto task = m.uninstall_app("Portable");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->get().get<bool>());
  EXPECT_FALSE(fs::exists(t.tool()));
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.old"));
  EXPECT_FALSE(m.is_installed("Portable"));
  EXPECT_EQ(t.args_of("uninstalled"), (std::vector<Json>{Json::array({"Portable"})}));

  ASSERT_TRUE(t.install("Portable"));
  fs::remove_all(t.tool());
  task = m.uninstall_app("Portable");
  ASSERT_TRUE(task);
  EXPECT_TRUE(task->get().get<bool>());
  EXPECT_FALSE(m.is_installed("Portable"));
}

TEST(PortableTools, AStartAfterACrashMidSwapPutsTheToolBack) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  t.engine.reset();
  // Killed between the two renames of the swap: the tool sits in its backup folder, and a
  // half-made staging folder is left.
  fs::rename(t.tool(), t.folder / ".Portable.old");
  test::write_file(t.folder / ".Portable.staging" / "half.txt", "x");
  // A tool folder on its way out: the launcher's record in it says whose it is.
  test::write_file(t.folder / ".Other.removing" / ".plivek_files.json", "{}");
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  EXPECT_EQ(test::read_file(t.tool("docs/readme.txt")), "Version 1.0\n");
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.old"));
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.staging"));
  EXPECT_FALSE(fs::exists(t.folder / ".Other.removing"));
}

TEST(PortableTools, TheRepairOfAnUpdateThatWentThroughDropsItsUsedPayload) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  auto v1 = test::read_file(t.tool("docs/readme.txt"));
  t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  ASSERT_TRUE(t.install("Portable"));
  t.engine.reset();
  // Killed after the swap, before the payload and the backup went and before the index write.
  auto payload = t.folder / ".cache" / "downloads" / "Portable" / "2.0" / "Portable_v2.0.zip";
  fs::create_directories(payload.parent_path());
  fs::copy_file(fixture_zip("2.0"), payload);
  test::write_file(t.folder / ".Portable.old" / "docs" / "readme.txt", v1);
  test::write_file(t.folder / "local_installed.json", R"({"Portable": {"version": "1.0", "exe_name": "tool.sh"}})");
  t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  EXPECT_EQ(t.engine->get_local_version("Portable"), "2.0");
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.old"));
  EXPECT_FALSE(fs::exists(payload.parent_path())) << "no task will ever use that download again";
}

TEST(PortableTools, TheStartUpRepairTouchesOnlyFoldersOfTheLibrary) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  t.engine.reset();
  // The install folder was switched onto a folder that already held the user's own files.
  struct Case {
    const char* folder;
    const char* file;
    bool kept;
  };
  const Case cases[] = {
      {".photos.old", "holiday.jpg", true},        // restoring it would make a "photos" folder
      {".thesis.removing", "chapter1.txt", true},  // deleting it would lose the user's work
      {".thesis.staging", "draft.txt", true},
      {".Gone.removing", ".plivek_files.json", false},  // the launcher's record: a folder it made
      {".Portable.staging", "half.txt", false},         // a tool the catalogue names
  };
  for (const auto& c : cases) {
    test::write_file(t.folder / c.folder / c.file, "x");
  }
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  for (const auto& c : cases) {
    EXPECT_EQ(fs::exists(t.folder / c.folder / c.file), c.kept) << c.folder;
  }
  EXPECT_FALSE(fs::exists(t.folder / "photos"));
}

TEST(PortableTools, TheRepairLeavesAToolAloneWhileAnotherProcessWorksOnIt) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  t.engine.reset();
  // Another launcher is mid-update: its staging folder and the backup of its swap are in use.
  auto other = try_lock_tool(t.folder, "Portable");
  ASSERT_TRUE(other);
  test::write_file(t.folder / ".Portable.staging" / "docs" / "readme.txt", "Version 2.0\n");
  fs::rename(t.tool(), t.folder / ".Portable.old");
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  EXPECT_TRUE(fs::exists(t.folder / ".Portable.staging" / "docs" / "readme.txt"));
  EXPECT_TRUE(fs::exists(t.folder / ".Portable.old"));
  EXPECT_FALSE(fs::exists(t.tool())) << "the swap in the other process is not undone";
  // Its uninstall is refused while the other task runs, with a reason.
  EXPECT_FALSE(t.engine->uninstall_app("Portable"));
  EXPECT_EQ(t.args_of("error_occurred").back(),
            Json::array({"Portable is being installed by another launcher window or command."}));

  // Once that process is gone, the next start repairs what it left.
  other.reset();
  t.engine.reset();
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  EXPECT_EQ(test::read_file(t.tool("docs/readme.txt")), "Version 1.0\n");
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.staging"));
}

TEST(PortableTools, AnInstallWaitsForTheSameToolsTaskInAnotherProcessAndJoinsIt) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  auto other = try_lock_tool(t.folder, "Portable");
  ASSERT_TRUE(other);
  auto task = t.engine->install_app("Portable");
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->wait_for(std::chrono::milliseconds(300))) << "it waits for the other process";
  // The other process finishes that very install meanwhile, and ends.
  test::write_file(t.tool("from_the_other_process.txt"), "x");
  test::write_file(t.folder / "local_installed.json", R"({"Portable": {"version": "1.0", "exe_name": "tool.sh"}})");
  other.reset();
  ASSERT_TRUE(task->wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(task->get().get<bool>()) << t.log.text();
  EXPECT_EQ(t.args_of("download_finished"), (std::vector<Json>{Json::array({"Portable"})}));
  EXPECT_TRUE(fs::exists(t.tool("from_the_other_process.txt"))) << "joined, not done twice";
  EXPECT_FALSE(fs::exists(t.tool("docs/readme.txt")));
  EXPECT_EQ(t.engine->get_local_version("Portable"), "1.0");
}

#ifdef _WIN32
// A program working in the tool folder holds it open without delete sharing: the folder cannot be
// moved aside, so the update fails and the installed version stays whole. (Windows also refuses the
// move for a file held open inside the folder; Wine does not, so the test holds the folder itself.)
TEST(PortableTools, FileHeldOpenInTheToolFolderFailsTheUpdateAndLeavesTheFolderWhole) {
  Tools t;
  t.start({{"Portable", portable_entry("1.0", SHA_1_0)}});
  ASSERT_TRUE(t.install("Portable"));
  auto before = preserve_listing(t.tool());
  HANDLE held = ::CreateFileW(t.tool().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  t.start({{"Portable", portable_entry("2.0", SHA_2_0)}});
  EXPECT_FALSE(t.install("Portable"));
  ::CloseHandle(held);
  auto message = t.args_of("error_occurred").back()[0].get<std::string>();
  EXPECT_EQ(message.rfind("Failed to install Portable: files in use, close Portable and retry (", 0), 0u) << message;
  EXPECT_EQ(preserve_listing(t.tool()), before);
  EXPECT_EQ(t.engine->get_local_version("Portable"), "1.0");
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.staging"));
  EXPECT_FALSE(fs::exists(t.folder / ".Portable.old"));
}
#endif

}  // namespace
}  // namespace plivek
