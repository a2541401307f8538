// Launching and stopping tools: the engine's rules with a recording tool starter, and whole launches
// and stops of real probe processes (natively on Linux, under Wine on Windows).
#include <gtest/gtest.h>

#include <mutex>

#include "base/text.h"
#include "fakes/fake_tool_processes.h"
#include "helpers/probe_client.h"
#include "launcher/launch_args.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

using platform::Hive;
using platform::ProcessEntry;

#ifdef _WIN32
// A constant instead of more #ifdef blocks: the tests branch on it, and both branches are compiled
// on both systems.
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// The only Uninstall path the fixture's registry view searches. A test that fakes a vendor entry
// has to write it below this key.
const std::string UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// Follows the tool's name in the expected message, hence the leading space.
const std::string NOT_INSTALLED = " no longer seems to be installed - reinstall it, or remove it from your library";

// A process table that the timer threads' rescans may read while the test changes it.
class LockedProcessTable : public platform::ProcessTable {
 public:
  // Replaces the whole table at once, so a scan sees either the old list or the new one, never a
  // mixture.
  void set(std::vector<ProcessEntry> processes) {
    std::lock_guard lock(_lock);
    _processes = std::move(processes);
  }
  // The list is copied while the lock is held, so a scan can go on reading its copy after the test
  // has set another. An empty table is still a successful snapshot, not a missing one.
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    std::lock_guard lock(_lock);
    return _processes;
  }

 private:
  std::mutex _lock;
  std::vector<ProcessEntry> _processes;
};

