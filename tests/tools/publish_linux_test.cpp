// The publishing tool, run as an administrator runs it, on a repository folder that the reference
// server then serves to the launcher's own repository client and engine.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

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
#include "support/run_program.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const platform::HttpTimeouts LIMITS{3s, 5s};

// Exit status and everything the program wrote, standard output first.
struct Published {
  int status = -1;
  std::string output;
};
// Joins both output streams so that a test can look for a message without knowing which stream the
// tool wrote it to. A run has 30 seconds.
Published publish(const std::vector<std::string>& args) {
  ProgramRun run = run_program(PLIVEK_PUBLISH_EXE, args, 30s);
  return {run.exit_code, run.out + run.err};
}

// Every file below the folder with its content, and every folder (content "/").
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  // A missing folder gives an empty map; the iterator below would throw on it.
  if (!fs::exists(folder)) {
    return tree;
  }
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    std::string key = path_utf8(fs::relative(item.path(), folder));
    // Folders are recorded too, so an empty folder left behind by a refused publish shows up as a
    // difference.
    tree[key] = item.is_directory() ? "/" : read_file(item.path());
  }
  return tree;
}

// Version "2.0" gives repo/Portable/2.0/Portable_v2.0.zip below the fixtures folder.
fs::path portable_zip(const std::string& version) {
  return fixtures_dir() / "repo" / "Portable" / version / ("Portable_v" + version + ".zip");
}

// An engine with a fresh install folder and settings, as a launcher on a new machine has.
struct Launcher {
  TempDir home;
  ConfigManager config{{home / "settings.ini"}};
  RecordingLog log;
  FakeProcessTable processes;
  FakeDesktop desktop;
  ProcessMonitor monitor{processes, desktop};
  // Declared last so that it is destroyed first: the engine holds plain pointers to the config,
  // log and monitor above, which must outlive it.
  std::unique_ptr<UpdateManager> engine;

  explicit Launcher(const std::string& server) {
    UpdateManagerOptions options;
    options.install_path = home / "tools";
    options.server_url = server;
    options.config = &config;
    options.logger = &log;
    options.process_monitor = &monitor;
    options.fetch_delay = 0s;
    engine = std::make_unique<UpdateManager>(options);
  }
  // Fetches the catalogue, then installs or updates the tool.
  bool install(const std::string& name) {
    // Waits for the catalogue on each call, so a second install() sees a version published since
    // the first and becomes an update.
    if (!engine->fetch_server_index().get().get<bool>()) {
      return false;
    }
    auto task = engine->install_app(name);
    // The task can be empty, so it is tested before its result is waited for.
    return task && task->get().get<bool>();
  }
  std::string installed_version(const std::string& name) const {
    // A tool that is not installed gives an empty string, which fails a comparison with a version
    // instead of throwing.
    auto local = engine->local_apps();
    return local->contains(name) ? field_text(local->at(name), "version") : std::string();
  }
};

// Gives each test its own inputs and repository path. A test publishes into the repository first,
// then calls serve() if it needs to see the result over HTTP. The server is declared after the
// temporary folder, so it is destroyed before that folder is removed.
class Publish : public ::testing::Test {
 protected:
  TempDir dir;
  // Nothing here creates this folder: the first publish of a test is given a path that does not
  // exist yet.
  fs::path repo = dir / "repo";
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<platform::HttpClient> http = platform::make_http_client();
  std::string base;

  void SetUp() override {
    write_file(dir / "README.md", "# Portable\nA tool for the tests.\n");
    write_file(dir / "portable.png", "\x89PNG icon bytes");
  }

