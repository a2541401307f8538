// An update killed at every step that changes the disk, in turn: each time, the next start of the
// launcher must find the tool whole at the old or the new version, the user's files as they were, and
// the index agreeing with the folder. The update runs in a child (update_driver) with a preloaded
// library that kills it before its N-th disk change, for N = 1, 2, ... until a run gets through.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "base/text.h"
#include "launcher/preserve.h"
#include "platform/environment.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

extern char** environ;

namespace plivek {
namespace {

namespace fs = std::filesystem;

const char* const SHA_1_0 = "3a02ce251955d0ad9d7fb8e9d0697d75ecc7e6317414c5238c5dbd54da4f3a5a";
const char* const SHA_2_0 = "edf88eb8970b0d03ec3bd65d7d77a4b8dcce65d705c4b55e90008c48eaee5b9d";
const std::string USER_CONFIG = "[tool]\ncolour = mine\n";
const std::string USER_DATA = "my data\n\x01\x02";

Json catalogue(const std::string& version, const std::string& sha) {
  return {{"Portable", {{"latest_version", version}, {"sha256", sha}, {"exe_name", "tool.sh"}}}};
}

preserve::FileRecord shipped(const std::string& version) {
  return preserve::zip_manifest(test::fixtures_dir() / "repo" / "Portable" / version /
                                ("Portable_v" + version + ".zip"));
}

std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (!item.is_directory()) {
      files.insert(path_utf8(fs::relative(item.path(), folder)));
    }
  }
  return files;
}

// An engine over an install folder, as the next start of the launcher makes it.
struct Engine : test::EngineFixture {
  std::unique_ptr<UpdateManager> engine;

  Engine(const fs::path& install_folder, const fs::path& settings_file) {
    config = std::make_unique<ConfigManager>(std::vector<fs::path>{settings_file});
    auto o = options(test::test_servers().repo_url());
    o.install_path = install_folder;
    o.registry = nullptr;
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    engine = std::make_unique<UpdateManager>(o);
  }
  bool install(const std::string& name) {
    auto task = engine->install_app(name);
    return task && task->get().get<bool>();
  }
};

struct DriverRun {
  int status = -1;  // exit code, or 128 + signal
  std::string output;
};