// Checks every 20 ms until the condition holds or the limit has passed. The condition is tried at
// least once and runs on the calling thread, so it may do work of its own, such as asking the
// engine for a scan.
template <class Predicate>
bool wait_for(Predicate done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Engine fixture with a choice of fake or real processes. The engine keeps plain pointers to
// own_monitor and tools, so a test has to declare its Machine before the manager that make()
// returns; the manager is then destroyed first.
struct Machine : test::EngineFixture {
  LockedProcessTable fake_processes;
  std::unique_ptr<platform::ProcessTable> os_processes = platform::make_process_table();
  std::optional<ProcessMonitor> own_monitor;
  test::FakeToolProcesses tools;

  Machine() : EngineFixture({{Hive::local_machine, UNINSTALL}}) {}

  // `real`: the OS's process table and tool starter instead of the fakes.
  std::unique_ptr<UpdateManager> make(const AppMap& index, bool real = false) {
    // Rebuilds the monitor in place, so a second make() must not be called while a manager from
    // the first is still in use.
    own_monitor.emplace(real ? *os_processes : static_cast<platform::ProcessTable&>(fake_processes), desktop);
    auto o = options(FAKE_SERVER, with_fake_http());
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    o.process_monitor = &*own_monitor;
    // Null selects the OS's own tool starter.
    o.tool_processes = real ? nullptr : &tools;
    auto m = std::make_unique<UpdateManager>(o);
    // The index is saved before the events are attached, so the recorded events begin with what
    // the test itself does.
    m->save_local_index(index);
    return attach(std::move(m), {"error_occurred", "process_status_changed"});
  }

  void clear_events() { events.clear(); }
  bool no_events() const { return events.empty(); }
  std::vector<Json> of(const std::string& event) const { return events.args_of(event); }

  // A copy of the probe as a portable tool's program. The name is this run's own, so that the
  // scans attribute no other test's probe to the tool.
  std::filesystem::path install_probe(const std::string& tool) {
    // With process id 4321 and an .exe probe, "Probe Tool" gets install/Probe Tool/probe_4321.exe.
    auto exe = install / tool /
               ("probe_" + std::to_string(platform::process_id()) + path_utf8(test::args_probe_path().extension()));
    std::filesystem::create_directories(exe.parent_path());
    // copy_file throws if the target exists, so a tool can be given its probe only once per
    // machine.
    std::filesystem::copy_file(test::args_probe_path(), exe);
    return exe;
  }
};

// Level and whole text must match; a message that merely contains the text does not count.
bool logged(const test::RecordingLog& log, LogLevel level, const std::string& message) {
  for (const auto& record : log.records()) {
    if (record.level == level && record.message == message) {
      return true;
    }
  }
  return false;
}

TEST(Launch, ToolGetsItsSavedArgumentsThenEachDroppedPathIntact) {
  Machine machine;
  auto exe = machine.install_probe("Probe Tool");
  auto m = machine.make({{"Probe Tool", {{"version", "1.0"}, {"exe_name", path_utf8(exe.filename())}}}}, true);
  // The percent signs are deliberate: to_ini turns the text into the form the config stores, and
  // the tool must later receive %TEMP% unexpanded.
  std::string saved = "-v %TEMP%\\x";
  machine.config->set_launch_args("Probe Tool", launch_args::to_ini(saved));
  std::vector<std::string> dropped = {"C:\\My Files\\drop folder\\", "a b.txt"};

  auto out = machine.dir / "report";
  {
    // The script covers the launch only; the block ends before the report is read.
    test::ProbeScript script(out, 0);
    ASSERT_TRUE(m->launch_app("Probe Tool", dropped));
  }
  auto report = test::wait_for_probe_report(out);
  ASSERT_TRUE(report);
  test::Reaper reaper{{report->pid}};
  // The saved text is split at its space into two arguments, while each dropped path stays one
  // argument despite its spaces and keeps its trailing backslash.
  EXPECT_EQ(report->args, (std::vector<std::string>{"-v", "%TEMP%\\x", "C:\\My Files\\drop folder\\", "a b.txt"}));
  // Compares the folders themselves, not their spelling, since one folder can be written in more
  // than one way.
  EXPECT_TRUE(std::filesystem::equivalent(utf8_path(report->cwd), exe.parent_path())) << report->cwd;
  EXPECT_TRUE(report->fds.empty()) << "no handle of the launcher is inherited";
  if (WINDOWS) {
    // Only a Windows program receives one raw command line; on Linux the arguments arrive already
    // separated.
    EXPECT_EQ(report->raw, launch_args::command_line(exe, saved, dropped));
  }
  EXPECT_TRUE(logged(machine.log, LogLevel::info,
                     "Launching Probe Tool from " + path_utf8(exe) +
                         ". Args: -v %TEMP%\\x \"C:\\My Files\\drop folder\\\\\" \"a b.txt\""));
  EXPECT_EQ(machine.of("process_status_changed").at(0), Json::array({"Probe Tool", true}));
  EXPECT_TRUE(machine.of("error_occurred").empty());
}

TEST(Launch, StopAppEndsTheToolAndTheProcessItStarted) {
  Machine machine;
  auto exe = machine.install_probe("Probe Tool");
  auto m = machine.make({{"Probe Tool", {{"version", "1.0"}, {"exe_name", path_utf8(exe.filename())}}}}, true);
  auto out = machine.dir / "report";
  auto child_out = machine.dir / "child report";
  {
    test::ProbeScript script(out, 0, 60000);
    // A second report file for the process that the probe starts itself, which gives the test the
    // child's process id.
    test::ScopedEnv child("PLIVEK_PROBE_CHILD_OUT", path_utf8(child_out));
    ASSERT_TRUE(m->launch_app("Probe Tool"));
  }
  auto report = test::wait_for_probe_report(out);
  auto child_report = test::wait_for_probe_report(child_out);
  ASSERT_TRUE(report && child_report);
  test::Reaper reaper{{report->pid, child_report->pid}};

  // The condition scans on each try instead of waiting for the engine's timers. Both processes
  // have to be listed before the stop, or it could miss the child.
  ASSERT_TRUE(wait_for([&] {
    m->check_running_processes();
    return m->get_app_instances("Probe Tool").size() == 2;
  })) << m->get_app_instances("Probe Tool").dump();

  m->stop_app("Probe Tool");
  // Asks the OS, not the engine, whether the processes are gone. Ending takes a moment, hence the
  // polling.
  EXPECT_TRUE(wait_for([&] { return !test::process_running(report->pid); }));
  EXPECT_TRUE(wait_for([&] { return !test::process_running(child_report->pid); }));
  EXPECT_TRUE(logged(machine.log, LogLevel::info, "Killed instance " + std::to_string(report->pid) + " of Probe Tool"));
  // No scan is requested here, unlike before the stop: the engine's own rescans have to notice the
  // end.
  EXPECT_TRUE(wait_for([&] { return !m->is_running("Probe Tool"); })) << "the scans after the stop show it ended";
}

// Two portable tools whose programs sit in sub-folders under one file name ("bin/probe", and
// "bin\probe.exe" as Windows spells it): each is seen running with its own process only, and Stop
// ends that one.
TEST(Launch, ProgramsInSubFoldersAreSeenRunningEachByItsOwnFolder) {
  Machine machine;
  // One file name for both tools, so that only the folder can tell their processes apart.
  auto file = "probe_" + std::to_string(platform::process_id()) + path_utf8(test::args_probe_path().extension());
  AppMap index;
  std::map<std::string, std::filesystem::path> programs;
  for (const std::string tool : {"Alpha", "Beta"}) {
    programs[tool] = machine.install / tool / "bin" / file;
    std::filesystem::create_directories(programs[tool].parent_path());
    std::filesystem::copy_file(test::args_probe_path(), programs[tool]);
    // On Windows Beta's path is written with a backslash and Alpha's with a slash, so both
    // spellings are matched against the running program's path.
    index[tool] = Json{{"version", "1.0"}, {"exe_name", (WINDOWS && tool == "Beta" ? "bin\\" : "bin/") + file}};
  }
  auto m = machine.make(index, true);

  std::map<std::string, std::uint32_t> pids;
  test::Reaper reaper;
  // An ASSERT in here leaves only the lambda, not the test. After a failed start pids has no entry
  // for the tool, and the checks that follow fail on 0.
  auto start = [&](const std::string& tool) {
    auto out = machine.dir / ("report " + tool);
    {
      test::ProbeScript script(out, 0, 60000);
      ASSERT_TRUE(m->launch_app(tool));
    }
    auto report = test::wait_for_probe_report(out);
    ASSERT_TRUE(report);
    reaper.pids.push_back(report->pid);
    pids[tool] = static_cast<std::uint32_t>(report->pid);
  };
  // Process ids in the engine's own order. Comparing the whole list also shows that no foreign
  // process is attributed to the tool.
  auto instances = [&](const std::string& tool) {
    std::vector<std::uint32_t> listed;
    for (const auto& process : m->get_app_instances(tool)) {
      listed.push_back(process["pid"].get<std::uint32_t>());
    }
    return listed;
  };

  start("Alpha");
  ASSERT_TRUE(wait_for([&] {
    m->check_running_processes();
    return m->is_running("Alpha");
  })) << "a program in a sub-folder is never seen running";
  EXPECT_EQ(instances("Alpha"), std::vector<std::uint32_t>{pids["Alpha"]});
  // Checked while only Alpha runs; Beta must not be matched by the file name alone.
  EXPECT_FALSE(m->is_running("Beta")) << "the same file name in another tool's folder is not Beta's";

  start("Beta");
  ASSERT_TRUE(wait_for([&] {
    m->check_running_processes();
    return m->is_running("Beta");
  }));
  EXPECT_EQ(instances("Alpha"), std::vector<std::uint32_t>{pids["Alpha"]});
  EXPECT_EQ(instances("Beta"), std::vector<std::uint32_t>{pids["Beta"]});

  m->stop_app("Alpha");
  EXPECT_TRUE(wait_for([&] { return !test::process_running(pids["Alpha"]); }));
  // Looked at only after Alpha's process has gone, so the stop has already had its effect.
  EXPECT_TRUE(test::process_running(pids["Beta"])) << "Stop of Alpha ended Beta's program";
}

TEST(Launch, MissingProgramsAreReportedAndNothingStarts) {
  Machine machine;
  auto gone = machine.dir / "Vendor" / "app.exe";
  // Three ways a program can be missing: a portable tool's file is absent, a vendor's recorded
  // path leads nowhere, and a vendor entry has no path at all.
  auto m = machine.make({
      {"Gone Portable", {{"version", "1.0"}, {"exe_name", "tool.exe"}}},
      {"Gone Vendor", {{"payload", "exe"}, {"exe_path", path_utf8(gone)}, {"registry_name", "Gone Vendor"}}},
      {"Pathless Vendor", {{"payload", "msi"}, {"exe_path", ""}, {"exe_name", "app.exe"}}},
  });
  struct Case {
    std::string name;
    std::string message;
  };
  // The portable message names the full path, made of the install folder, the tool's name and
  // exe_name. The vendor messages give no path and suggest a reinstall or removal from the
  // library.
  const Case cases[] = {
      {"Gone Portable", "Launch failed: " + path_utf8(machine.install / "Gone Portable" / "tool.exe") +
                            " not found. Install Gone Portable again to restore it."},
      {"Gone Vendor", "Gone Vendor" + NOT_INSTALLED},
      {"Pathless Vendor", "Pathless Vendor" + NOT_INSTALLED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Events are cleared for each case, so the comparison below proves exactly one error per
    // launch.
    machine.clear_events();
    EXPECT_FALSE(m->launch_app(c.name, {"x"}));
    EXPECT_EQ(machine.of("error_occurred"), std::vector<Json>{Json::array({c.message})});
    EXPECT_TRUE(machine.of("process_status_changed").empty());
  }
  // The launch line is logged even though the program turned out to be missing.
  EXPECT_TRUE(logged(machine.log, LogLevel::info, "Launching Gone Vendor from " + path_utf8(gone) + ". Args: x"));

  machine.clear_events();
  size_t records = machine.log.records().size();
  // A name that is not in the index is refused silently: no event and no new log record.
  EXPECT_FALSE(m->launch_app("Not Installed"));
  EXPECT_TRUE(machine.no_events());
  EXPECT_EQ(machine.log.records().size(), records);
  // The starter has recorded nothing since the test began, so this covers all four launches.
  EXPECT_TRUE(machine.tools.starts().empty());
}

TEST(Launch, MovedInstallerProgramStartsFromWhereItIsNow) {
  Machine machine;
  auto moved = machine.dir / "Vendor App 9";
  auto exe = moved / "app.exe";
  test::write_file(exe, "program");
  // The subkey's name is the registry_key of the index entry below; that is how the two are
  // connected.
  std::string key = UNINSTALL + "\\{1234}";
  machine.registry_data.set_string(Hive::local_machine, key, "DisplayName", "Vendor App");
  machine.registry_data.set_string(Hive::local_machine, key, "DisplayVersion", "9.0");
  machine.registry_data.set_string(Hive::local_machine, key, "InstallLocation", path_utf8(moved));
  // The index is out of date on purpose: it holds version 8.0 and a folder that was never created,
  // while the registry's InstallLocation names the new folder. That location joined with exe_name
  // gives the program to start.
  auto m = machine.make({{"Vendor",
                          {{"version", "8.0"},
                           {"payload", "exe"},
                           {"exe_name", "app.exe"},
                           {"exe_path", path_utf8(machine.dir / "Vendor App 8" / "app.exe")},
                           {"registry_key", "{1234}"},
                           {"registry_name", "Vendor App"}}}});
  machine.config->set_launch_args("Vendor", "--fast");

  ASSERT_TRUE(m->launch_app("Vendor"));
  auto starts = machine.tools.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].request.program, exe);
  EXPECT_EQ(starts[0].request.parameters, "--fast");
  EXPECT_EQ(starts[0].request.working_dir, moved);
  EXPECT_FALSE(starts[0].elevated);
  // The path that was found is written back to the index, so the entry no longer holds the old
  // one.
  EXPECT_EQ(m->local_apps()->at("Vendor")["exe_path"], path_utf8(exe));
  // A start without elevation is reported as running at once, with no scan needed.
  EXPECT_EQ(machine.of("process_status_changed"), std::vector<Json>{Json::array({"Vendor", true})});
}

