// A process scan with 1,000 extra processes running, against a bare /proc walk in plain C calls,
// and the count of open descriptors across 10,000 scans (run first, before the crowd starts).
//
// Figures to hold: a scan at most 10 ms and at most 1.5 times the bare walk; no descriptor growth.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "launcher/process_monitor.h"

extern char** environ;

namespace {

constexpr int EXTRA_PROCESSES = 1000;
const char* const SLEEPER = "plivek-bench-sleeper";

// 1,000 copies of sleep under a name of their own, in one process group, for the life of the run.
class Crowd {
 public:
  Crowd() {
    _dir = std::filesystem::temp_directory_path() / ("plivek-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(_dir);
    auto program = _dir / SLEEPER;
    std::filesystem::copy_file("/usr/bin/sleep", program, std::filesystem::copy_options::overwrite_existing);
    std::string path = program.string();
    std::string seconds = "600";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    for (int i = 0; i < EXTRA_PROCESSES; ++i) {
      posix_spawnattr_setpgroup(&attributes, _group);
      pid_t pid = 0;
      if (posix_spawn(&pid, path.c_str(), nullptr, &attributes, argv, environ) != 0) {
        std::fprintf(stderr, "cannot start process %d\n", i);
        break;
      }
      if (_group == 0) {
        _group = pid;
      }
      _pids.push_back(pid);
    }
    posix_spawnattr_destroy(&attributes);
  }
  ~Crowd() {
    if (_group != 0) {
      ::kill(-_group, SIGKILL);
    }
    for (pid_t pid : _pids) {
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(_dir, ignored);
  }
  size_t size() const { return _pids.size(); }

 private:
  std::filesystem::path _dir;
  pid_t _group = 0;
  std::vector<pid_t> _pids;
};

Crowd& crowd() {
  static Crowd instance;
  return instance;
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// What a C program does to list processes with their parents and names: one stat file each.
int bare_proc_walk() {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) {
    return 0;
  }
  int count = 0;
  char path[300];
  char buffer[512];
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
      continue;
    }
    std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    if (::read(fd, buffer, sizeof buffer) > 0) {
      ++count;
    }
    ::close(fd);
  }
  ::closedir(dir);
  return count;
}

// The windows side stays out of the figure: it depends on the desktop, not on the process count.
class NoWindows final : public plivek::platform::Desktop {
 public:
  std::vector<plivek::platform::TopLevelWindow> top_level_windows() override { return {}; }
  plivek::platform::WindowId foreground_window() override { return 0; }
  plivek::platform::WindowId root_window(plivek::platform::WindowId) override { return 0; }
  std::uint32_t window_process_id(plivek::platform::WindowId) override { return 0; }
  bool is_iconic(plivek::platform::WindowId) override { return false; }
  void show_window(plivek::platform::WindowId, plivek::platform::ShowCommand) override {}
  void set_foreground_window(plivek::platform::WindowId) override {}
  void request_close(plivek::platform::WindowId) override {}
};

void BM_ScanDescriptorGrowth(benchmark::State& state) {
  // Leaks do not depend on the process count, so this runs before the crowd exists and stays short.
  auto processes = plivek::platform::make_process_table();
  auto desktop = plivek::platform::make_desktop();
  plivek::ProcessMonitor monitor(*processes, *desktop);
  monitor.scan_processes({SLEEPER});
  int before = open_descriptors();
  for (auto _ : state) {
    benchmark::DoNotOptimize(monitor.scan_processes({SLEEPER}));
  }
  state.counters["descriptor_growth"] = open_descriptors() - before;
}
BENCHMARK(BM_ScanDescriptorGrowth)->Iterations(10000)->Unit(benchmark::kMillisecond);

void BM_BareProcWalk(benchmark::State& state) {
  crowd();
  int count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(count = bare_proc_walk());
  }
  state.counters["processes"] = count;
}
BENCHMARK(BM_BareProcWalk)->Unit(benchmark::kMillisecond);

void BM_ScanProcesses(benchmark::State& state) {
  crowd();
  auto processes = plivek::platform::make_process_table();
  NoWindows desktop;
  plivek::ProcessMonitor monitor(*processes, desktop);
  size_t found = 0;
  for (auto _ : state) {
    auto result = monitor.scan_processes({SLEEPER, "tool.exe", "other.sh"});
    found = result[SLEEPER].size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["attributed"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanProcesses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
