// The command-line launcher end to end: the built `plivek` program run as a child process against the
// reference repository server, each test with its own install folder, settings and home folder.
// Under Wine every run starts a Windows process, so each test chains several commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/text.h"
#include "helpers/probe_client.h"
#include "launcher/library_lock.h"
#include "launcher/os_services.h"
#include "platform/atomic_write.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "support/run_program.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// Published as the sha256 of the two Portable packages. If a served package changes, its value
// here must change too, or the install fails the checksum comparison.
const char* const SHA_1_0 = "3a02ce251955d0ad9d7fb8e9d0697d75ecc7e6317414c5238c5dbd54da4f3a5a";
const char* const SHA_2_0 = "edf88eb8970b0d03ec3bd65d7d77a4b8dcce65d705c4b55e90008c48eaee5b9d";

#ifdef _WIN32
// The variable the Cli fixture points at its own home folder, so the program does not use that of
// the person running the tests.
const char* const HOME_VARIABLE = "USERPROFILE";
#else
const char* const HOME_VARIABLE = "HOME";
#endif

// The catalogue entry of a portable tool. It names no payload, unlike the installer entries below
// with payload "exe", and the program treats it as portable: adopt refuses it.
Json portable(const std::string& version, const std::string& sha) {
  return {{"latest_version", version}, {"sha256", sha}, {"exe_name", "tool.sh"}, {"description", "A portable tool"}};
}

// The card of one tool in a `list` answer, null when it is not there.
Json card_of(const Json& cards, const std::string& name) {
  // The match is returned as a copy, so callers can pass the answer of json() directly without
  // keeping it.
  for (const auto& card : cards) {
    if (card.value("name", "") == name) {
      return card;
    }
  }
  return nullptr;
}

// A carriage return that is not part of a line break is how a progress line redraws itself.
bool redraws_a_line(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    // "a\rb" and a return at the very end count as a redraw; the "\r\n" of Windows text does not.
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) {
      return true;
    }
  }
  return false;
}

// One user of the launcher: fresh install, settings and home folders, the reference server as the
// server. Whatever a test publishes into the served repository is taken back at the end, since under
// Wine the tests of this binary share one server.
struct Cli {
  // Members are set up in the order they stand in: the folder comes first because the paths and
  // environment values below are built from it.
  test::TempDir dir;
  fs::path install = dir / "tools";
  fs::path appdata = dir / "appdata";
  fs::path settings_file = appdata / "PlivekLauncher" / "settings.ini";
  // The catalogue the reference server serves. publish() changes it on disk, so a test running at
  // the same time against the same server would see the change.
  fs::path manifest_file = test::test_servers().repo_dir / "apps_manifest.json";
  // Read when the fixture is made, before a test can publish, so it holds the state the destructor
  // puts back.
  std::string original_manifest = test::read_file(manifest_file);
  test::ScopedEnv local_app_data{"LOCALAPPDATA", path_utf8(appdata)};
  test::ScopedEnv home{HOME_VARIABLE, path_utf8(dir / "home")};
  test::ScopedEnv server{"PLIVEK_SERVER_URL", test::test_servers().repo_url()};
  // Has no value here because the constructor decides: the temporary folder, or no variable at
  // all, so that install_path in the settings file counts.
  test::ScopedEnv install_path;
  // No uninstall entry of the machine running the tests is found.
  test::ScopedEnv uninstall_keys{"PLIVEK_UNINSTALL_KEYS", "HKCU\\Software\\PlivekCliTests\\Uninstall"};
  test::ScopedEnv log_file{"PLIVEK_LOG_FILE", std::nullopt};

  // With `install_from_environment` false the install folder comes from the settings.
  explicit Cli(bool install_from_environment = true)
      : install_path("PLIVEK_INSTALL_PATH",
                     install_from_environment ? std::optional<std::string>(path_utf8(install)) : std::nullopt) {}
  // Runs also when an ASSERT leaves the test early. It restores the manifest alone; files a test
  // adds to the repository have to be removed by that test.
  ~Cli() { test::write_file(manifest_file, original_manifest); }

