// Installer tools' install and uninstall tasks with a scripted runner: what is run, and how each
// outcome ends in the library, the events and the log. The real installers run in the Windows tests.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>

#include "base/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Hive;
using platform::RunResult;

// The key below which Windows programs register their uninstallers. It exists here in the
// fixture's registry data under the current user, and place_program adds the vendor's entry to it.
const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// What the scripted server sends as the installer. It is hashed and stored like a real one but
// never executed, since the runner only records the request.
const std::string INSTALLER_BYTES = "MZ pretend installer";

// Records each run and answers it from the test's script, which may also act as the installer did.
class ScriptedRunner : public platform::ProcessRunner {
 public:
  // By default a run reports success and changes nothing on the machine, which is just the case of
  // a silent success with no program to be found.
  std::function<RunResult(const platform::RunRequest&)> script = [](const platform::RunRequest&) {
    return RunResult::exited(0);
  };
  RunResult run_and_wait(const platform::RunRequest& request) override {
    {
      // The lock covers only the recording. The script runs outside it, so a script may call
      // requests() without a deadlock.
      std::lock_guard guard(_lock);
      _requests.push_back(request);
    }
    return script(request);
  }
  std::vector<platform::RunRequest> requests() const {
    // Returns a copy, so a caller can go through it without the lock while another run is being
    // added.
    std::lock_guard guard(_lock);
    return _requests;
  }

 private:
  mutable std::mutex _lock;
  std::vector<platform::RunRequest> _requests;
};

// A pretend computer: a registry with an Uninstall key, a folder for the vendor's program, a
// server with two installer files and a runner that the test scripts. Declare it before the
// manager, which holds a pointer to the runner.
struct Machine : test::EngineFixture {
  // The space in the name matters: a command line with this path needs quotes round the program.
  fs::path vendor = dir / "Vendor App";
  ScriptedRunner runner;

  Machine() : EngineFixture({{Hive::current_user, UNINSTALL}}) {
    // Only the two full installer paths are answered with content. A download with a wrong name,
    // version or file gets a 404 and the install fails, so the path is checked without a separate
    // expectation.
    http.answer([](const platform::HttpRequest& request) {
      if (request.url.ends_with("/repo/Vendor/8.6.4/vendor_setup.exe") ||
          request.url.ends_with("/repo/Vendor/8.6.4/vendor.msi")) {
        return test::FakeHttpClient::ok(INSTALLER_BYTES);
      }
      platform::HttpResponse missing;
      missing.status = 404;
      return missing;
    });
  }

  // The catalogue goes in with the options, so a test can install at once without a fetch. Passing
  // false leaves the runner null, for the case of a system that cannot run installers.
  std::unique_ptr<UpdateManager> make(const Json& catalogue, bool with_runner = true) {
    auto o = options(FAKE_SERVER, with_fake_http(), {}, catalogue);
    // Puts back the delay that plain options have.
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    o.runner = with_runner ? &runner : nullptr;
    // How long after a timed-out run the manager looks whether the program has turned up after
    // all; short, so that the test waiting for it ends soon.
    o.timed_out_probe_delay = 50ms;
    return attach(std::make_unique<UpdateManager>(o),
                  {"download_progress", "guided_install", "reboot_required", "download_finished", "error_occurred",
                   "uninstalled", "app_list_updated", "external_found"});
  }

  // What the vendor's installer leaves behind: its program and its Uninstall entry.
  fs::path place_program(const std::string& quiet_string = "") {
    auto exe = vendor / "app.exe";
    test::write_file(exe, "program");
    // The last part of this path, VendorApp, is what an install has to record as registry_key.
    std::string path = UNINSTALL + "\\VendorApp";
    registry_data.set_string(Hive::current_user, path, "DisplayName", "Vendor App");
    // Differs from the catalogue's 8.6.4, so a test can tell whether a version was read from the
    // registry or taken from the manifest.
    registry_data.set_string(Hive::current_user, path, "DisplayVersion", "8.6.4.0");
    registry_data.set_string(Hive::current_user, path, "InstallLocation", path_utf8(vendor));
    registry_data.set_string(Hive::current_user, path, "UninstallString",
                             "\"" + path_utf8(vendor / "unins.exe") + "\"");
    // The value is left out altogether when no string is given, as with an uninstaller that has no
    // quiet mode.
    if (!quiet_string.empty()) {
      registry_data.set_string(Hive::current_user, path, "QuietUninstallString", quiet_string);
    }
    return exe;
  }

