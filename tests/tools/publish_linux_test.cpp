// The publishing tool, run as an administrator runs it, on a repository folder that the reference
// server then serves to the launcher's own repository client and engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>

#include "base/json.h"
#include "base/text.h"
#include "fakes/fake_desktop.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "launcher/preserve.h"
#include "launcher/process_monitor.h"
#include "launcher/repository.h"
#include "launcher/update_manager.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "support/servers.h"
#include "support/test_support.h"

extern char** environ;

namespace plivek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const platform::HttpTimeouts LIMITS{3s, 5s};

struct PublishRun {
  int status = -1;
  std::string output;  // standard output and standard error together
};

// Runs plivek-publish with the arguments; bounded at 30 s.
PublishRun publish(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  std::vector<std::string> text{PLIVEK_PUBLISH_EXE};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, text[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("cannot start plivek-publish: ") + std::strerror(rc));
  }
  PublishRun run;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd entry{out[0], POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) {
      continue;
    }
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    run.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  }
  return run;
}

// Every file below the folder with its content, and every folder (content "/").
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(folder)) {
    return tree;
  }
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::string key = path_utf8(fs::relative(item.path(), folder));
    tree[key] = item.is_directory() ? "/" : read_file(item.path());
  }
  return tree;
}

fs::path portable_zip(const std::string& version) {
  return fixtures_dir() / "repo" / "Portable" / version / ("Portable_v" + version + ".zip");
}

