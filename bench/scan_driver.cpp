// bench_scan [TIMES [NAME]]: the process monitor's scan over the OS's process table, TIMES times
// (default 1), looking for NAME; prints how many processes it attributed. For strace -c beside
// bench_proc_walk.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "launcher/process_monitor.h"
#include "platform/desktop.h"
#include "platform/processes.h"

int main(int argc, char** argv) {
  int times = argc > 1 ? std::atoi(argv[1]) : 1;
  std::string name = argc > 2 ? argv[2] : "plivek-bench-sleeper";
  try {
    auto processes = plivek::platform::make_process_table();
    auto desktop = plivek::platform::make_desktop();
    plivek::ProcessMonitor monitor(*processes, *desktop);
    size_t found = 0;
    for (int i = 0; i < times; ++i) {
      found = monitor.scan_processes({name})[name].size();
    }
    std::printf("%zu attributed\n", found);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_scan: %s\n", e.what());
    return 1;
  }
}