// Whatever an index holds as the admin flag, it is read by the one truth rule.
TEST(Launch, TheAdminFlagOfEveryKindOfValue) {
  // An empty string, null, 0 and false mean no elevation. 1, a text such as "yes" and true mean
  // elevation.
  const std::vector<std::pair<Json, bool>> cases = {{"", false}, {nullptr, false}, {0, false},  {false, false},
                                                    {1, true},   {"yes", true},    {true, true}};
  for (const auto& [value, elevated] : cases) {
    SCOPED_TRACE(value.dump());
    // A new machine for each value, so exactly one recorded start belongs to it.
    Machine machine;
    // The file only has to exist; the fake starter records the request and does not run it.
    test::write_file(machine.install / "Tool" / "tool.exe", "program");
    auto m = machine.make({{"Tool", {{"exe_name", "tool.exe"}, {"admin_required", value}}}});
    ASSERT_TRUE(m->launch_app("Tool"));
    ASSERT_EQ(machine.tools.starts().size(), 1u);
    EXPECT_EQ(machine.tools.starts()[0].elevated, elevated);
  }
}

TEST(Launch, ElevatedStartsAndFailedStarts) {
  Machine machine;
  auto admin_exe = machine.install / "Admin Tool" / "admin.exe";
  auto plain_exe = machine.install / "Plain Tool" / "plain.exe";
  test::write_file(admin_exe, "program");
  test::write_file(plain_exe, "program");
  auto m = machine.make({{"Admin Tool", {{"exe_name", "admin.exe"}, {"admin_required", true}}},
                         {"Plain Tool", {{"exe_name", "plain.exe"}, {"admin_required", false}}}});

  ASSERT_TRUE(m->launch_app("Admin Tool", {"C:\\a b\\"}));
  auto starts = machine.tools.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_TRUE(starts[0].elevated);
  EXPECT_EQ(starts[0].request.program, admin_exe);
  EXPECT_EQ(starts[0].request.parameters, "\"C:\\a b\\\\\"");
  EXPECT_EQ(starts[0].request.working_dir, admin_exe.parent_path());
  EXPECT_TRUE(machine.of("process_status_changed").empty()) << "no handle: the scans report it";

  // From here on the fake starter fails with this text. The log names the tool, while the user's
  // message carries only "Launch failed: " and the reason.
  machine.tools.fail_starts("ShellExecute returned 5");
  EXPECT_FALSE(m->launch_app("Admin Tool"));
  EXPECT_TRUE(logged(machine.log, LogLevel::error, "Failed to launch Admin Tool: ShellExecute returned 5"));
  EXPECT_EQ(machine.of("error_occurred"), std::vector<Json>{Json::array({"Launch failed: ShellExecute returned 5"})});

  machine.clear_events();
  machine.tools.fail_starts("The system cannot find the file specified.");
  EXPECT_FALSE(m->launch_app("Plain Tool"));
  // A failed start is recorded too, so the last entry is the Plain Tool's attempt and shows that
  // it was made without elevation.
  EXPECT_FALSE(machine.tools.starts().back().elevated);
  EXPECT_EQ(machine.of("error_occurred"),
            std::vector<Json>{Json::array({"Launch failed: The system cannot find the file specified."})});
  EXPECT_TRUE(machine.of("process_status_changed").empty());
}

