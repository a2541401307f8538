// The process monitor against the real /proc with children and grandchildren of the test.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "launcher/process_monitor.h"
#include "support/test_support.h"

extern char** environ;

namespace plivek {
namespace {

// Starts a program in a process group of its own so that everything it starts goes down with it.
class ProcessGroup {
 public:
  explicit ProcessGroup(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    int error = posix_spawn(&_pid, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup() {
    ::kill(-_pid, SIGKILL);
    int status = 0;
    ::waitpid(_pid, &status, 0);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(_pid); }

 private:
  pid_t _pid = -1;
};

std::filesystem::path copy_program(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::filesystem::copy_file(from, to);
  std::filesystem::permissions(to, std::filesystem::perms::owner_all);
  return to;
}

// Scans until `done` holds for the result: started programs take a moment to exec and to start
// their own children. Bounded, so a fault shows as a failed expectation on the last result.
ScanResult scan_until(const ProcessMonitor& monitor, const std::set<std::string>& targets,
                      const std::function<bool(const ScanResult&)>& done) {
  ScanResult result;
  for (int attempt = 0; attempt < 500; ++attempt) {
    result = monitor.scan_processes(targets);
    if (done(result)) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return result;
}

std::vector<std::string> exes(const std::vector<ProcessRecord>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) {
    out.push_back(record.exe);
  }
  return out;
}

TEST(ProcessMonitorLinux, FindsScriptsRenamedCopiesAndTheirDescendantsByName) {
  test::TempDir dir;
  // Names of this run's own, so that other runs of the test cannot add to the counts.
  const std::string sleeper_name = "sl-" + std::to_string(::getpid());
  const std::string long_name = "plivek_long_sleeper_" + std::to_string(::getpid());
  auto sleeper = copy_program("/usr/bin/sleep", dir / sleeper_name);
  // Longer than the 15 characters the kernel keeps of a program's name.
  auto long_sleeper = copy_program("/usr/bin/sleep", dir / long_name);
  // A child directly and a grandchild through a second shell.
  test::write_file(dir / "tool.sh",
                   "#!/bin/sh\n"
                   "\"$1\" 300 &\n"
                   "/bin/sh -c '\"$0\" 300 & wait' \"$1\"\n"
                   "wait\n");
  std::filesystem::permissions(dir / "tool.sh", std::filesystem::perms::owner_all);

  ProcessGroup tool({(dir / "tool.sh").string(), sleeper.string()});
  ProcessGroup renamed({long_sleeper.string(), "300"});

  auto processes = platform::make_process_table();
  auto desktop = platform::make_desktop();
  ProcessMonitor monitor(*processes, *desktop);

  auto result = scan_until(monitor, {"TOOL.SH", long_name}, [&](const ScanResult& r) {
    return r.at("TOOL.SH").size() == 4 && r.at(long_name).size() == 1;
  });
  const auto& scripted = result.at("TOOL.SH");
  ASSERT_EQ(scripted.size(), 4u);
  EXPECT_EQ(scripted[0].pid, tool.pid());
  EXPECT_EQ(scripted[0].exe, "tool.sh");
  auto descendants = exes({scripted.begin() + 1, scripted.end()});
  std::sort(descendants.begin(), descendants.end());
  EXPECT_EQ(descendants, (std::vector<std::string>{"sh", sleeper_name, sleeper_name}));
  const auto& direct = result.at(long_name);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(direct[0].pid, renamed.pid());
  EXPECT_EQ(direct[0].exe, long_name);

  // The sleepers' own name is asked for too: they belong to it, not to the script that started them.
  result = monitor.scan_processes({"tool.sh", sleeper_name, "absent-tool"});
  EXPECT_EQ(exes(result.at("tool.sh")), (std::vector<std::string>{"tool.sh", "sh"}));
  EXPECT_EQ(exes(result.at(sleeper_name)), (std::vector<std::string>{sleeper_name, sleeper_name}));
  EXPECT_TRUE(result.at("absent-tool").empty());
}

// A script run from one tool's folder belongs to that tool though another tool's script has the same
// name: the interpreter's command line gives the script's full path.
TEST(ProcessMonitorLinux, ScriptsOfOneNameInTwoFoldersAreToldApart) {
  test::TempDir dir;
  const std::string name = "run-" + std::to_string(::getpid()) + ".sh";
  std::vector<ScanProgram> programs;
  for (const char* tool : {"Alpha", "Beta"}) {
    auto script = dir / tool / "bin" / name;
    std::filesystem::create_directories(script.parent_path());
    test::write_file(script, "#!/bin/sh\nsleep 300\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    programs.push_back({tool, name, (dir / tool / "bin/./" / name).string()});
  }
  ProcessGroup alpha({(dir / "Alpha" / "bin" / name).string()});

  auto processes = platform::make_process_table();
  auto desktop = platform::make_desktop();
  ProcessMonitor monitor(*processes, *desktop);
  ScanResult result;
  for (int attempt = 0; attempt < 500; ++attempt) {
    result = monitor.scan_programs(programs);
    if (!result.at("Alpha").empty() || !result.at("Beta").empty()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(result.at("Alpha").empty());
  EXPECT_EQ(result.at("Alpha")[0].pid, alpha.pid());
  EXPECT_EQ(result.at("Alpha")[0].exe, name);
  EXPECT_TRUE(result.at("Beta").empty()) << "Beta is last with the name, but the script is Alpha's";
}

TEST(ProcessMonitorLinux, SnapshotHoldsThisProcessWithItsParentAndName) {
  auto processes = platform::make_process_table();
  auto snapshot = processes->snapshot();
  ASSERT_TRUE(snapshot.has_value());
  auto self = std::find_if(snapshot->begin(), snapshot->end(), [](const platform::ProcessEntry& entry) {
    return entry.pid == static_cast<std::uint32_t>(::getpid());
  });
  ASSERT_NE(self, snapshot->end());
  EXPECT_EQ(self->parent_pid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->exe, std::filesystem::read_symlink("/proc/self/exe").filename().string());

  // A kernel thread runs no program and is listed under its own name (where this system shows one:
  // a container's /proc does not).
  std::string kthread_comm;
  if (std::filesystem::exists("/proc/2/comm")) {
    kthread_comm = test::read_file("/proc/2/comm");
  }
  if (kthread_comm == "kthreadd\n") {
    // The second snapshot of the same table, which knows the kernel thread from the first.
    for (int round = 0; round < 2; ++round) {
      auto kthread = std::find_if(snapshot->begin(), snapshot->end(),
                                  [](const platform::ProcessEntry& entry) { return entry.pid == 2; });
      ASSERT_NE(kthread, snapshot->end());
      EXPECT_EQ(kthread->exe, "kthreadd");
      EXPECT_EQ(kthread->parent_pid, 0u);
      snapshot = processes->snapshot();
      ASSERT_TRUE(snapshot.has_value());
    }
  }
}

TEST(ProcessMonitorLinux, OneTableSeesAProcessThatRanAnotherProgramSinceItsLastSnapshot) {
  test::TempDir dir;
  auto first = copy_program("/bin/sh", dir / "first-program");
  auto second = copy_program("/bin/sleep", dir / "second-program");
  auto go = dir / "go";
  ProcessGroup group({first.string(), "-c",
                      "while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; exec '" + second.string() + "' 30"});
  auto processes = platform::make_process_table();
  auto exe_of_group = [&] {
    auto snapshot = processes->snapshot();
    for (const auto& entry : snapshot.value_or(std::vector<platform::ProcessEntry>{})) {
      if (entry.pid == group.pid()) {
        return entry.exe;
      }
    }
    return std::string();
  };
  std::string seen;
  for (int attempt = 0; attempt < 500 && seen != "first-program"; ++attempt) {
    seen = exe_of_group();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(seen, "first-program");
  test::write_file(go, "");
  for (int attempt = 0; attempt < 500 && seen != "second-program"; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = exe_of_group();
  }
  EXPECT_EQ(seen, "second-program");
}

TEST(ProcessMonitorLinux, ALargeTableHoldsEveryProcessOnceWithItsParent) {
  // Hundreds of processes, so that the table is read in several stretches at once.
  test::TempDir dir;
  const std::string name = "many-" + std::to_string(::getpid());
  auto sleeper = copy_program("/usr/bin/sleep", dir / name);
  std::vector<std::unique_ptr<ProcessGroup>> crowd;
  std::set<std::uint32_t> started;
  for (int i = 0; i < 400; ++i) {
    crowd.push_back(std::make_unique<ProcessGroup>(std::vector<std::string>{sleeper.string(), "300"}));
    started.insert(crowd.back()->pid());
  }
  auto processes = platform::make_process_table();
  std::optional<std::vector<platform::ProcessEntry>> snapshot;
  std::set<std::uint32_t> named;
  for (int attempt = 0; attempt < 500 && named != started; ++attempt) {  // each needs a moment to exec
    std::this_thread::sleep_for(std::chrono::milliseconds(attempt == 0 ? 0 : 20));
    snapshot = processes->snapshot();
    ASSERT_TRUE(snapshot.has_value());
    named.clear();
    for (const auto& entry : *snapshot) {
      if (entry.exe == name) {
        EXPECT_EQ(entry.parent_pid, static_cast<std::uint32_t>(::getpid()));
        named.insert(entry.pid);
      }
    }
  }
  EXPECT_EQ(named, started);
  std::set<std::uint32_t> pids;
  for (const auto& entry : *snapshot) {
    EXPECT_TRUE(pids.insert(entry.pid).second) << "pid " << entry.pid << " twice";
  }
}

TEST(ProcessMonitorLinux, AProgramThatEndedIsNotRunningBeforeItsParentReapsIt) {
  test::TempDir dir;
  const std::string name = "ended-" + std::to_string(::getpid());
  auto program = copy_program("/usr/bin/true", dir / name);
  std::string path = program.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  // The child stays a zombie until waited for; wait until it is one without reaping it.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);

  auto processes = platform::make_process_table();
  auto desktop = platform::make_desktop();
  ProcessMonitor monitor(*processes, *desktop);
  EXPECT_TRUE(monitor.scan_processes({name}).at(name).empty());
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace
}  // namespace plivek