  // Builds a request to publish the Portable fixture. The payload normally matches the version;
  // zip_version puts other bytes under it, so tool("2.0", {}, "1.0") offers Portable_v1.0.zip as
  // version 2.0.
  std::vector<std::string> tool(const std::string& version, std::vector<std::string> extra = {},
                                const std::string& zip_version = "") {
    std::vector<std::string> args{
        "--repo",    repo.string(), "--name",    "Portable",
        "--version", version,       "--payload", portable_zip(zip_version.empty() ? version : zip_version).string()};
    // The extra options go last, which lets a test end the command line with an option that lacks
    // its value, as {"--changelog"} does.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // Reads the manifest from disk, so it works without a server; served_entry() reads what a client
  // would get.
  Json manifest() const { return read_json_file(repo / "apps_manifest.json"); }

  // Port 0 leaves the choice of a free port to the system, so parallel runs do not collide. The
  // server's first output line is the port number, from which the base address is built. One start
  // is enough for a test, as later publishes show up through the same server.
  void serve() {
    server = std::make_unique<ChildProcess>(
        repo_server_program(),
        std::vector<std::string>{repo.string(), "--port", "0", "--feedback", (dir / "feedback.jsonl").string()});
    base = TestServers::url(std::stoi(server->first_line()));
  }
  // Needs serve() first, since the base address is empty until then.
  Json served_entry() { return get_manifest(*http, base)["apps"]["Portable"]; }
};

// Follows one tool through its life: 1.0 is published with full details and installed, the user
// edits a shipped file, then 2.0 is published with little detail and installed over it. The checks
// look at the served entry, the served files and the install folder in turn.
TEST_F(Publish, PublishedVersionsInstallAndUpdateKeepingTheUsersSettings) {
  Published first =
      publish(tool("1.0", {"--readme", (dir / "README.md").string(), "--icon", (dir / "portable.png").string(),
                           "--exe-name", "tool.sh", "--category", "Demo", "--description", "A portable tool",
                           "--author", "Tools team", "--changelog", "First release", "--admin-required", "false"}));
  ASSERT_EQ(first.status, 0) << first.output;
  serve();
  Json entry = served_entry();
  EXPECT_EQ(entry["latest_version"], "1.0");
  // Compared with the fixture itself and not the copy in the repository, so a payload damaged
  // while being copied would not match.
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
  // The moment of publishing differs from run to run, so just the length is checked: 10 characters
  // of date, a separator and 8 of time make 19.
  EXPECT_EQ(field_text(entry, "last_updated").size(), 19u) << "the date and time of publishing";
  EXPECT_EQ(http->get(base + "/repo/Portable/1.0/README.md", LIMITS).body, read_file(dir / "README.md"));
  EXPECT_EQ(http->get(base + "/repo/Portable/1.0/portable.png", LIMITS).body, read_file(dir / "portable.png"));

  // The engine installs it from the server, as a launcher does.
  Launcher launcher(base);
  ASSERT_TRUE(launcher.install("Portable")) << launcher.log.text();
  fs::path folder = launcher.home / "tools" / "Portable";
  EXPECT_EQ(read_file(folder / "portable.png"), read_file(dir / "portable.png"));
  // Differs from the config.ini that 2.0 ships, so the update has to choose between the two. It
  // must keep this text and put the shipped one beside it as config.ini.new.
  const std::string user_config = "[tool]\ncolour = mine\n";
  write_file(folder / "config.ini", user_config);
  // Without its shipped-file record the update rebuilds it from the 1.0 payload on the server.
  fs::remove(folder / std::string(preserve::MANIFEST_NAME));

  // Version 2.0 with only a changelog: the tool's description, program and icon carry over.
  Published second = publish(tool("2.0", {"--changelog", "Second release"}));
  ASSERT_EQ(second.status, 0) << second.output;
  entry = served_entry();
  EXPECT_EQ(entry["latest_version"], "2.0");
  EXPECT_EQ(entry["sha256"], preserve::sha256_file(portable_zip("2.0")));
  EXPECT_EQ(entry["changelog"], "Second release");
  EXPECT_EQ(entry["description"], "A portable tool");
  EXPECT_EQ(entry["exe_name"], "tool.sh");
  EXPECT_EQ(entry["icon"], "portable.png");
  // Carrying the entry's fields over is not enough: the addresses contain the version, so the
  // README and icon must also be present in the 2.0 folder although this publish named neither.
  EXPECT_EQ(http->get(base + "/repo/Portable/2.0/README.md", LIMITS).status, 200);
  EXPECT_EQ(http->get(base + "/repo/Portable/2.0/portable.png", LIMITS).status, 200);

  ASSERT_TRUE(launcher.install("Portable")) << launcher.log.text();
  EXPECT_EQ(read_file(folder / "config.ini"), user_config);
  EXPECT_EQ(read_file(folder / "config.ini.new"), "[tool]\ncolour = green\nsize = 2\n");
  EXPECT_TRUE(fs::exists(folder / "docs" / "new.txt"));
  // The kept config.ini does not tell where the baseline came from. With the record deleted above,
  // this log line shows that the update still found one.
  EXPECT_NE(launcher.log.text().find("(baseline: known)"), std::string::npos) << launcher.log.text();
  EXPECT_EQ(launcher.installed_version("Portable"), "2.0");
}

// Checks that the order of publishing does not decide the latest version. Each publish builds on
// the repository the one before it left, so the steps cannot be reordered.
TEST_F(Publish, LatestVersionMovesBackOnlyWhenAskedAndPublishedPayloadsStay) {
  ASSERT_EQ(publish(tool("2.0", {"--icon", (dir / "portable.png").string()})).status, 0);
  ASSERT_EQ(publish(tool("2.0", {"--description", "Again"})).status, 0);
  EXPECT_EQ(manifest()["apps"]["Portable"]["icon"], "portable.png") << "published again, the version keeps its icon";
  // Kept as raw text, so that the publish of 1.0 below must leave the manifest unchanged to the
  // byte, the time of publishing included.
  std::string after_2_0 = read_file(repo / "apps_manifest.json");

  // An older version is accepted and its payload stored, but the entry goes on describing 2.0. The
  // output says so, because the exit status alone looks like an ordinary publish.
  Published older = publish(tool("1.0"));
  EXPECT_EQ(older.status, 0) << older.output;
  EXPECT_NE(older.output.find("stays 2.0"), std::string::npos) << older.output;
  EXPECT_EQ(read_file(repo / "apps_manifest.json"), after_2_0);
  EXPECT_EQ(read_file(repo / "Portable" / "1.0" / "Portable_v1.0.zip"), read_file(portable_zip("1.0")))
      << "launchers fetch earlier versions for their baseline";

  // The 1.0 payload is already in the repository with the same bytes, so no --replace is needed;
  // the flag just turns the entry back to it.
  ASSERT_EQ(publish(tool("1.0", {"--make-latest"})).status, 0);
  EXPECT_EQ(manifest()["apps"]["Portable"]["latest_version"], "1.0");
  EXPECT_EQ(manifest()["apps"]["Portable"]["sha256"], preserve::sha256_file(portable_zip("1.0")));
  // Needs no --make-latest, since 2.0 is higher than the 1.0 that the entry names now.
  ASSERT_EQ(publish(tool("2.0")).status, 0) << "publishing the same payload again is harmless";
  EXPECT_EQ(manifest()["apps"]["Portable"]["latest_version"], "2.0");

  // Other bytes under a published version would fail every launcher that installed it.
  std::string before = read_file(repo / "apps_manifest.json");
  // Offers the 1.0 archive as version 2.0. The request is well formed, so the status is 1 and not
  // the 2 of a wrong command line, and neither manifest nor stored payload may change.
  Published other = publish(tool("2.0", {}, "1.0"));
  EXPECT_EQ(other.status, 1) << other.output;
  EXPECT_NE(other.output.find("--replace"), std::string::npos) << other.output;
  EXPECT_EQ(read_file(repo / "apps_manifest.json"), before);
  EXPECT_EQ(read_file(repo / "Portable" / "2.0" / "Portable_v2.0.zip"), read_file(portable_zip("2.0")));
  // The same request goes through once replacing is asked for: the version is still 2.0, but the
  // hash is now that of the 1.0 archive.
  ASSERT_EQ(publish(tool("2.0", {"--replace"}, "1.0")).status, 0);
  EXPECT_EQ(manifest()["apps"]["Portable"]["sha256"], preserve::sha256_file(portable_zip("1.0")));
}

// An installer puts its program somewhere the publisher has to name. Leaving that out gives a
// warning and not an error, so the exit status stays 0 and the output must be searched.
TEST_F(Publish, InstallerWithoutItsProgramPathIsPublishedWithAWarning) {
  write_file(dir / "setup.msi", "an msi package");
  write_file(dir / "setup.exe", "an exe installer");
  std::string r = repo.string();
  // tool() is fixed to the Portable archive, so installers get their own request builder with a
  // free name and file.
  auto installer = [&](const std::string& name, const std::string& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--repo", r, "--name", name, "--version", "1.0", "--payload", (dir / file).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return publish(args);
  };
  struct Case {
    std::string name;
    Published run;
    bool warned;
  };
  // The publishes run here, in list order, while the array is filled. The loop below therefore
  // checks a manifest that already holds all four tools. The zip case shows that a portable tool
  // gets no warning.
  const Case cases[] = {
      {"Msi", installer("Msi", "setup.msi"), true},
      {"Exe", installer("Exe", "setup.exe"), true},
      {"Located", installer("Located", "setup.msi", {"--install-exe", "%ProgramFiles%\\Vendor\\app.exe"}), false},
      {"Portable", publish(tool("1.0")), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run.status, 0) << c.name << ": " << c.run.output;
    EXPECT_TRUE(manifest()["apps"].contains(c.name)) << c.name << ": the warning does not stop the publish";
    // Compares two truth values, so a missing warning and an unwanted one both fail.
    EXPECT_EQ(c.run.output.find("without install_exe") != std::string::npos, c.warned)
        << c.name << ": " << c.run.output;
  }
  // A later version inherits the path that an earlier one gave, and needs no warning.
  write_file(dir / "setup2.msi", "version two");
  Published second =
      publish({"--repo", r, "--name", "Located", "--version", "2.0", "--payload", (dir / "setup2.msi").string()});
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_EQ(second.output.find("without install_exe"), std::string::npos) << second.output;
}

// Runs the wrong requests against one good repository and compares the whole temporary folder
// after each, so a half-made version folder or a touched manifest is noticed.
TEST_F(Publish, WrongRequestsChangeNothing) {
  ASSERT_EQ(publish(tool("1.0", {"--icon", (dir / "portable.png").string()})).status, 0);
  write_file(dir / "setup.exe", "installer");
  // Lies in its own folder to keep it apart from the README.md that SetUp writes.
  write_file(dir / "icons" / "README.md", "an icon by an unlucky name");
  // Taken after the last input is written, because the inputs lie in the same folder and would
  // otherwise count as changes.
  auto before = snapshot(dir.path());
  // A good archive of a version not yet published, so a request that uses it is refused for the
  // fault its case names and not for its payload.
  std::string zip = portable_zip("2.0").string();
  std::string r = repo.string();
  struct Case {
    std::string what;
    std::vector<std::string> args;
    int status;
    // A part of the expected output, enough to tell that the request was refused for the intended
    // reason.
    std::string message;
  };
  // Each case expects status 2, the answer to a request that is wrong in itself. A new case should
  // contain a single fault, or the tool may report another one first and the message will not
  // match.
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
      {"launcher notes for a tool", tool("2.0", {"--notes", "x"}), 2, "--notes belongs to --launcher"},
  };
  for (const Case& c : cases) {
    Published run = publish(c.args);
    EXPECT_EQ(run.status, c.status) << c.what << "\n" << run.output;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << "\n" << run.output;
    // The snapshot is not renewed between cases, so one that changes the folder also makes those
    // after it fail; look at the first failure.
    EXPECT_EQ(snapshot(dir.path()), before) << c.what;
  }

