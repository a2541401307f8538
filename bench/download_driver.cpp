// bench_download URL TARGET: one download through the engine's own routine into TARGET, which is
// removed first so that nothing is resumed. The engine's folder is TARGET's folder plus ".engine".
#include <cstdio>
#include <exception>
#include <filesystem>

#include "base/text.h"
#include "driver_support.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_download URL TARGET\n");
    return 2;
  }
  try {
    auto target = std::filesystem::absolute(plivek::utf8_path(argv[2]));
    std::filesystem::remove(target);
    plivek::bench::Engine engine(target.parent_path() / ".engine", "http://127.0.0.1:9");
    std::uint64_t last = 0;
    engine.engine->download(argv[1], target, [&last](std::uint64_t done, std::uint64_t) { last = done; });
    if (last != std::filesystem::file_size(target)) {
      std::fprintf(stderr, "bench_download: progress ended at %llu bytes, the file has %llu\n",
                   static_cast<unsigned long long>(last),
                   static_cast<unsigned long long>(std::filesystem::file_size(target)));
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_download: %s\n", e.what());
    return 1;
  }
}
