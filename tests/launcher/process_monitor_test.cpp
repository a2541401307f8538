/*
 * Checks how ProcessMonitor sorts processes and windows under requested names and how it passes
 * window actions on, with a fake process table and a fake desktop in place of the system. A test
 * fills the fakes' fields, builds the monitor over both, calls it, and compares either the scan
 * result, mostly as text made by render, or the actions the fake desktop logged. Fakes are built
 * anew for each table case, so no state passes from one case to the next. The order of entries in
 * the fake table matters, because the monitor's results depend on snapshot order.
 */
#include "launcher/process_monitor.h"

#include <gtest/gtest.h>

#include "fakes/fake_desktop.h"

namespace plivek {
namespace {

using platform::ProcessEntry;
using platform::TopLevelWindow;

// "name: pid exe [hwnd title, ...], ...; name: ..." - one line per result keeps the tables readable.
std::string render(const ScanResult& result) {
  std::string out;
  for (const auto& [name, records] : result) {
    // An empty output marks the first key; later it can't be empty, since each key adds at least
    // its colon.
    if (!out.empty()) {
      out += "; ";
    }
    out.append(name).append(":");
    for (const auto& record : records) {
      out.append(" ").append(std::to_string(record.pid)).append(" ").append(record.exe);
      // Brackets appear only for a process with windows, so the expected texts of cases without
      // windows stay short.
      if (!record.hwnds.empty()) {
        out += " [";
        for (size_t i = 0; i < record.hwnds.size(); ++i) {
          out.append(i > 0 ? ", " : "").append(std::to_string(record.hwnds[i].hwnd)).append(" ");
          out.append(record.hwnds[i].title);
        }
        out += "]";
      }
      out += ",";
    }
    // Each record ends in a comma and the last one is dropped here. A key without records ends in
    // its colon instead and is left as "absent.exe:".
    if (out.back() == ',') {
      out.pop_back();
    }
  }
  return out;
}

// One row of the scan table. The order of the processes is the snapshot order the monitor sees,
// and the expected text is in render's format with the keys in the result's order.
struct ScanCase {
  const char* what;
  std::vector<ProcessEntry> processes;
  std::set<std::string> targets;
  std::string expected;
};

// Programs that share a file name are told apart by the process's path where it is known; where it
// is not, or names no program's folder, the last program with the name takes the process.
TEST(ProcessMonitorScan, ProgramsSharingAFileNameAreToldApartByPath) {
  // Alpha and Beta have the same file name apart from case, so only the path can separate them,
  // and Beta is the later one, which takes the undecided cases. Delta has no path and is matched
  // by name alone.
  const std::vector<ScanProgram> programs = {
      {"Alpha", "run.sh", "/t/Alpha/bin/run.sh"},
      {"Beta", "RUN.SH", "/t/Beta/bin/run.sh"},
      {"Gamma", "tool.exe", "C:\\Tools\\Gamma\\app\\tool.exe"},
      {"Delta", "other.exe", ""},
  };
  struct Case {
    const char* what;
    ProcessEntry process;
    std::string expected;
  };
  // The respelled path "/t/alpha/./bin//RUN.sh" must equal "/t/Alpha/bin/run.sh": case, a "." step
  // and a doubled slash make no difference, and neither does the direction of the slashes in the
  // Gamma case.
  const std::vector<Case> cases = {
      {"its own folder", {5, 1, "run.sh", "/t/Alpha/bin/run.sh"}, "Alpha"},
      {"the other folder", {5, 1, "run.sh", "/t/Beta/bin/run.sh"}, "Beta"},
      {"a path spelled another way", {5, 1, "Run.sh", "/t/alpha/./bin//RUN.sh"}, "Alpha"},
      {"no path known", {5, 1, "run.sh"}, "Beta"},
      {"a folder of neither", {5, 1, "run.sh", "/elsewhere/run.sh"}, "Beta"},
      {"Windows separators and case", {5, 1, "TOOL.EXE", "c:/tools/gamma/APP/tool.exe"}, "Gamma"},
      {"a file name alone", {5, 1, "other.exe", "/anywhere/other.exe"}, "Delta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FakeProcessTable processes;
    // Process 6 has a name no program asks for and is a child of 5, so it must follow 5 to the
    // program chosen by path. That is why the expected program holds two records and the others
    // none.
    processes.processes = std::vector<ProcessEntry>{c.process, {6, 5, "child"}};
    test::FakeDesktop desktop;
    ProcessMonitor monitor(processes, desktop);
    ScanResult result = monitor.scan_programs(programs);
    // Programs without a process still have a key, so all four are present in each case.
    ASSERT_EQ(result.size(), 4u);
    for (const auto& [key, records] : result) {
      EXPECT_EQ(records.size(), key == c.expected ? 2u : 0u) << key << ": " << render(result);
    }
  }
}

TEST(ProcessMonitorScan, AttributesDirectMatchesAndDescendants) {
  // Descendants are found in at most three passes over the snapshot. With the order 14, 13, 12,
  // 11, 10, the first pass reaches 11 through its parent 10, the second 12 and the third 13, so 14
  // is left out. Listed parents first, the same depth is done in one pass. A process with a
  // requested name of its own is settled before that: 13 "b.exe" goes to b.exe although its parent
  // 12 belongs to a.exe.
  const std::vector<ScanCase> cases = {
      {"names compare without case and keep both spellings",
       {{4, 1, "TOOL.EXE"}, {5, 1, "other.exe"}},
       {"Tool.exe"},
       "Tool.exe: 4 TOOL.EXE"},
      {"names beyond ASCII compare without case too",
       {{4, 1, "Übersicht.exe"}, {5, 1, "ÄRZTE.EXE"}},
       {"übersicht.exe", "Ärzte.exe"},
       "Ärzte.exe: 5 ÄRZTE.EXE; übersicht.exe: 4 Übersicht.exe"},
      {"a name without a process is still a key",
       {{4, 1, "tool.exe"}},
       {"tool.exe", "absent.exe"},
       "absent.exe:; tool.exe: 4 tool.exe"},
      {"no requested names give no keys", {{4, 1, "tool.exe"}}, {}, ""},
      {"an empty snapshot leaves every list empty", {}, {"tool.exe"}, "tool.exe:"},
      {"a process whose own executable is requested beats its parent's request",
       {{10, 1, "launcher.exe"}, {11, 10, "Worker.exe"}, {12, 11, "render.exe"}},
       {"launcher.exe", "worker.exe"},
       "launcher.exe: 10 launcher.exe; worker.exe: 11 Worker.exe, 12 render.exe"},
      {"a descendant is reported with its own executable name",
       {{10, 1, "start.exe"}, {11, 10, "RealTool.exe"}},
       {"start.exe"},
       "start.exe: 10 start.exe, 11 RealTool.exe"},
      {"direct matches come first in snapshot order, descendants after them",
       {{3, 20, "kid1.exe"}, {20, 1, "a.exe"}, {25, 30, "kid2.exe"}, {30, 1, "A.EXE"}},
       {"a.exe"},
       "a.exe: 20 a.exe, 30 A.EXE, 3 kid1.exe, 25 kid2.exe"},
      {"parents before children: any depth in the first pass",
       {{10, 1, "a.exe"}, {11, 10, "b.exe"}, {12, 11, "c.exe"}, {13, 12, "d.exe"}, {14, 13, "e.exe"}},
       {"a.exe"},
       "a.exe: 10 a.exe, 11 b.exe, 12 c.exe, 13 d.exe, 14 e.exe"},
      {"each child before its parent costs a pass, and the third pass is the last",
       {{14, 13, "d4.exe"}, {13, 12, "d3.exe"}, {12, 11, "d2.exe"}, {11, 10, "d1.exe"}, {10, 1, "a.exe"}},
       {"a.exe"},
       "a.exe: 10 a.exe, 11 d1.exe, 12 d2.exe, 13 d3.exe"},
      {"unrelated processes and siblings of the tool stay out",
       {{1, 0, "init"}, {10, 1, "a.exe"}, {11, 1, "sibling.exe"}, {12, 11, "b.exe"}},
       {"a.exe"},
       "a.exe: 10 a.exe"},
      {"a process listed under one name is never listed under another",
       {{10, 1, "a.exe"}, {11, 1, "b.exe"}, {12, 10, "shared.exe"}, {13, 12, "b.exe"}},
       {"a.exe", "b.exe"},
       "a.exe: 10 a.exe, 12 shared.exe; b.exe: 11 b.exe, 13 b.exe"},
      {"a process that is its own parent is not attributed through itself",
       {{0, 0, "idle"}, {10, 0, "a.exe"}},
       {"a.exe"},
       "a.exe: 10 a.exe"},
  };
  for (const auto& c : cases) {
    test::FakeProcessTable processes;
    processes.processes = c.processes;
    test::FakeDesktop desktop;
    ProcessMonitor monitor(processes, desktop);
    EXPECT_EQ(render(monitor.scan_processes(c.targets)), c.expected) << c.what;
  }
}

// Windows keeps the parent id of a process whose parent ended; when a tool's process later gets that
// id, the older process and its own children are not the tool's.
TEST(ProcessMonitorScan, AProcessOlderThanItsParentIdsHolderIsNoDescendant) {
  test::FakeProcessTable processes;
  processes.processes = std::vector<ProcessEntry>{
      {80, 64, "services.exe"}, {92, 80, "winedevice.exe"}, {64, 1, "tool.exe"}, {70, 64, "helper.exe"}};
  // Start times by process id; only their order counts here. Process 80 started at 100, before its
  // supposed parent 64 at 500, so the link is not believed. 92 is truly younger than 80 but drops
  // out with it, while 70 at 510 stays a child of 64.
  processes.started = {{80, 100}, {92, 110}, {64, 500}, {70, 510}};
  test::FakeDesktop desktop;
  ProcessMonitor monitor(processes, desktop);
  EXPECT_EQ(render(monitor.scan_processes({"tool.exe"})), "tool.exe: 64 tool.exe, 70 helper.exe");
}

TEST(ProcessMonitorScan, FailedSnapshotGivesNoKeys) {
  test::FakeProcessTable processes;
  // No snapshot at all differs from an empty one: an empty snapshot still gives each name a key
  // with an empty list, a failed one gives no keys. A caller must therefore not expect a requested
  // name to be present.
  processes.processes = std::nullopt;
  test::FakeDesktop desktop;
  // A visible window with a known owner is there to show that windows alone create no entry.
  desktop.windows = {{7, true, "Tool", 4, false}};
  ProcessMonitor monitor(processes, desktop);
  EXPECT_TRUE(monitor.scan_processes({"tool.exe", "other.exe"}).empty());
}

TEST(ProcessMonitorScan, ListsOnlyWindowsAUserWouldRecognise) {
  test::FakeProcessTable processes;
  processes.processes = {{10, 1, "Tool.exe"}, {11, 10, "helper.exe"}, {20, 1, "other.exe"}};
  test::FakeDesktop desktop;
  // The fields are window id, visible, title, owning process and tool window. A window without
  // text is kept under a substitute title, unlike the hidden and tool windows, which are dropped.
  desktop.windows = {
      {101, true, "Main – Wörk", 10, false},  // listed
      {102, false, "Hidden", 10, false},      // invisible
      {103, true, "Palette", 10, true},       // tool window
      {104, true, "", 11, false},             // no text, on the descendant
      {105, true, "Other", 20, false},        // a process nobody asked for
      {106, true, "Orphan", 0, false},        // no known owner
      {107, true, "Second", 10, false},       // enumeration order is kept
  };
  ProcessMonitor monitor(processes, desktop);
  auto result = monitor.scan_processes({"tool.exe"});
  EXPECT_EQ(render(result), "tool.exe: 10 Tool.exe [101 Main – Wörk, 107 Second], 11 helper.exe [104 Unnamed Window]");

  // Comparing the dumped text also fixes the order of the keys, the ids as plain numbers and the
  // title's non-ASCII letters unescaped.
  Json json = result.at("tool.exe");
  EXPECT_EQ(
      dump_json(json, -1),
      R"([{"pid":10,"exe":"Tool.exe","hwnds":[{"hwnd":101,"title":"Main – Wörk"},{"hwnd":107,"title":"Second"}]},)"
      R"({"pid":11,"exe":"helper.exe","hwnds":[{"hwnd":104,"title":"Unnamed Window"}]}])");
}

TEST(ProcessMonitorActions, ActivateRestoresOnlyMinimisedWindowsThenBringsThemForward) {
  test::FakeProcessTable processes;
  test::FakeDesktop desktop;
  // Window 5 counts as minimised and gets "restore"; 6 does not and gets "show" instead. The log
  // is compared in order, so bringing forward must come second.
  desktop.iconic = {5};
  ProcessMonitor monitor(processes, desktop);
  monitor.activate_window(5);
  monitor.activate_window(6);
  monitor.minimize_window(6);
  monitor.close_window(7);
  EXPECT_EQ(desktop.actions,
            (std::vector<std::string>{"restore 5", "foreground 5", "show 6", "foreground 6", "minimize 6", "close 7"}));
}

TEST(ProcessMonitorActions, PageValuesNameWindowsAsNumbersOrDecimalText) {
  test::FakeProcessTable processes;
  test::FakeDesktop desktop;
  ProcessMonitor monitor(processes, desktop);
  monitor.close_window(Json(123));
  monitor.close_window(Json(" 456 "));
  // Trailing letters, empty text, a fraction, null, an array and the largest 64-bit number name no
  // window. Such a value is ignored without an exception, and asking whether it is active gives
  // false.
  for (const Json& bad : {Json("12abc"), Json(""), Json(1.5), Json(nullptr), Json::array({1}),
                          Json(std::numeric_limits<std::uint64_t>::max())}) {
    monitor.close_window(bad);
    monitor.activate_window(bad);
    monitor.minimize_window(bad);
    EXPECT_FALSE(monitor.is_window_active(bad)) << bad.dump();
  }
  // The exact list proves two things: the spaces around "456" were accepted, and none of the bad
  // values reached the desktop.
  EXPECT_EQ(desktop.actions, (std::vector<std::string>{"close 123", "close 456"}));
}

TEST(ProcessMonitorActions, ActiveWhenTheWindowOrItsProcessHoldsTheForeground) {
  struct Case {
    const char* what;
    platform::WindowId foreground;
    platform::WindowId asked;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"nothing in the foreground", 0, 1, false},
      {"the window itself", 1, 1, true},
      {"a child control of the window", 50, 1, true},
      {"a dialog of the same process", 60, 1, true},
      {"a second top-level window of the same process", 2, 1, true},
      {"a window of another process", 3, 1, false},
      {"a handle that no longer exists", 3, 99, false},
      {"neither side has a known process", 70, 99, false},
  };
  for (const auto& c : cases) {
    test::FakeProcessTable processes;
    test::FakeDesktop desktop;
    desktop.windows = {{1, true, "Main", 10, false}, {2, true, "Second", 10, false}, {3, true, "Other", 20, false}};
    // Maps a window to its top-level window: control 50 lies inside window 1, while 60 and 70 are
    // top-level themselves.
    desktop.roots = {{50, 1}, {60, 60}, {70, 70}};
    // Gives 50 and 60 the process of window 1. With 60 in front, window 1 is active because both
    // belong to process 10. 70 and 99 have no known process, and two unknown owners must not count
    // as the same one.
    desktop.extra_pids = {{50, 10}, {60, 10}};
    desktop.foreground = c.foreground;
    ProcessMonitor monitor(processes, desktop);
    EXPECT_EQ(monitor.is_window_active(c.asked), c.expected) << c.what;
    // The same question with the id as text must give the same answer as with the number.
    EXPECT_EQ(monitor.is_window_active(Json(std::to_string(c.asked))), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace plivek