  // The names of the events, the progress left out.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& name : events.names()) {
      // How many progress events arrive depends on how many ticks the creeping bar gets during a
      // run, so they would make an exact comparison of the order unreliable.
      if (name != "download_progress") {
        out.push_back(name);
      }
    }
    return out;
  }
  std::vector<Json> args_of(const std::string& event) const { return events.args_of(event); }
  bool wait_for(const std::string& event) const { return events.wait_for(event); }
  fs::path cached_installer() const {
    // Below the downloads folder come the tool's name, the version and the file name, so two
    // versions never share a partial file.
    return install / ".cache" / "downloads" / "Vendor" / "8.6.4" / "vendor_setup.exe";
  }
};

// A catalogue entry that matches the rest of the pretend machine: the hash is that of the bytes
// served, install_exe is where place_program puts the program, and registry_name is the
// DisplayName it writes. Empty silent_args turn the install into a guided one.
Json exe_entry(const Machine& machine, const std::string& silent_args = "/S") {
  return {{"latest_version", "8.6.4"},     {"payload", "exe"},
          {"file", "vendor_setup.exe"},    {"sha256", platform::sha256_hex(INSTALLER_BYTES)},
          {"silent_args", silent_args},    {"install_elevated", false},
          {"install_timeout", 120},        {"install_exe", path_utf8(machine.vendor / "app.exe")},
          {"registry_name", "Vendor App"}, {"uninstall_args", "/VERYSILENT"},
          {"exe_name", "app.exe"}};
}

bool run_install(UpdateManager& m, const std::string& name = "Vendor") {
  auto task = m.install_app(name);
  // The task may be missing when no install was started; that counts as a failure here instead of
  // a crash. Waiting for the result also means that the script has finished before the test reads
  // what it set.
  return task && task->get().get<bool>();
}

// Follows a silent install to its end: the request made to the runner, the library entry, the log,
// the events and the stages of the progress.
TEST(InstallerTools, SilentInstallRunsTheInstallerRecordsTheProgramAndDeletesTheInstaller) {
  Machine machine;
  fs::path exe;
  machine.runner.script = [&](const platform::RunRequest&) {
    // The program and its registry entry appear only while the installer runs, so the manager has
    // to look for them afterwards and cannot rely on what it knew before.
    exe = machine.place_program();
    return RunResult::exited(0);
  };
  // The blanks round the arguments are trimmed, and those between them are kept: the runner gets
  // "/S /D=x".
  auto m = machine.make({{"Vendor", exe_entry(machine, "  /S /D=x ")}});
  ASSERT_TRUE(run_install(*m)) << machine.log.text();

  auto requests = machine.runner.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].program, path_utf8(machine.cached_installer()));
  EXPECT_EQ(requests[0].parameters, "/S /D=x");
  EXPECT_EQ(requests[0].working_dir, machine.cached_installer().parent_path());
  EXPECT_FALSE(requests[0].elevated);
  EXPECT_EQ(requests[0].timeout_seconds, 120.0);
  // A silent run hides its window; a guided one must not, as someone has to use the wizard.
  EXPECT_TRUE(requests[0].hide);

  auto entry = m->local_apps()->at("Vendor");
  // The registry's version is recorded as the installed one, and the catalogue's is kept beside it
  // in manifest_version. The two are written differently here, so neither can stand in for the
  // other.
  EXPECT_EQ(entry["version"], "8.6.4.0");
  EXPECT_EQ(entry["manifest_version"], "8.6.4");
  EXPECT_EQ(entry["exe_path"], path_utf8(exe));
  EXPECT_EQ(entry["registry_key"], "VendorApp");
  EXPECT_EQ(entry["exe_found"], true);
  EXPECT_EQ(entry["adopted"], false);
  EXPECT_FALSE(fs::exists(machine.cached_installer())) << "the installer is deleted after a recorded install";
  std::string log = machine.log.text();
  EXPECT_NE(log.find("Installing Vendor v8.6.4 from a exe installer (silent)"), std::string::npos) << log;
  EXPECT_NE(log.find("Successfully installed Vendor v8.6.4 (" + path_utf8(exe) + ")"), std::string::npos) << log;
  EXPECT_EQ(machine.names(), (std::vector<std::string>{"download_finished"}));

  std::vector<Json> progress = machine.args_of("download_progress");
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& args : progress) {
    seen.emplace_back(args[1].get<int>(), args[2].get<std::string>());
  }
  auto has = [&](int percent, const std::string& stage) {
    return std::find(seen.begin(), seen.end(), std::make_pair(percent, stage)) != seen.end();
  };
  // Looks for the fixed points only. Between 65 and 90 the creeping bar adds percents whose number
  // depends on timing, so the full list cannot be compared.
  for (auto [percent, stage] : std::vector<std::pair<int, std::string>>{{2, "Downloading"},
                                                                        {62, "Verifying"},
                                                                        {65, "Installing"},
                                                                        {90, "Checking the install"},
                                                                        {95, "Finishing"},
                                                                        {100, "Done"}}) {
    EXPECT_TRUE(has(percent, stage)) << percent << " " << stage;
  }
  // Compares the percents alone: the bar may never step back, even where the creeping part hands
  // over to the next stage.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  EXPECT_EQ(m->creeping_bars_running(), 0u);
}