  // A repository whose manifest is something else is a failure, and stays as it was.
  write_file(repo / "apps_manifest.json", "[1, 2]");
  // The line above changed the folder, so the earlier snapshot no longer applies.
  before = snapshot(dir.path());
  Published broken = publish(tool("2.0"));
  // Status 1 and not 2: the request is right, and it is the repository that cannot take it.
  EXPECT_EQ(broken.status, 1) << broken.output;
  EXPECT_NE(broken.output.find("is not a repository manifest"), std::string::npos) << broken.output;
  EXPECT_EQ(snapshot(dir.path()), before);

  Published help = publish({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("usage: plivek-publish"), std::string::npos);
}

// Takes the launcher's record through a release, an older one, one hosted elsewhere and versions
// read from file names. The latest version moves from 2.3 to 2.4 to 2.10, and each step relies on
// the one before.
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
  // The recorded address starts at the server's root, so the base is put in front of it. Hash and
  // size are then checked against the bytes a client receives.
  platform::HttpResponse installer = http->get(base + field_text(record, "url"), LIMITS);
  EXPECT_EQ(installer.status, 200);
  EXPECT_EQ(record["sha256"], platform::sha256_hex(installer.body));
  EXPECT_EQ(record["size"], installer.body.size());
  EXPECT_FALSE(record.contains("notes")) << "no --notes, no notes";
  // The tool was published after the launcher, so finding both records shows that neither publish
  // dropped the other's.
  EXPECT_EQ(served["apps"]["Portable"]["latest_version"], "1.0");