#ifndef _WIN32
TEST(Launch, ElevatedStartIsRefusedOnLinuxWithAClearMessage) {
  Machine machine;
  // The program really exists, so the launch cannot fail for a missing file. The real starter is
  // used because the fake one accepts elevated starts.
  auto exe = machine.install_probe("Admin Tool");
  auto m = machine.make({{"Admin Tool", {{"exe_name", path_utf8(exe.filename())}, {"admin_required", true}}}}, true);
  EXPECT_FALSE(m->launch_app("Admin Tool"));
  EXPECT_EQ(
      machine.of("error_occurred"),
      std::vector<Json>{Json::array({"Launch failed: programs cannot be run with administrator rights on Linux"})});
}
#endif

TEST(Stop, EveryInstanceIsEndedInListOrderThenTheToolIsScannedAgain) {
  Machine machine;
  // The values are process id, parent id and file name. Process 101 is a child of 100 and both
  // belong to the tool; process 7 has another name and must be left alone.
  machine.fake_processes.set({{100, 1, "tool.exe"}, {101, 100, "tool.exe"}, {7, 1, "other.exe"}});
  auto m = machine.make({{"Tool", {{"exe_name", "tool.exe"}}}});
  // Fills the instance list; without a scan the engine knows of no process to end.
  m->check_running_processes();
  // The order is taken from the engine, not assumed, and is then compared with the order of the
  // ending.
  std::vector<std::uint32_t> listed;
  for (const auto& process : m->get_app_instances("Tool")) {
    listed.push_back(process["pid"].get<std::uint32_t>());
  }
  ASSERT_EQ(listed.size(), 2u);
  // The second instance refuses to end, which shows that the failure is logged and not reported to
  // the user.
  machine.tools.fail_end(listed[1], "boom");
  machine.clear_events();

  m->terminate_app("Tool");
  // The fake records the attempt that failed as well, so both ids are expected.
  EXPECT_EQ(machine.tools.ended(), listed);
  EXPECT_TRUE(logged(machine.log, LogLevel::info, "Killed instance " + std::to_string(listed[0]) + " of Tool"));
  EXPECT_TRUE(logged(machine.log, LogLevel::error, "Failed to kill instance " + std::to_string(listed[1]) + ": boom"));
  EXPECT_TRUE(machine.of("error_occurred").empty()) << "stopping reports nothing to the user";

  // The processes vanish only now. The test asks for no scan, so the change to false must come
  // from the rescan that the stop arranged.
  machine.fake_processes.set({});
  EXPECT_TRUE(wait_for([&] { return !machine.of("process_status_changed").empty(); }));
  EXPECT_EQ(machine.of("process_status_changed").at(0), Json::array({"Tool", false}));
}

TEST(Stop, ToolThatIsNotRunningEndsNothingButIsStillScanned) {
  Machine machine;
  auto m = machine.make({{"Idle", {{"exe_name", "idle.exe"}}}});
  m->terminate_app("Idle");
  EXPECT_TRUE(machine.tools.ended().empty());
  // Started meanwhile: only the rescan the stop asked for can notice it.
  machine.fake_processes.set({{55, 1, "idle.exe"}});
  // The condition only looks at recorded events and never scans; a scan of its own would hide a
  // missing rescan.
  EXPECT_TRUE(wait_for([&] { return !machine.of("process_status_changed").empty(); }));
  EXPECT_EQ(machine.of("process_status_changed").at(0), Json::array({"Idle", true}));
}

}  // namespace
}  // namespace plivek