// A silent run is judged by its exit code: 0 and 3010 are successes, 1602 is a cancel, 1603 a
// failure. A guided run is judged by whether the program is there afterwards: code 1 with the
// program in place counts as installed, and code 0 without it does not. 1602 remains a cancel in
// both.
TEST(InstallerTools, InstallOutcomes) {
  struct Case {
    const char* what;
    std::string silent_args;  // empty: a guided run
    RunResult result;
    bool places_program;
    bool installed;
    std::vector<std::string> events;
    std::string message;  // the error_occurred text, when there is one
    // The download is deleted once an install is recorded. After a cancel or a failure it stays,
    // so a new attempt finds it in the cache.
    bool installer_kept;
  };
  std::vector<Case> cases = {
      {"3010 is a success that needs a restart",
       "/S",
       RunResult::exited(3010),
       true,
       true,
       {"reboot_required", "download_finished"},
       "",
       false},
      {"1602 is a cancel",
       "/S",
       RunResult::exited(1602),
       false,
       false,
       {"error_occurred"},
       "Vendor was not installed: cancelled before it finished",
       true},
      {"a declined elevation prompt",
       "/S",
       RunResult::failed("cancelled"),
       false,
       false,
       {"error_occurred"},
       "Vendor was not installed: cancelled at the Windows permission prompt",
       true},
      {"1603 is a failure",
       "/S",
       RunResult::exited(1603),
       false,
       false,
       {"error_occurred"},
       "Failed to install Vendor: the installer reported a fatal error (1603); it may need admin rights, or "
       "Vendor may already be partly installed",
       true},
      {"a start failure",
       "/S",
       RunResult::failed("the file was not found"),
       false,
       false,
       {"error_occurred"},
       "Failed to install Vendor: the file was not found",
       true},
      {"a guided run that installed",
       "",
       RunResult::exited(1),
       true,
       true,
       {"guided_install", "download_finished"},
       "",
       false},
      {"a wizard closed without installing",
       "",
       RunResult::exited(0),
       false,
       false,
       {"guided_install", "error_occurred"},
       "Failed to install Vendor: could not confirm that Vendor was installed",
       true},
      {"a wizard cancelled with 1602",
       "",
       RunResult::exited(1602),
       false,
       false,
       {"guided_install", "error_occurred"},
       "Vendor was not installed: cancelled before it finished",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    // Captures the case and the machine by reference, which holds because run_install waits for
    // the task within the same turn of the loop.
    machine.runner.script = [&](const platform::RunRequest&) {
      if (c.places_program) {
        machine.place_program();
      }
      return c.result;
    };
    auto m = machine.make({{"Vendor", exe_entry(machine, c.silent_args)}});
    EXPECT_EQ(run_install(*m), c.installed) << machine.log.text();
    EXPECT_EQ(m->is_installed("Vendor"), c.installed);
    // The order counts: guided_install comes before the wizard's outcome, and reboot_required
    // before download_finished.
    EXPECT_EQ(machine.names(), c.events);
    auto errors = machine.args_of("error_occurred");
    // Cases without a message need no check of their own, as the list of events above already
    // rules out an error.
    if (!c.message.empty()) {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0][0], c.message);
    }
    EXPECT_EQ(fs::exists(machine.cached_installer()), c.installer_kept);
    EXPECT_EQ(m->creeping_bars_running(), 0u) << "the bar stops however the run ends";
    if (c.silent_args.empty()) {
      auto guided = machine.args_of("guided_install");
      ASSERT_EQ(guided.size(), 1u);
      // The event names the tool twice, once by itself and once in the details, together with the
      // file that is about to open.
      EXPECT_EQ(guided[0], (Json::array({"Vendor", Json{{"name", "Vendor"},
                                                        {"file", path_utf8(machine.cached_installer())},
                                                        {"elevated", false}}})));
      auto requests = machine.runner.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].parameters, "");
      EXPECT_FALSE(requests[0].hide);
    }
  }
}