  write_file(dir / "PlivekSetup.exe", "launcher installer 2.2");
  // 2.2 is below the recorded 2.3, so the publish succeeds and the record stays.
  Published older = publish(
      {"--repo", repo.string(), "--launcher", "--version", "2.2", "--installer", (dir / "PlivekSetup.exe").string()});
  EXPECT_EQ(older.status, 0) << older.output;
  EXPECT_EQ(manifest()["launcher"]["latest_version"], "2.3");

  // An installer hosted elsewhere: only its address and hash go into the record.
  write_file(dir / "PlivekSetup.exe", "launcher installer 2.4");
  // The installer file is still given along with --url, as the hash and size are worked out from
  // it.
  ASSERT_EQ(publish({"--repo", repo.string(), "--launcher", "--version", "2.4", "--installer",
                     (dir / "PlivekSetup.exe").string(), "--url", "https://downloads.example/PlivekSetup-2.4.exe",
                     "--notes", "Faster start-up."})
                .status,
            0);
  // Compares the whole record, so a leftover or additional field fails as well. The size here is
  // 22, the length of the text written above.
  EXPECT_EQ(manifest()["launcher"], (Json{{"latest_version", "2.4"},
                                          {"url", "https://downloads.example/PlivekSetup-2.4.exe"},
                                          {"sha256", platform::sha256_hex("launcher installer 2.4")},
                                          {"size", std::string("launcher installer 2.4").size()},
                                          {"notes", "Faster start-up."}}));
  // No copy is stored when the record points elsewhere.
  EXPECT_FALSE(fs::exists(repo / "launcher" / "2.4"));