class Publish : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path repo = dir / "repo";
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<platform::HttpClient> http = platform::make_http_client();
  std::string base;

  void SetUp() override {
    write_file(dir / "README.md", "# Portable\nA tool for the tests.\n");
    write_file(dir / "portable.png", "\x89PNG icon bytes");
  }

  std::vector<std::string> tool(const std::string& version, std::vector<std::string> extra = {},
                                const std::string& zip_version = "") {
    std::vector<std::string> args{
        "--repo",    repo.string(), "--name",    "Portable",
        "--version", version,       "--payload", portable_zip(zip_version.empty() ? version : zip_version).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  Json manifest() const { return read_json_file(repo / "apps_manifest.json"); }

  void serve() {
    server = std::make_unique<ChildProcess>(
        repo_server_program(),
        std::vector<std::string>{repo.string(), "--port", "0", "--feedback", (dir / "feedback.jsonl").string()});
    base = TestServers::url(std::stoi(server->first_line()));
  }
  Json served_entry() { return get_manifest(*http, base)["apps"]["Portable"]; }
};

TEST_F(Publish, PublishedVersionsInstallAndUpdateKeepingTheUsersSettings) {
  PublishRun first =
      publish(tool("1.0", {"--readme", (dir / "README.md").string(), "--icon", (dir / "portable.png").string(),
                           "--exe-name", "tool.sh", "--category", "Demo", "--description", "A portable tool",
                           "--author", "Tools team", "--changelog", "First release", "--admin-required", "false"}));
  ASSERT_EQ(first.status, 0) << first.output;
  serve();
  Json entry = served_entry();
  EXPECT_EQ(entry["latest_version"], "1.0");
  EXPECT_EQ(entry["sha256"], preserve::sha256_file(portable_zip("1.0")));
  EXPECT_EQ(entry["file"], "Portable_v1.0.zip");
  EXPECT_EQ(entry["payload"], "zip");
  EXPECT_EQ(entry["exe_name"], "tool.sh");
  EXPECT_EQ(entry["icon"], "portable.png");
  EXPECT_FALSE(entry.contains("no_readme"));
  EXPECT_EQ(entry["admin_required"], false);
  EXPECT_EQ(entry["category"], "Demo");
  EXPECT_EQ(entry["description"], "A portable tool");
  EXPECT_EQ(entry["author"], "Tools team");
  EXPECT_EQ(entry["changelog"], "First release");
  EXPECT_EQ(field_text(entry, "last_updated").size(), 19u) << "the date and time of publishing";
  EXPECT_EQ(http->get(base + "/repo/Portable/1.0/README.md", LIMITS).body, read_file(dir / "README.md"));
  EXPECT_EQ(http->get(base + "/repo/Portable/1.0/portable.png", LIMITS).body, read_file(dir / "portable.png"));

  // The engine installs it from the server, as a launcher does.
  TempDir home;
  ConfigManager config({home / "settings.ini"});
  RecordingLog log;
  FakeProcessTable processes;
  FakeDesktop desktop;
  ProcessMonitor monitor{processes, desktop};
  UpdateManagerOptions options;
  options.install_path = home / "tools";
  options.server_url = base;
  options.config = &config;
  options.logger = &log;
  options.process_monitor = &monitor;
  options.fetch_delay = 0s;
  UpdateManager engine(options);
  ASSERT_TRUE(engine.fetch_server_index().get().get<bool>());
  auto install = engine.install_app("Portable");
  ASSERT_TRUE(install && install->get().get<bool>()) << log.text();
  fs::path folder = home / "tools" / "Portable";
  EXPECT_EQ(read_file(folder / "portable.png"), read_file(dir / "portable.png"));
  const std::string user_config = "[tool]\ncolour = mine\n";
  write_file(folder / "config.ini", user_config);
  // Without its shipped-file record the update rebuilds it from the 1.0 payload on the server.
  fs::remove(folder / std::string(preserve::MANIFEST_NAME));

  // Version 2.0 with only a changelog: the tool's description, program and icon carry over.
  PublishRun second = publish(tool("2.0", {"--changelog", "Second release"}));
  ASSERT_EQ(second.status, 0) << second.output;
  entry = served_entry();
  EXPECT_EQ(entry["latest_version"], "2.0");
  EXPECT_EQ(entry["sha256"], preserve::sha256_file(portable_zip("2.0")));
  EXPECT_EQ(entry["changelog"], "Second release");
  EXPECT_EQ(entry["description"], "A portable tool");
  EXPECT_EQ(entry["exe_name"], "tool.sh");
  EXPECT_EQ(entry["icon"], "portable.png");
  EXPECT_EQ(http->get(base + "/repo/Portable/2.0/README.md", LIMITS).status, 200);
  EXPECT_EQ(http->get(base + "/repo/Portable/2.0/portable.png", LIMITS).status, 200);

  ASSERT_TRUE(engine.fetch_server_index().get().get<bool>());
  auto update = engine.install_app("Portable");
  ASSERT_TRUE(update && update->get().get<bool>()) << log.text();
  EXPECT_EQ(read_file(folder / "config.ini"), user_config);
  EXPECT_EQ(read_file(folder / "config.ini.new"), "[tool]\ncolour = green\nsize = 2\n");
  EXPECT_TRUE(fs::exists(folder / "docs" / "new.txt"));
  EXPECT_NE(log.text().find("(baseline: known)"), std::string::npos) << log.text();
  EXPECT_EQ(field_text((*engine.local_apps()).at("Portable"), "version"), "2.0");
}

TEST_F(Publish, LatestVersionMovesBackOnlyWhenAskedAndPublishedPayloadsStay) {
  ASSERT_EQ(publish(tool("2.0")).status, 0);
  std::string after_2_0 = read_file(repo / "apps_manifest.json");

  PublishRun older = publish(tool("1.0"));
  EXPECT_EQ(older.status, 0) << older.output;
  EXPECT_NE(older.output.find("stays 2.0"), std::string::npos) << older.output;
  EXPECT_EQ(read_file(repo / "apps_manifest.json"), after_2_0);
  EXPECT_EQ(read_file(repo / "Portable" / "1.0" / "Portable_v1.0.zip"), read_file(portable_zip("1.0")))
      << "launchers fetch earlier versions for their baseline";

  ASSERT_EQ(publish(tool("1.0", {"--make-latest"})).status, 0);
  EXPECT_EQ(manifest()["apps"]["Portable"]["latest_version"], "1.0");
  EXPECT_EQ(manifest()["apps"]["Portable"]["sha256"], preserve::sha256_file(portable_zip("1.0")));
  ASSERT_EQ(publish(tool("2.0")).status, 0) << "publishing the same payload again is harmless";
  EXPECT_EQ(manifest()["apps"]["Portable"]["latest_version"], "2.0");

  // Other bytes under a published version would fail every launcher that installed it.
  std::string before = read_file(repo / "apps_manifest.json");
  PublishRun other = publish(tool("2.0", {}, "1.0"));
  EXPECT_EQ(other.status, 1) << other.output;
  EXPECT_NE(other.output.find("--replace"), std::string::npos) << other.output;
  EXPECT_EQ(read_file(repo / "apps_manifest.json"), before);
  EXPECT_EQ(read_file(repo / "Portable" / "2.0" / "Portable_v2.0.zip"), read_file(portable_zip("2.0")));
  ASSERT_EQ(publish(tool("2.0", {"--replace"}, "1.0")).status, 0);
  EXPECT_EQ(manifest()["apps"]["Portable"]["sha256"], preserve::sha256_file(portable_zip("1.0")));
}

TEST_F(Publish, WrongRequestsChangeNothing) {
  ASSERT_EQ(publish(tool("1.0", {"--icon", (dir / "portable.png").string()})).status, 0);
  write_file(dir / "setup.exe", "installer");
  write_file(dir / "icons" / "README.md", "an icon by an unlucky name");
  auto before = snapshot(dir.path());
  std::string zip = portable_zip("2.0").string();
  std::string r = repo.string();
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"unknown option", tool("2.0", {"--colour", "red"}), 2, "unknown option --colour"},
      {"option without its value", tool("2.0", {"--changelog"}), 2, "--changelog needs a value"},
      {"flag with a value", tool("2.0", {"--replace=yes"}), 2, "--replace takes no value"},
      {"no name", {"--repo", r, "--version", "2.0", "--payload", zip}, 2, "--name is required"},
      {"no version", {"--repo", r, "--name", "Portable", "--payload", zip}, 2, "--version is required"},
      {"no repository", {"--name", "Portable", "--version", "2.0", "--payload", zip}, 2, "--repo is required"},
      {"name leaving the folder",
       {"--repo", r, "--name", "../x", "--version", "2.0", "--payload", zip},
       2,
       "'../x' is not a plain file name"},
      {"name with a folder",
       {"--repo", r, "--name", "a\\b", "--version", "2.0", "--payload", zip},
       2,
       "not a plain file name"},
      {"version with blanks around", tool(" 2.0"), 2, "' 2.0' is not a plain file name"},
      {"version ..", tool(".."), 2, "not a plain file name"},
      {"the launcher's folder",
       {"--repo", r, "--name", "Launcher", "--version", "2.0", "--payload", zip},
       2,
       "kept for the launcher"},
      {"unknown kind", tool("2.0", {"--kind", "tar"}), 2, "--kind must be zip, exe or msi"},
      {"timeout 0", tool("2.0", {"--install-timeout", "0"}), 2, "--install-timeout must be"},
      {"timeout text", tool("2.0", {"--install-timeout", "soon"}), 2, "--install-timeout must be"},
      {"boolean", tool("2.0", {"--admin-required", "maybe"}), 2, "--admin-required must be true or false"},
      {"payload missing",
       {"--repo", r, "--name", "Portable", "--version", "2.0", "--payload", r + "/none.zip"},
       2,
       "no such file"},
      {"payload not a zip",
       {"--repo", r, "--name", "Portable", "--version", "2.0", "--payload", (dir / "setup.exe").string(), "--kind",
        "zip"},
       2,
       "not a readable zip archive"},
      {"program not in the zip", tool("2.0", {"--exe-name", "missing.sh"}), 2, "missing.sh (exe_name) is not a file"},
      {"file name with a folder", tool("2.0", {"--file", "sub/x.zip"}), 2, "'sub/x.zip' is not a plain file name"},
      {"icon named like the README", tool("2.0", {"--icon", (dir / "icons" / "README.md").string()}), 2,
       "different file names"},
      {"tool option for the launcher",
       {"--repo", r, "--launcher", "--version", "3.0", "--installer", (dir / "setup.exe").string(), "--name", "x"},
       2,
       "--name is an option for a tool"},
      {"launcher address",
       {"--repo", r, "--launcher", "--version", "3.0", "--installer", (dir / "setup.exe").string(), "--url",
        "ftp://host/setup.exe"},
       2,
       "--url must be"},
      {"launcher address without a file",
       {"--repo", r, "--launcher", "--version", "3.0", "--installer", (dir / "setup.exe").string(), "--url",
        "https://host/files/"},
       2,
       "not a plain file name"},
      {"installer for a tool", tool("2.0", {"--installer", (dir / "setup.exe").string()}), 2, "belongs to --launcher"},
  };
  for (const Case& c : cases) {
    PublishRun run = publish(c.args);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
  }

  // A repository whose manifest is something else is a failure, and stays as it was.
  write_file(repo / "apps_manifest.json", "[1, 2]");
  before = snapshot(dir.path());
  PublishRun broken = publish(tool("2.0"));
  EXPECT_EQ(broken.status, 1) << broken.output;
  EXPECT_NE(broken.output.find("is not a repository manifest"), std::string::npos) << broken.output;
  EXPECT_EQ(snapshot(dir.path()), before);

  PublishRun help = publish({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: plivek-publish"), std::string::npos);
}

TEST_F(Publish, LauncherReleaseIsServedWithItsHash) {
  write_file(dir / "PlivekSetup.exe", "launcher installer 2.3");
  ASSERT_EQ(publish({"--repo", repo.string(), "--launcher", "--version", "2.3", "--installer",
                     (dir / "PlivekSetup.exe").string()})
                .status,
            0);
  ASSERT_EQ(publish(tool("1.0")).status, 0) << "tools and the launcher share the manifest";
  serve();
  Json served = get_manifest(*http, base);
  Json record = served["launcher"];
  EXPECT_EQ(record["latest_version"], "2.3");
  EXPECT_EQ(record["url"], "/repo/launcher/2.3/PlivekSetup.exe");
  platform::HttpResponse installer = http->get(base + field_text(record, "url"), LIMITS);
  EXPECT_EQ(installer.status, 200);
  EXPECT_EQ(record["sha256"], platform::sha256_hex(installer.body));
  EXPECT_EQ(served["apps"]["Portable"]["latest_version"], "1.0");

  write_file(dir / "PlivekSetup.exe", "launcher installer 2.2");
  PublishRun older = publish(
      {"--repo", repo.string(), "--launcher", "--version", "2.2", "--installer", (dir / "PlivekSetup.exe").string()});
  EXPECT_EQ(older.status, 0) << older.output;
  EXPECT_EQ(manifest()["launcher"]["latest_version"], "2.3");

  // An installer hosted elsewhere: only its address and hash go into the record.
  write_file(dir / "PlivekSetup.exe", "launcher installer 2.4");
  ASSERT_EQ(publish({"--repo", repo.string(), "--launcher", "--version", "2.4", "--installer",
                     (dir / "PlivekSetup.exe").string(), "--url", "https://downloads.example/PlivekSetup-2.4.exe"})
                .status,
            0);
  EXPECT_EQ(manifest()["launcher"], (Json{{"latest_version", "2.4"},
                                          {"url", "https://downloads.example/PlivekSetup-2.4.exe"},
                                          {"sha256", platform::sha256_hex("launcher installer 2.4")}}));
  EXPECT_FALSE(fs::exists(repo / "launcher" / "2.4"));
}

}  // namespace
}  // namespace plivek::test