// Exit code 0 from a silent run is believed even when the program cannot be found. The tool is
// recorded with exe_found false and a warning in the log, whereas a guided run with the same
// outcome is a failure.
TEST(InstallerTools, SilentSuccessWithTheProgramNowhereIsRecordedWithAWarning) {
  Machine machine;
  auto m = machine.make({{"Vendor", exe_entry(machine)}});
  ASSERT_TRUE(run_install(*m)) << machine.log.text();
  auto entry = m->local_apps()->at("Vendor");
  EXPECT_EQ(entry["exe_found"], false);
  EXPECT_EQ(entry["exe_path"], path_utf8(machine.vendor / "app.exe")) << "the declared path";
  // There is no Uninstall entry to read a version from, so the catalogue's is taken.
  EXPECT_EQ(entry["version"], "8.6.4");
  EXPECT_NE(machine.log.text().find("Installed Vendor v8.6.4, but " + path_utf8(machine.vendor / "app.exe") +
                                    " is not where the manifest says"),
            std::string::npos)
      << machine.log.text();

  // A second machine for a catalogue entry that declares no program path: exe_path is then empty,
  // and the warning speaks of "its program" instead of naming a path.
  Machine bare;
  Json entry_without = exe_entry(bare);
  entry_without.erase("install_exe");
  auto m2 = bare.make({{"Vendor", entry_without}});
  ASSERT_TRUE(run_install(*m2));
  EXPECT_EQ(m2->local_apps()->at("Vendor")["exe_path"], "");
  EXPECT_NE(bare.log.text().find("Installed Vendor v8.6.4, but its program is not where the manifest says"),
            std::string::npos);
}

// The wait for the installer can run out while the installer itself goes on. The task then fails
// without recording the tool and looks again after the probe delay; what it finds is offered as
// external and left for the user to take over.
TEST(InstallerTools, TimedOutInstallIsOfferedAsExternalOnceTheInstallerFinishes) {
  Machine machine;
  machine.runner.script = [&](const platform::RunRequest&) {
    machine.place_program();  // the installer goes on and finishes once the wait has run out
    return RunResult::failed("timeout");
  };
  auto m = machine.make({{"Vendor", exe_entry(machine)}});
  EXPECT_FALSE(run_install(*m));
  auto errors = machine.args_of("error_occurred");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0][0], "Vendor was not installed: the installer is still running; it will finish on its own");
  EXPECT_NE(machine.log.text().find("Vendor v8.6.4 was not installed: the installer is still running"),
            std::string::npos);
  // The installer may still be running from this file, so it must not be deleted here.
  EXPECT_TRUE(fs::exists(machine.cached_installer()));
  EXPECT_FALSE(m->is_installed("Vendor"));
  // The probe comes after the task has returned its result, so the test has to wait for the event;
  // checking at once would be too early.
  ASSERT_TRUE(machine.wait_for("external_found"));
  ASSERT_EQ(m->external_apps()->count("Vendor"), 1u);
  EXPECT_EQ(m->external_apps()->at("Vendor")["version"], "8.6.4.0");
  EXPECT_FALSE(m->is_installed("Vendor")) << "found outside the launcher is never adopted by itself";
}