  // An installer the build made carries its version in its name; any other needs --version.
  write_file(dir / "PlivekLauncherSetup-2.1-beta.exe", "not a name the build gives");
  // "2.1-beta" in the name is not taken as a version, so without --version the request is refused
  // with status 2.
  Published beta = publish(
      {"--repo", repo.string(), "--launcher", "--installer", (dir / "PlivekLauncherSetup-2.1-beta.exe").string()});
  EXPECT_EQ(beta.status, 2) << beta.output;
  write_file(dir / "plivek-launcher-2.10-linux-x86_64.run", "launcher installer 2.10");
  Published stamped = publish(
      {"--repo", repo.string(), "--launcher", "--installer", (dir / "plivek-launcher-2.10-linux-x86_64.run").string()});
  EXPECT_EQ(stamped.status, 0) << stamped.output;
  // 2.10 replaces 2.4 without --make-latest, so the parts are compared as numbers: 10 is above 4,
  // while as text "2.10" would sort before "2.4".
  EXPECT_EQ(manifest()["launcher"]["latest_version"], "2.10");
  EXPECT_EQ(manifest()["launcher"]["url"], "/repo/launcher/2.10/plivek-launcher-2.10-linux-x86_64.run");
  Published unnamed =
      publish({"--repo", repo.string(), "--launcher", "--installer", (dir / "PlivekSetup.exe").string()});
  EXPECT_EQ(unnamed.status, 2);
  EXPECT_NE(unnamed.output.find("--version is required (the installer's name does not carry it)"), std::string::npos)
      << unnamed.output;
}