  // Changes one entry and keeps the rest, so several calls add up. Publishing a name again
  // replaces its entry, which is how the tests bring out version 2.0.
  void publish(const std::string& name, const Json& entry) {
    Json manifest = read_json_file(manifest_file);
    manifest["apps"][name] = entry;
    platform::atomic_write_json(manifest_file, manifest, 2);
  }

  test::ProgramRun run(const std::vector<std::string>& args) {
    // The program's path is taken relative to the folder of this test binary, not the current one.
    // lexically_normal() folds any ".." in it without looking at the disk.
    return test::run_program((platform::program_dir() / utf8_path(PLIVEK_CLI_PROGRAM)).lexically_normal(), args);
  }

  // Runs with --json; the whole standard output must be one JSON document.
  Json json(std::vector<std::string> args, int expected_exit = 0) {
    // Goes to the front because what follows a "--" is no longer an option: in a launch command,
    // "--json" at the end would be passed to the tool.
    args.insert(args.begin(), "--json");
    auto result = run(args);
    EXPECT_EQ(result.exit_code, expected_exit) << join(args, " ") << "\n" << result.err;
    // Saved before parsing, so the messages can still be examined when standard output is not
    // valid JSON.
    last_err = result.err;
    try {
      return Json::parse(result.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << join(args, " ") << ": standard output is not one JSON document (" << e.what() << "):\n"
                    << result.out;
      return nullptr;
    }
  }

  // Standard error of the latest json() call. Each call replaces it, so check it before the next
  // one; run() leaves it alone.
  std::string last_err;
};

TEST(Cli, InstallsUpdatesKeepingTheUsersFileAndUninstalls) {
  Cli cli;
  cli.publish("Portable", portable("1.0", SHA_1_0));

  Json card = card_of(cli.json({"list"}), "Portable");
  // The default given to value() is the wrong answer on purpose: a missing key then fails just as
  // a wrong value does. The checks below use the same trick.
  EXPECT_EQ(card.value("installed", true), false);
  EXPECT_EQ(card.value("latest", ""), "1.0");
  EXPECT_EQ(card.value("description", ""), "A portable tool");

  Json installed = cli.json({"install", "Portable"});
  // The whole document is compared, so an added or renamed key fails too. Scripts read this
  // answer.
  EXPECT_EQ(installed, Json::parse(R"({"ok": true, "error": null,
      "results": [{"name": "Portable", "ok": true, "error": null, "version": "1.0"}]})"));
  // Sentences for people go to standard error, which keeps standard output a single JSON document.
  EXPECT_THAT(cli.last_err, HasSubstr("Portable v1.0 is ready"));
  EXPECT_FALSE(redraws_a_line(cli.last_err)) << "no progress line off a terminal";
  // Stands for the user's own edit. The update below must keep this text and put the new default
  // beside it.
  test::write_file(cli.install / "Portable" / "config.ini", "[tool]\ncolour = red\n");

  cli.publish("Portable", portable("2.0", SHA_2_0));
  EXPECT_EQ(cli.json({"check"}), Json::parse(R"({"ok": true, "error": null,
      "updates": [{"name": "Portable", "installed": "1.0", "latest": "2.0"}]})"));
  Json updated = cli.json({"update", "--all"});
  EXPECT_EQ(updated["results"][0]["version"], "2.0");
  EXPECT_THAT(cli.last_err, HasSubstr("Portable: kept your settings (config.ini) \u2014 new defaults saved as *.new"));
  EXPECT_THAT(cli.last_err, HasSubstr("Portable v2.0 is ready"));
  EXPECT_EQ(test::read_file(cli.install / "Portable" / "config.ini"), "[tool]\ncolour = red\n");
  EXPECT_TRUE(fs::exists(cli.install / "Portable" / "docs" / "new.txt"));

  Json info = cli.json({"info", "Portable"});
  EXPECT_EQ(info.value("version", ""), "2.0");
  EXPECT_EQ(info.value("update", true), false);
  // Updating a tool that is already current succeeds and says so; it is not a failure.
  EXPECT_EQ(cli.json({"update", "Portable"})["ok"], true);
  EXPECT_THAT(cli.last_err, HasSubstr("Portable is up to date"));

  EXPECT_EQ(cli.json({"uninstall", "Portable"})["ok"], true);
  EXPECT_THAT(cli.last_err, HasSubstr("Portable was uninstalled"));
  EXPECT_FALSE(fs::exists(cli.install / "Portable"));
  Json again = cli.json({"uninstall", "Portable"}, 1);
  // A failed operation exits with 1 and gives the same sentence twice: in the JSON answer and on
  // standard error.
  EXPECT_EQ(again["error"], "Portable is not installed.");
  EXPECT_THAT(cli.last_err, HasSubstr("Portable is not installed."));
}

// The window builds its engine through the same wiring as the CLI: a tool installed by the program
// is installed for an engine wired in this process from the same environment, and the other way
// round.
TEST(Cli, ToolsInstalledThroughOneWiringAreSeenByTheOther) {
  Cli cli;
  cli.publish("Portable", portable("1.0", SHA_1_0));
  ASSERT_EQ(cli.json({"install", "Portable"})["ok"], true);

  // Made outside the block below because the options hold a pointer to it; it has to outlive the
  // services.
  ConfigManager config{{cli.settings_file}};
  EnginePlaces places = engine_places_from_environment();
  // An ASSERT, because the engine below uninstalls from this folder: with any other folder the
  // test must go no further.
  ASSERT_EQ(places.install_path, cli.install);
  {
    // The block ends the services before the program runs again, so the last check sees what they
    // left on disk, not an engine still open in this process.
    UpdateManagerOptions options;
    options.install_path = places.install_path;
    options.server_url = places.server_url;
    options.config = &config;
    OsServices services(options);
    EXPECT_EQ(services.engine().get_local_version("Portable"), "1.0");
    EXPECT_EQ(services.uninstall_registry().keys().size(), 1u) << "the keys of PLIVEK_UNINSTALL_KEYS";
    auto task = services.engine().uninstall_app("Portable");
    // The engine hands back a task that runs on its own; an empty one means that no uninstall was
    // started. The wait has a limit so that a stuck task fails the test.
    ASSERT_TRUE(task);
    ASSERT_TRUE(task->wait_for(30s));
    EXPECT_EQ(task->get(), true);
  }
  // The other direction: the program, a new process, must see what the engine here removed.
  Json card = card_of(cli.json({"list"}), "Portable");
  EXPECT_EQ(card.value("installed", true), false);
  EXPECT_FALSE(fs::exists(cli.install / "Portable"));
}

// Another launcher process at work on a tool (its task lock is held here, as that process holds
// it): a second process leaves the tool's folders alone, refuses to uninstall it, and an update
// waits for the other task before it does its own work. Under Wine the locks are LockFileEx ones
// between two Windows processes.
TEST(Cli, AnotherProcessesTaskIsSeenThroughTheLibraryLocks) {
  Cli cli;
  cli.publish("Portable", portable("1.0", SHA_1_0));
  ASSERT_EQ(cli.json({"install", "Portable"})["ok"], true);
  // Held until reset() below. While it lasts, this test process plays the other launcher.
  auto held = try_lock_tool(cli.install, "Portable");
  ASSERT_TRUE(held);
  // A half-filled staging folder as a running install has it. Without the lock it would look like
  // the remains of a broken one.
  test::write_file(cli.install / ".Portable.staging" / "half.txt", "x");
  cli.json({"list"});
  EXPECT_TRUE(fs::exists(cli.install / ".Portable.staging" / "half.txt")) << "the other task's staging stays";
  Json refused = cli.json({"uninstall", "Portable"}, 1);
  EXPECT_EQ(refused["error"], "Portable is being installed by another launcher window or command.");

  cli.publish("Portable", portable("2.0", SHA_2_0));
  // Uses run() and not json() because this happens on another thread: json() writes last_err,
  // which the test thread shares.
  auto update = std::async(std::launch::async, [&] { return cli.run({"install", "Portable"}); });
  EXPECT_EQ(update.wait_for(8s), std::future_status::timeout) << "it waits for the other task";
  // Must come before get(): the update waits for this lock, and get() waits for the update.
  held.reset();
  auto done = update.get();
  EXPECT_EQ(done.exit_code, 0) << done.err;
  EXPECT_THAT(done.err, HasSubstr("Portable v2.0 is ready"));
  // With the lock free, the update may clear the old staging folder and do its own work.
  EXPECT_FALSE(fs::exists(cli.install / ".Portable.staging"));
  EXPECT_EQ(read_json_file(cli.install / "local_installed.json")["Portable"]["version"], "2.0");
}

TEST(Cli, UsageErrorsChangeNothing) {
  Cli cli;
  // The message need only be part of standard error, since a hint on how to get help is printed as
  // well.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The cases reach past parsing: the --server one has a well-formed command and is refused for
  // the address in the option.
  const Case cases[] = {
      {{"frobnicate"}, "unknown command: frobnicate"},
      {{"install"}, "missing argument: install NAME..."},
      {{"list", "--bogus"}, "unknown option: --bogus"},
      {{"update"}, "name the tools to update, or give --all"},
      {{"relocate", "elsewhere"}, "give exactly one of --plan, --move and --switch"},
      {{"interval", "soon"}, "SECONDS must be one of 60, 300, 900, 1800 and 3600: soon"},
      {{"interval", "61"}, "SECONDS must be one of 60, 300, 900, 1800 and 3600: 61"},
      {{"--server", "nowhere", "server", "http://127.0.0.1:1"}, "--server: Enter a full address such as"},
      {{"args", "Tool", "one", "two"}, "too many arguments"},
  };
  for (const auto& c : cases) {
    auto result = cli.run(c.args);
    // Exit code 2 means the command line was wrong; an operation that was tried and failed gives
    // 1.
    EXPECT_EQ(result.exit_code, 2) << join(c.args, " ");
    EXPECT_THAT(result.err, HasSubstr(c.message)) << join(c.args, " ");
    EXPECT_THAT(result.err, HasSubstr("Try 'plivek")) << join(c.args, " ");
    // Nothing on standard output, so a script that reads it does not take an error for an answer.
    EXPECT_EQ(result.out, "") << join(c.args, " ");
  }
  // With --json even a refused command line is answered by a JSON document.
  Json refused = cli.json({"logs", "--follow"}, 2);
  EXPECT_EQ(refused.value("ok", true), false);
  EXPECT_THAT(refused.value("error", ""), HasSubstr("--follow"));
  // Checked once after the whole series: had any of the runs above got as far as setting up the
  // launcher, the folder would be there.
  EXPECT_FALSE(fs::exists(cli.install)) << "no install folder was prepared";
  EXPECT_FALSE(fs::exists(cli.settings_file)) << "no settings were written";

  auto help = cli.run({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Help that was asked for goes to standard output with exit code 0, while the refusals above use
  // standard error.
  EXPECT_THAT(help.out, HasSubstr("relocate DIR --plan | --move | --switch"));
  auto install_help = cli.run({"install", "--help"});
  EXPECT_EQ(install_help.exit_code, 0);
  EXPECT_THAT(install_help.out,
              HasSubstr("Usage: plivek [--json] [--install-path DIR] [--server URL] install NAME..."));
}

TEST(Cli, FailedOperationsTellTheSentence) {
  Cli cli;
  EXPECT_EQ(cli.json({"install", "NoSuch"}, 1)["error"], "NoSuch is not available on the server.");
  EXPECT_THAT(cli.last_err, HasSubstr("NoSuch is not available on the server."));

  // The checksum has the right length, 64 digits, but is not that of the package, so the install
  // fails in the comparison.
  cli.publish("Portable", portable("1.0", std::string(64, '0')));
  EXPECT_EQ(cli.json({"install", "Portable"}, 1)["error"], "Failed to install Portable: SHA256 verification failed.");
  // A package that fails verification leaves no tool folder, and the info answer below still calls
  // the tool not installed.
  EXPECT_FALSE(fs::exists(cli.install / "Portable"));
  Json info = cli.json({"info", "Portable"});
  EXPECT_EQ(info.value("installed", true), false);

  // Offline, the catalogue cached by the runs above is what the list shows.
  std::string closed = test::test_servers().closed_url();
  // The --server option wins over the PLIVEK_SERVER_URL that the fixture sets, so just these
  // commands run offline.
  Json cards = cli.json({"--server", closed, "list"});
  EXPECT_FALSE(card_of(cards, "Portable").is_null());
  EXPECT_THAT(cli.last_err, HasSubstr("Offline: Cannot connect: check the address, port and network"));
  // list can fall back on the cached catalogue and succeeds with a notice, but check needs the
  // server and fails without it.
  EXPECT_EQ(cli.json({"--server", closed, "check"}, 1)["error"], "Cannot connect: check the address, port and network");
  EXPECT_EQ(cli.json({"info", "Nothing"}, 1)["error"], "Nothing is neither in the catalogue nor installed.");
}

TEST(Cli, LaunchedToolOutlivesTheCliAndStops) {
  Cli cli;
  // The process id in the file name keeps this probe apart from one started by another test run on
  // the same machine.
  auto exe = cli.install / "Probe Tool" /
             ("probe_" + std::to_string(platform::process_id()) + path_utf8(test::args_probe_path().extension()));
  fs::create_directories(exe.parent_path());
  fs::copy_file(test::args_probe_path(), exe);
  // Writing the index by hand makes the tool count as installed without a download. exe_name is
  // relative to the tool's folder.
  test::write_file(cli.install / "local_installed.json",
                   Json{{"Probe Tool", {{"version", "1.0"}, {"exe_name", path_utf8(exe.filename())}}}}.dump());

  // The "--" makes the text an argument though it holds "-v". Blanks around it are trimmed before
  // it is stored, as the next answer shows.
  EXPECT_EQ(cli.run({"args", "Probe Tool", "--", "  -v %TEMP%\\x "}).exit_code, 0);
  // "args" is the text as stored and "argv" the way it is split for the tool. %TEMP% stays as
  // typed and is not expanded.
  EXPECT_EQ(cli.json({"args", "Probe Tool"}), Json::parse(R"({"ok": true, "error": null,
      "args": "-v %TEMP%\\x", "argv": ["-v", "%TEMP%\\x"]})"));
  Json refused = cli.json({"args", "Probe Tool", "a\nb"}, 1);
  EXPECT_EQ(refused["error"], "Arguments must be on one line.");
  EXPECT_EQ(refused["argv"], Json::array());
  // In the settings file a single "%" would begin an expansion, so it is written doubled and read
  // back as one.
  EXPECT_THAT(test::read_file(cli.settings_file), HasSubstr("%%TEMP%%"));

  auto report_file = cli.dir / "probe.txt";
  test::ProbeScript script(report_file, 0, 60000);
  test::Reaper reaper;
  EXPECT_EQ(cli.json({"launch", "Probe Tool", "--", "a b", "c"})["ok"], true);
  auto report = test::wait_for_probe_report(report_file);
  ASSERT_TRUE(report);
  reaper.pids.push_back(report->pid);
  // The stored arguments come first and the extras of this launch after them. "a b" arrives as one
  // argument, so it was not split again at the blank.
  EXPECT_EQ(report->args, (std::vector<std::string>{"-v", "%TEMP%\\x", "a b", "c"}));
  std::this_thread::sleep_for(300ms);
  // json() returns after the program has ended, so the tool is looked at here when its parent is
  // already gone.
  EXPECT_TRUE(test::process_running(report->pid)) << "the tool ended with the CLI";

  // A second instance: both are stopped at once, each tree ended as soon as taskkill has answered,
  // where one after the other with a fixed wait each took seconds per instance.
  fs::remove(report_file);
  EXPECT_EQ(cli.json({"launch", "Probe Tool"})["ok"], true);
  auto second = test::wait_for_probe_report(report_file);
  ASSERT_TRUE(second);
  reaper.pids.push_back(second->pid);

  EXPECT_EQ(card_of(cli.json({"list"}), "Probe Tool").value("running", false), true);
  auto stop_started = std::chrono::steady_clock::now();
  Json stopped = cli.json({"stop", "Probe Tool"});
  auto stop_took = std::chrono::steady_clock::now() - stop_started;
  // The count covers both instances, though each was started by a separate run of the program.
  EXPECT_EQ(stopped.value("stopped", 0), 2);
  EXPECT_TRUE(test::wait_until_gone(report->pid));
  EXPECT_TRUE(test::wait_until_gone(second->pid));
  EXPECT_LT(stop_took, 3500ms) << "two instances were stopped in turn";

  EXPECT_EQ(cli.json({"launch", "Nothing"}, 1)["error"], "Nothing is not installed.");
  EXPECT_THAT(cli.last_err, HasSubstr("Nothing is not installed."));
}

TEST(Cli, ServerIntervalAndCacheSettings) {
  Cli cli;
  const auto& servers = test::test_servers();
  Json shown = cli.json({"server"});
  EXPECT_EQ(shown["settings"]["server_url"], servers.repo_url());
  // The address comes from the environment variable the fixture sets, which the answer marks as
  // overridden.
  EXPECT_EQ(shown["settings"]["overridden"], true);

  // Counted from the manifest on disk, so the test does not depend on how many tools the
  // repository holds.
  size_t listed = read_json_file(cli.manifest_file)["apps"].size();
  Json probe = cli.json({"server", "--test", servers.repo_url()});
  EXPECT_EQ(probe.value("ok", false), true);
  EXPECT_EQ(probe.value("apps", 0u), listed);
  EXPECT_EQ(cli.json({"server", "--test", servers.closed_url()}, 1)["error"],
            "Cannot connect: check the address, port and network");
  // An address that is not acceptable is a failed operation here, with exit code 1, and the check
  // below shows that it was not stored.
  EXPECT_EQ(cli.json({"server", "http://host:5000/x?y"}, 1)["error"], "The server address cannot contain ? or #");
  // Neither showing, nor testing, nor a refused change may write the settings file.
  EXPECT_FALSE(fs::exists(cli.settings_file));

  // The blanks and the closing slash are typed on purpose. The check of the settings file expects
  // the plain address with the line ending right after it.
  Json changed = cli.json({"server", " " + servers.repo_url() + "/ "});
  EXPECT_EQ(changed.value("online", false), true);
  EXPECT_EQ(changed.value("apps", 0u), listed);
  // Reported as not overridden although PLIVEK_SERVER_URL is still set for the program.
  EXPECT_EQ(changed["settings"]["overridden"], false);
  EXPECT_THAT(test::read_file(cli.settings_file), HasSubstr(servers.repo_url() + "\n"));

  EXPECT_EQ(cli.json({"interval", "900"})["settings"]["interval"], 900);
  EXPECT_THAT(cli.json({"interval", "120"}, 2)["error"], HasSubstr("one of 60, 300, 900, 1800 and 3600"));
  // The refused 120 left the stored 900 as it was.
  EXPECT_EQ(cli.json({"interval"})["settings"]["interval"], 900);

  Json cache = cli.json({"cache"});
  EXPECT_EQ(cache["path"], path_utf8(cli.install / ".cache"));
  EXPECT_GT(cache.value("bytes", 0u), 0u) << "the catalogue fetched above is cached";
  // The default of 1 makes a missing "bytes" fail instead of passing as an empty cache.
  EXPECT_EQ(cli.json({"cache", "--clear"}).value("bytes", 1u), 0u);
}

// A '%' that expansion cannot read used to fail every command; it is reported once and the default
// address used until the user sets one.
TEST(Cli, AStrayPercentInTheStoredAddressIsReportedOnceAndTheDefaultUsed) {
  Cli cli;
  // Takes away the address the fixture sets; it would win over the stored one and the stray "%"
  // would not matter.
  test::ScopedEnv from_settings{"PLIVEK_SERVER_URL", std::nullopt};
  const auto& servers = test::test_servers();
  test::write_file(cli.settings_file, "[Repository]\nserver_url = " + servers.repo_url() + "/50%off\n");

  Json shown = cli.json({"server"});
  EXPECT_EQ(shown.value("ok", false), true);
  // Compared with the default named in the same answer, so the test does not repeat the address
  // itself.
  EXPECT_EQ(shown["settings"]["server_url"], shown["settings"]["default_url"]);
  const std::string warning = "[Repository] server_url in settings.ini cannot be read";
  size_t first = cli.last_err.find(warning);
  EXPECT_NE(first, std::string::npos) << cli.last_err;
  // Searches on from just after the first hit: a second warning in the same run fails the test.
  EXPECT_EQ(cli.last_err.find(warning, first + 1), std::string::npos) << cli.last_err;

  Json changed = cli.json({"server", servers.repo_url()});
  EXPECT_EQ(changed.value("online", false), true);
  EXPECT_EQ(cli.json({"server"})["settings"]["server_url"], servers.repo_url());
  // The new address replaced the unreadable one in the file, so a later run has nothing left to
  // report.
  EXPECT_THAT(cli.last_err, Not(HasSubstr("server_url")));
}

TEST(Cli, MovesTheInstallFolderAndReadsTheLogAndSendsAReport) {
  // The install folder must come from the settings here. Moving it stores the new place there, and
  // an environment variable would still point at the old one.
  Cli cli(false);
  test::write_file(cli.settings_file, "[General]\ninstall_path = " + path_utf8(cli.install) + "\n");
  cli.publish("Portable", portable("1.0", SHA_1_0));
  EXPECT_EQ(cli.json({"install", "Portable"})["ok"], true);

  auto moved = cli.dir / "moved";
  Json plan = cli.json({"relocate", path_utf8(moved), "--plan"})["plan"];
  EXPECT_EQ(plan.value("can_move", false), true);
  EXPECT_EQ(plan["items"][0], "Portable");
  Json relocated = cli.json({"relocate", path_utf8(moved), "--move"});
  EXPECT_EQ(relocated["report"]["apps"], Json::array({"Portable"}));
  EXPECT_TRUE(fs::exists(moved / "Portable" / "tool.sh"));
  EXPECT_FALSE(fs::exists(cli.install / "Portable"));
  // The command names no folder, so finding the tool shows that the new one was saved to the
  // settings.
  EXPECT_EQ(card_of(cli.json({"list"}), "Portable").value("installed", false), true) << "the new folder is in use";
  EXPECT_EQ(cli.json({"relocate", path_utf8(moved), "--move"}, 1)["error"], "This is already the install folder.");

  Json log = cli.json({"logs"});
  bool logged = false;
  for (const auto& entry : log["entries"]) {
    // Searches the entries instead of taking a fixed position, because the commands run so far add
    // lines of their own.
    logged = logged || entry.value("msg", "") == "Successfully installed Portable v1.0";
  }
  EXPECT_TRUE(logged) << log.dump(1);

  Json sent = cli.json({"report", "--tool", "Portable", "--type", "Bug Report", "--title", "Crash", "--description",
                        "It crashes at start."});
  EXPECT_EQ(sent, Json::parse(R"({"ok": true, "error": null})"));
  // The server may not offer a file with the reports it received; then just the answer above is
  // checked.
  if (!test::test_servers().feedback_file.empty()) {
    Json body = Json::parse(test::read_file(test::test_servers().feedback_file));
    EXPECT_EQ(body.value("title", ""), "Crash");
    // The command line gave no version, so the launcher added the installed one itself.
    EXPECT_EQ(body.value("target_version", ""), "1.0");
  }
  // Taken before the next report so that the comparison after it can show that nothing reached the
  // server.
  std::string feedback_before =
      test::test_servers().feedback_file.empty() ? "" : test::read_file(test::test_servers().feedback_file);
  Json unknown = cli.json(
      {"report", "--tool", "Nope", "--type", "Bug Report", "--title", "Crash", "--description", "It crashes at start."},
      1);
  EXPECT_EQ(unknown["error"], "Nope is neither in the catalogue nor installed.");
  if (!test::test_servers().feedback_file.empty()) {
    EXPECT_EQ(test::read_file(test::test_servers().feedback_file), feedback_before) << "nothing was sent";
  }
  Json invalid = cli.json({"report", "--type", "Nope", "--title", "T", "--description", "long enough text"}, 1);
  // Form errors come back by field name, so a caller can place each message at its field.
  EXPECT_EQ(invalid["errors"], Json::parse(R"({"type": "Choose a report type."})"));
}

TEST(Cli, AdoptsAndForgetsAnInstallerTool) {
  Cli cli;
  auto program = cli.dir / "Vendor App" / "vendor.exe";
  // The content does not matter, since adopting does not run the file. The last check in this test
  // shows that its presence does.
  test::write_file(program, "not really a program");
  cli.publish("Vendor", {{"latest_version", "3.1"}, {"payload", "exe"}, {"install_exe", path_utf8(program)}});
  cli.publish("Portable", portable("1.0", SHA_1_0));

  Json adopted = cli.json({"adopt", "Vendor"});
  // The version recorded is the one in the catalogue; this file could not supply any.
  EXPECT_EQ(adopted.value("version", ""), "3.1");
  Json index = read_json_file(cli.install / "local_installed.json");
  EXPECT_EQ(index["Vendor"].value("adopted", false), true);
  EXPECT_EQ(cli.json({"adopt", "Vendor"}, 1)["error"], "Vendor is already in your library.");

  EXPECT_EQ(cli.json({"forget", "Vendor"})["ok"], true);
  EXPECT_FALSE(read_json_file(cli.install / "local_installed.json").contains("Vendor"));
  // The program lies outside the install folder and is not the launcher's own, so just the index
  // entry goes.
  EXPECT_TRUE(fs::exists(program)) << "forgetting leaves the files";
  EXPECT_EQ(cli.json({"forget", "Vendor"}, 1)["error"], "Vendor is not in your library.");

  EXPECT_EQ(cli.json({"adopt", "Portable"}, 1)["error"],
            "Portable is a portable tool; only installer tools can be adopted.");
  // Comes after the tool was forgotten: while it is still in the library, adopt stops with
  // "already in your library" before it looks for the program.
  fs::remove(program);
  EXPECT_EQ(cli.json({"adopt", "Vendor"}, 1)["error"], "Vendor does not look installed on this machine.");
}

#ifdef _WIN32
// Vendor installers run only on Windows.
TEST(Cli, InstallerWhoseProgramCannotBeFoundSaysWhatThePublisherShouldAdd) {
  Cli cli;
  // Any program that ends with 0 serves as a silent installer that records nothing in Windows.
  std::string file = "setup" + path_utf8(test::args_probe_path().extension());
  auto folder = test::test_servers().repo_dir / "NoPath" / "1.0";
  fs::create_directories(folder);
  // copy_file throws when the target exists, so a file left by an interrupted run is removed
  // first.
  fs::remove(folder / file);
  fs::copy_file(test::args_probe_path(), folder / file);
  // The checksum is computed from the copied file because the probe differs with each build. The
  // entry leaves out install_exe, which is what the message below asks the publisher to add.
  cli.publish("NoPath", {{"latest_version", "1.0"},
                         {"payload", "exe"},
                         {"file", file},
                         {"sha256", platform::sha256_file_hex(folder / file)},
                         {"silent_args", "/S"},
                         {"install_elevated", false}});

  Json installed = cli.json({"install", "NoPath"});
  EXPECT_EQ(installed["results"][0]["ok"], true) << "the installer ran and the tool is in the library";
  EXPECT_THAT(cli.last_err, HasSubstr("NoPath v1.0 was installed, but its program could not be found"));
  EXPECT_THAT(cli.last_err, HasSubstr("add install_exe"));
  EXPECT_THAT(cli.last_err, Not(HasSubstr("is ready")));
  // The fixture's destructor puts back the manifest but not the files, so the folder added to the
  // served repository is removed here.
  fs::remove_all(folder.parent_path());
}
#endif

}  // namespace
}  // namespace plivek