// Two ways to fail the check before a run. With a wrong hash the file is deleted, as a later
// attempt would otherwise take it for a finished download. With no hash in the catalogue there is
// nothing to hold against the file, and it stays. In both the runner must not have been called.
TEST(InstallerTools, UnverifiableInstallersAreNeverRun) {
  struct Case {
    const char* what;
    Json sha;
    std::string message;
    bool file_kept;
  };
  std::vector<Case> cases = {
      {"a wrong hash", std::string(64, '0'), "Failed to install Vendor: SHA256 verification failed.", false},
      {"no hash", nullptr,
       "Failed to install Vendor: the catalogue publishes no SHA-256 for this version, so it cannot be checked", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    Json entry = exe_entry(machine);
    if (c.sha.is_null()) {
      // Removes the key itself, so the entry looks like one from a catalogue that publishes no
      // hash.
      entry.erase("sha256");
    } else {
      entry["sha256"] = c.sha;
    }
    auto m = machine.make({{"Vendor", entry}});
    EXPECT_FALSE(run_install(*m));
    EXPECT_TRUE(machine.runner.requests().empty());
    auto errors = machine.args_of("error_occurred");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0][0], c.message);
    EXPECT_EQ(fs::exists(machine.cached_installer()), c.file_kept);
  }
}

// The refusal has to come before the download, so that no installer is fetched which could not be
// run. The same holds for an uninstall: it fails with a message and leaves the library as it was.
TEST(InstallerTools, WithoutWindowsNothingIsDownloadedOrRun) {
  if (platform::runs_windows_installers()) {
    // Skipping also returns from the test, so nothing below runs on Windows, where a missing
    // runner does not lead to this refusal.
    GTEST_SKIP() << "installers run here";
  }
  Machine machine;
  auto m = machine.make({{"Vendor", exe_entry(machine)}}, false);
  EXPECT_FALSE(run_install(*m));
  auto errors = machine.args_of("error_occurred");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0][0], "Failed to install Vendor: Windows installers (exe and msi) run only on Windows");
  EXPECT_TRUE(machine.http.requests().empty());
  EXPECT_FALSE(m->is_installed("Vendor"));

  // Writes the library entry directly, as no install can succeed here to create it.
  m->save_local_index({{"Vendor", Json{{"version", "8.6.4"}, {"payload", "exe"}, {"uninstall_string", "x.exe"}}}});
  auto task = m->uninstall_app("Vendor");
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->get().get<bool>());
  errors = machine.args_of("error_occurred");
  // Both errors are in the list by now, the install's first, so the new one has index 1.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1][0], "Uninstall of Vendor failed: Windows installers (exe and msi) run only on Windows");
  EXPECT_TRUE(m->is_installed("Vendor"));
}

// A library entry as an install would have written it, with the given uninstall fields.
Json recorded(const Machine& machine, const std::string& kind, const std::string& registry_key,
              const std::string& plain, const std::string& quiet, const std::string& extra) {
  // The path in exe_path is where a test may or may not put a program, and a guided uninstall is
  // judged by whether it is still there. With registry_name empty, registry_key is what ties the
  // entry to an Uninstall key.
  return {{"version", "8.6.4"},
          {"exe_name", "app.exe"},
          {"payload", kind},
          {"install_elevated", false},
          {"exe_path", path_utf8(machine.vendor / "app.exe")},
          {"registry_key", registry_key},
          {"registry_name", ""},
          {"uninstall_string", plain},
          {"quiet_uninstall_string", quiet},
          {"uninstall_args", extra},
          {"manifest_version", "8.6.4"}};
}