// The demo's main path on the sample repository: built from the sources, served, installed, launched,
// and updated with the user's settings kept.
TEST_F(Publish, SampleRepositoryToolUpdatesKeepingTheUsersSettings) {
  fs::path samples = fixtures_dir().parent_path().parent_path() / "samples";
  // Runs the sample build with one release left out or picked alone, so that 1.1 can appear after
  // 1.0 is installed. It gets 120 seconds because it builds the tools before publishing them.
  auto build = [&](const std::string& filter, const std::string& release) {
    return run_program(
        samples / "build_repository.sh",
        {"--publish", PLIVEK_PUBLISH_EXE, "--build", (dir / "build").string(), filter, release, repo.string()}, 120s);
  };
  ProgramRun first = build("--except", "Greeter/1.1");
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  serve();
  Json catalogue = get_manifest(*http, base)["apps"];
  EXPECT_EQ(catalogue.size(), 3u) << catalogue.dump();
  // Shows that the filter held 1.1 back; otherwise the update below would have nothing to do.
  EXPECT_EQ(catalogue["Greeter"]["latest_version"], "1.0");

  Launcher launcher(base);
  ASSERT_TRUE(launcher.install("Greeter")) << launcher.log.text();
  fs::path folder = launcher.home / "tools" / "Greeter";
  ASSERT_TRUE(launcher.engine->launch_app("Greeter", {"Demo"})) << launcher.log.text();
  // Launching does not wait for the tool, so its log is polled for: 100 rounds of 50 ms give it
  // about 5 seconds.
  for (int i = 0; i < 100 && !fs::exists(folder / "greeter.log"); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(fs::exists(folder / "greeter.log")) << "the launched tool writes its log in its folder";
  // Written after the first run, so the greeting logged by 1.0 does not depend on these settings.
  // The values come back in the last check.
  write_file(folder / "greeter.ini", "[greeter]\ngreeting=Hi\nname=Ada\n");

  ProgramRun second = build("--only", "Greeter/1.1");
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  ASSERT_TRUE(launcher.install("Greeter")) << launcher.log.text();
  EXPECT_EQ(launcher.installed_version("Greeter"), "1.1");
  EXPECT_EQ(read_file(folder / "greeter.ini"), "[greeter]\ngreeting=Hi\nname=Ada\n");
  EXPECT_EQ(read_file(folder / "greeter.ini.new"), read_file(samples / "tools" / "Greeter" / "1.1" / "greeter.ini"));
  // The log was made by the tool and is not a shipped file, yet it must survive the update with
  // the line that 1.0 wrote.
  EXPECT_NE(read_file(folder / "greeter.log").find("greeted Demo (Greeter 1.0)"), std::string::npos);
  // Started directly and not through the engine, to capture its output. With no argument the name
  // comes from the settings, so "Greeter 1.1: Hi, Ada!" shows the new program reading the user's
  // old file.
  ProgramRun greet = run_program(folder / "greeter", {}, 10s);
  EXPECT_EQ(greet.out, "Greeter 1.1: Hi, Ada!\n");
}

}  // namespace
}  // namespace plivek::test
