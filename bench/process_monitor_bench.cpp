// A process scan with 1,000 extra processes running, against a bare /proc walk in plain C
// (proc_walk.c), and the count of open descriptors across 10,000 scans (run first, before the crowd
// starts). bench/run starts the crowd itself and names it in PLIVEK_BENCH_SLEEPER; run by hand,
// the benchmark starts its own.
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
#include "proc_walk.h"

extern char** environ;

namespace {

constexpr int EXTRA_PROCESSES = 1000;

// The name of the crowd's program; with PLIVEK_BENCH_SLEEPER set, a crowd someone else started.
std::string sleeper() {
  const char* external = std::getenv("PLIVEK_BENCH_SLEEPER");
  return external != nullptr ? external : "plivek-bench-sleeper";
}

// 1,000 copies of sleep under a name of their own, in one process group, for the life of the run.
class Crowd {
 public:
  Crowd() {
    if (std::getenv("PLIVEK_BENCH_SLEEPER") != nullptr) {
      return;
    }
    _dir = std::filesystem::temp_directory_path() / ("plivek-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(_dir);
    auto program = _dir / sleeper();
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
    if (!_dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(_dir, ignored);
    }
  }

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
  const std::string name = sleeper();
  monitor.scan_processes({name});
  int before = open_descriptors();
  for (auto _ : state) {
    benchmark::DoNotOptimize(monitor.scan_processes({name}));
  }
  state.counters["descriptor_growth"] = open_descriptors() - before;
}
BENCHMARK(BM_ScanDescriptorGrowth)->Iterations(10000)->Unit(benchmark::kMillisecond);

void BM_BareProcWalk(benchmark::State& state) {
  crowd();
  // The kernel keeps 15 bytes of a name; the walk compares what it reads.
  const std::string name = sleeper().substr(0, 15);
  int count = 0;
  int named = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(count = proc_walk(name.c_str(), &named));
  }
  state.counters["processes"] = count;
  state.counters["named"] = named;
}
BENCHMARK(BM_BareProcWalk)->Unit(benchmark::kMillisecond);

void BM_ScanProcesses(benchmark::State& state) {
  crowd();
  auto processes = plivek::platform::make_process_table();
  NoWindows desktop;
  plivek::ProcessMonitor monitor(*processes, desktop);
  const std::string name = sleeper();
  size_t found = 0;
  for (auto _ : state) {
    auto result = monitor.scan_processes({name, "tool.exe", "other.sh"});
    found = result[name].size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["attributed"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanProcesses)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