// The order of the rows is the order of preference: a recorded quiet string, then an msiexec
// command, then a bare product code, then the plain string with quiet arguments, and last the
// plain string by itself, which opens a visible uninstaller. No program exists on this machine, so
// the guided row also ends as removed.
TEST(InstallerTools, UninstallCommandsByTheFirstRowThatApplies) {
  struct Case {
    const char* what;
    std::string kind, key, plain, quiet, extra;
    std::string program, parameters;
    bool hidden;
    double timeout;
  };
  // In the first row the quotes are taken off the program, and the extra argument is added after
  // the string's own, giving "/SILENT /NORESTART". In the second, /I would open the package's
  // setup again, so it becomes /x, with /qn for no window and /norestart. Runs without a window
  // get 900 seconds; a guided one gets 3600, as it waits for a person.
  std::vector<Case> cases = {
      {"a quiet string", "exe", "Vendor", "C:\\V\\unins.exe", "\"C:\\V\\unins.exe\" /SILENT", "/NORESTART",
       "C:\\V\\unins.exe", "/SILENT /NORESTART", true, 900},
      {"an msiexec string is rewritten", "msi", "{11111111-2222-3333-4444-555555555555}",
       "MsiExec.exe /I{11111111-2222-3333-4444-555555555555}", "", "", "MsiExec.exe",
       "/x{11111111-2222-3333-4444-555555555555} /qn /norestart", true, 900},
      {"a product code alone", "msi", "{11111111-2222-3333-4444-555555555555}", "", "", "", "msiexec.exe",
       "/x {11111111-2222-3333-4444-555555555555} /qn /norestart", true, 900},
      {"a plain string with quiet switches", "exe", "Vendor", "C:\\V\\unins.exe", "", "/S", "C:\\V\\unins.exe", "/S",
       true, 900},
      {"a plain string alone runs guided", "exe", "Vendor", "\"C:\\V\\unins.exe\" /log", "", "", "C:\\V\\unins.exe",
       "/log", false, 3600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    auto m = machine.make(Json::object());
    m->save_local_index({{"Vendor", recorded(machine, c.kind, c.key, c.plain, c.quiet, c.extra)}});
    auto task = m->uninstall_app("Vendor");
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->get().get<bool>()) << machine.log.text();
    auto requests = machine.runner.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].program, c.program);
    EXPECT_EQ(requests[0].parameters, c.parameters);
    EXPECT_EQ(requests[0].hide, c.hidden);
    EXPECT_EQ(requests[0].timeout_seconds, c.timeout);
    EXPECT_FALSE(m->is_installed("Vendor"));
    // The list is announced as changed first and the uninstall after it, so a listener to the
    // second event already finds the tool gone.
    EXPECT_EQ(machine.names(), (std::vector<std::string>{"app_list_updated", "uninstalled"}));
    EXPECT_NE(machine.log.text().find("Uninstalling Vendor with its own uninstaller"), std::string::npos);
    EXPECT_NE(machine.log.text().find("Successfully uninstalled Vendor"), std::string::npos);
  }
}

// The program may have been updated since the launcher recorded it, and its uninstaller may have
// moved. The entry is found again by its key VendorApp, and the command that stands there now wins
// over the recorded one.
TEST(InstallerTools, UninstallTakesTheCurrentUninstallEntryOverTheRecordedOne) {
  Machine machine;
  machine.place_program("\"C:\\New\\unins.exe\" /quiet");
  auto m = machine.make(Json::object());
  m->save_local_index({{"Vendor", recorded(machine, "exe", "VendorApp", "C:\\Old\\unins.exe", "", "")}});
  machine.runner.script = [&](const platform::RunRequest&) {
    // Acts as the uninstaller would, so the program is gone when the result is judged.
    fs::remove(machine.vendor / "app.exe");
    return RunResult::exited(0);
  };
  ASSERT_TRUE(m->uninstall_app("Vendor")->get().get<bool>()) << machine.log.text();
  ASSERT_EQ(machine.runner.requests().size(), 1u);
  EXPECT_EQ(machine.runner.requests()[0].program, "C:\\New\\unins.exe");
  EXPECT_EQ(machine.runner.requests()[0].parameters, "/quiet");
}