DriverRun run_driver(const fs::path& install, const fs::path& catalogue_file, const fs::path& settings,
                     const fs::path& output, long kill_at) {
  std::vector<std::string> env;
  for (char** item = environ; *item != nullptr; ++item) {
    std::string entry = *item;
    if (entry.rfind("LD_PRELOAD=", 0) != 0 && entry.rfind("ASAN_OPTIONS=", 0) != 0 &&
        entry.rfind("PLIVEK_KILL_", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back(std::string("LD_PRELOAD=") + PLIVEK_KILL_POINTS_LIB);
  env.push_back("PLIVEK_KILL_AT=" + std::to_string(kill_at));
  // Sanitizer builds: the preloaded library comes before the sanitizer's runtime, which is fine here.
  std::string asan = platform::get_env("ASAN_OPTIONS").value_or("");
  env.push_back("ASAN_OPTIONS=" + asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0");
  std::vector<std::string> args = {PLIVEK_UPDATE_DRIVER,    install.string(),  test::test_servers().repo_url(),
                                   catalogue_file.string(), settings.string(), "Portable"};
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env) {
    envp.push_back(entry.data());
  }
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    throw std::runtime_error(std::string("cannot start the update driver: ") + std::strerror(rc));
  }
  DriverRun run;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      run.status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  run.output = test::read_file(output);
  return run;
}

// Checks what the next start finds; gives the version the tool is at ("" when it is not whole).
std::string check_whole(const fs::path& install, const fs::path& settings,
                        const std::map<std::string, preserve::FileRecord>& versions) {
  Engine next(install, settings);
  auto tool = install / "Portable";
  for (const char* leftover : {".Portable.staging", ".Portable.removing", ".Portable.old"}) {
    EXPECT_FALSE(fs::exists(install / leftover)) << leftover << " is left";
  }
  if (!fs::is_directory(tool)) {
    ADD_FAILURE() << "the tool folder is missing";
    return {};
  }
  std::string version;
  try {
    version = read_json_file(tool / ".plivek_files.json").value("version", "");
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the tool's shipped-file record is unreadable: " << e.what();
    return {};
  }
  auto known = versions.find(version);
  if (known == versions.end()) {
    ADD_FAILURE() << "the tool is at version '" << version << "'";
    return {};
  }
  const preserve::FileRecord& files = known->second;
  EXPECT_EQ(preserve::read_manifest(tool), files) << "the record is that of v" << version << " as shipped";
  EXPECT_EQ(next.engine->get_local_version("Portable"), version) << "the index agrees with the folder";
  EXPECT_EQ(read_json_file(install / "local_installed.json")["Portable"].value("version", ""), version)
      << "the index file agrees with the folder";

  // Whole: every shipped file as shipped, the user's own files byte for byte, and nothing else.
  std::set<std::string> expected = {".plivek_files.json", "notes/user.dat"};
  for (const auto& [path, hash] : files) {
    expected.insert(path);
    if (path == "config.ini") {
      continue;  // the user's copy, checked below
    }
    EXPECT_EQ(preserve::sha256_file(tool / path), hash) << path;
  }
  if (version == "2.0") {
    expected.insert("config.ini.new");  // the new default beside the user's kept copy
    EXPECT_EQ(preserve::sha256_file(tool / "config.ini.new"), files.at("config.ini"));
  }
  EXPECT_EQ(files_below(tool), expected);
  EXPECT_EQ(test::read_file(tool / "config.ini"), USER_CONFIG);
  EXPECT_EQ(test::read_file(tool / "notes" / "user.dat"), USER_DATA);
  return version;
}

TEST(PortableCrashSafety, AnUpdateKilledAtAnyDiskChangeLeavesTheToolWhole) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", (dir.path() / "home").string());
  auto prepared = dir / "prepared";
  auto settings = dir / "settings.ini";
  auto catalogue_file = dir / "catalogue.json";
  {
    // v1.0 installed, then changed by its user: a shipped setting edited and a file of their own.
    test::write_file(prepared / ".cache" / "server_index.json", catalogue("1.0", SHA_1_0).dump());
    Engine first(prepared, settings);
    ASSERT_TRUE(first.install("Portable")) << first.log.text();
    test::write_file(prepared / "Portable" / "config.ini", USER_CONFIG);
    test::write_file(prepared / "Portable" / "notes" / "user.dat", USER_DATA);
  }
  test::write_file(catalogue_file, catalogue("2.0", SHA_2_0).dump());
  const std::map<std::string, preserve::FileRecord> versions = {{"1.0", shipped("1.0")}, {"2.0", shipped("2.0")}};

  auto install = dir / "tools";
  auto output = dir / "driver.log";
  std::map<std::string, int> outcomes;
  long kill_at = 1;
  for (;; ++kill_at) {
    ASSERT_LT(kill_at, 5000) << "the update never got through";
    fs::remove_all(install);
    fs::copy(prepared, install, fs::copy_options::recursive);
    DriverRun run = run_driver(install, catalogue_file, settings, output, kill_at);
    SCOPED_TRACE("PLIVEK_KILL_AT=" + std::to_string(kill_at) + "\n" + run.output);
    bool killed = run.status == 128 + SIGKILL;
    ASSERT_TRUE(killed || run.status == 0) << "the update failed on its own (status " << run.status << ")";
    if (killed) {
      ASSERT_NE(run.output.find("kill point " + std::to_string(kill_at) + ":"), std::string::npos);
    }

    std::string version = check_whole(install, settings, versions);
    ASSERT_FALSE(version.empty());
    ++outcomes[killed ? version : "completed"];
    if (!killed) {
      EXPECT_EQ(version, "2.0");
      break;
    }
    if (::testing::Test::HasFailure()) {
      return;  // one broken kill point is enough to read; the rest would repeat it
    }

    // From any of these states the next update gets through and keeps the user's files.
    Engine retry(install, settings);
    ASSERT_TRUE(retry.install("Portable")) << retry.log.text();
    retry.engine.reset();
    ASSERT_EQ(check_whole(install, settings, versions), "2.0");
  }
  // Kill points on both sides of the swap: some runs left v1.0, some v2.0 before the run completed.
  EXPECT_GT(outcomes["1.0"], 0);
  EXPECT_GT(outcomes["2.0"], 0);
  std::cout << "kill points: " << kill_at - 1 << " (left at v1.0: " << outcomes["1.0"]
            << ", at v2.0: " << outcomes["2.0"] << ")\n";
}

// A first install killed at any disk change: the next start finds no tool at all, or the whole
// tool listed in the index with the catalogue's entry, never a folder the index does not know.
TEST(PortableCrashSafety, AFirstInstallKilledAtAnyDiskChangeLeavesNoUntrackedFolder) {
  test::TempDir dir;
  test::ScopedEnv home("HOME", (dir.path() / "home").string());
  auto settings = dir / "settings.ini";
  auto catalogue_file = dir / "catalogue.json";
  test::write_file(catalogue_file, catalogue("1.0", SHA_1_0).dump());
  const auto files = shipped("1.0");
  auto install = dir / "tools";
  auto output = dir / "driver.log";
  int absent = 0;
  int whole = 0;
  long kill_at = 1;
  for (;; ++kill_at) {
    ASSERT_LT(kill_at, 5000) << "the install never got through";
    fs::remove_all(install);
    fs::create_directories(install);
    DriverRun run = run_driver(install, catalogue_file, settings, output, kill_at);
    SCOPED_TRACE("PLIVEK_KILL_AT=" + std::to_string(kill_at) + "\n" + run.output);
    bool killed = run.status == 128 + SIGKILL;
    ASSERT_TRUE(killed || run.status == 0) << "the install failed on its own (status " << run.status << ")";

    Engine next(install, settings);
    EXPECT_FALSE(fs::exists(install / ".Portable.staging"));
    auto tool = install / "Portable";
    if (!fs::exists(tool)) {
      EXPECT_FALSE(next.engine->is_installed("Portable")) << "the index lists a tool that is not there";
      ++absent;
    } else {
      ASSERT_TRUE(next.engine->is_installed("Portable")) << "a tool folder the index does not know";
      EXPECT_EQ(next.engine->get_local_version("Portable"), "1.0");
      EXPECT_EQ(next.engine->local_apps()->at("Portable").value("exe_name", ""), "tool.sh");
      EXPECT_EQ(preserve::read_manifest(tool), files);
      for (const auto& [path, hash] : files) {
        EXPECT_EQ(preserve::sha256_file(tool / path), hash) << path;
      }
      ++whole;
    }
    if (!killed || ::testing::Test::HasFailure()) {
      break;
    }
  }
  EXPECT_GT(absent, 0);
  EXPECT_GT(whole, 1) << "some runs were killed after the swap";
}

}  // namespace
}  // namespace plivek