// The reverse of the install rules. A quiet run is judged by its exit code, even if files linger;
// a guided run that ends with 0 still fails while the program is there. 1605 says that Windows
// does not know the product, so there is nothing left to remove and the entry goes in either case.
TEST(InstallerTools, UninstallOutcomes) {
  struct Case {
    const char* what;
    std::string plain, extra;  // extra arguments make the plain string quiet
    RunResult result;
    bool removes_program;
    bool removed;
    std::string message;
    std::vector<std::string> events;
  };
  const std::string unins = "C:\\V\\unins.exe";
  // In the last row the extra arguments have no uninstall string to go with. They make no command
  // by themselves, so the result scripted for the runner cannot turn the case into a success, and
  // the message points to removing the tool from the library.
  std::vector<Case> cases = {
      {"1605 counts as gone even with the program still there",
       unins,
       "",
       RunResult::exited(1605),
       false,
       true,
       "",
       {"app_list_updated", "uninstalled"}},
      {"a quiet success whose entry lingers",
       unins,
       "/S",
       RunResult::exited(0),
       false,
       true,
       "",
       {"app_list_updated", "uninstalled"}},
      {"a restart is asked for",
       unins,
       "/S",
       RunResult::exited(3010),
       true,
       true,
       "",
       {"reboot_required", "app_list_updated", "uninstalled"}},
      {"a guided success with the program still there",
       unins,
       "",
       RunResult::exited(0),
       false,
       false,
       "Uninstall of Vendor failed: it is still installed",
       {"error_occurred"}},
      {"a guided run that removed the program",
       unins,
       "",
       RunResult::exited(0),
       true,
       true,
       "",
       {"app_list_updated", "uninstalled"}},
      {"a quiet failure",
       unins,
       "/S",
       RunResult::exited(1603),
       false,
       false,
       "Uninstall of Vendor failed: the installer reported a fatal error (1603); it may need admin rights, or Vendor "
       "may already be partly installed",
       {"error_occurred"}},
      {"a cancel",
       unins,
       "/S",
       RunResult::exited(1602),
       false,
       false,
       "Vendor was not uninstalled: cancelled before it finished",
       {"error_occurred"}},
      {"a timeout",
       unins,
       "/S",
       RunResult::failed("timeout"),
       false,
       false,
       "Vendor was not uninstalled: the installer is still running; it will finish on its own",
       {"error_occurred"}},
      {"nothing recorded",
       "",
       "/S",
       RunResult::exited(0),
       false,
       false,
       "Uninstall of Vendor failed: Windows has no uninstaller recorded for it. Remove it from your library instead.",
       {"error_occurred"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Machine machine;
    // The program is there at the start of each case, so whether it is gone afterwards depends on
    // the script alone. The registry has no entry named Vendor, so the recorded strings are the
    // ones used.
    test::write_file(machine.vendor / "app.exe", "program");
    auto m = machine.make(Json::object());
    m->save_local_index({{"Vendor", recorded(machine, "exe", "Vendor", c.plain, "", c.extra)}});
    machine.runner.script = [&](const platform::RunRequest&) {
      if (c.removes_program) {
        fs::remove(machine.vendor / "app.exe");
      }
      return c.result;
    };
    EXPECT_EQ(m->uninstall_app("Vendor")->get().get<bool>(), c.removed) << machine.log.text();
    EXPECT_EQ(m->is_installed("Vendor"), !c.removed) << "a failed uninstall leaves the tool in the library";
    EXPECT_EQ(machine.names(), c.events);
    if (!c.message.empty()) {
      ASSERT_EQ(machine.args_of("error_occurred").size(), 1u);
      EXPECT_EQ(machine.args_of("error_occurred")[0][0], c.message);
    }
    // The file has to be missing exactly when the script removed it. When 1605 or a lingering
    // entry drops the tool from the library, the program stays on disk.
    EXPECT_TRUE(fs::exists(machine.vendor / "app.exe") != c.removes_program) << "the launcher deletes nothing";
  }
}

}  // namespace
}  // namespace plivek
