// bench_extract ZIP FOLDER: unpacks the archive as a portable install does (unsafe name parts
// dropped, progress after every entry).
#include <cstdio>
#include <exception>

#include "base/text.h"
#include "platform/zip_extract.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_extract ZIP FOLDER\n");
    return 2;
  }
  try {
    plivek::platform::ZipExtractOptions options;
    options.unsafe_names = plivek::platform::ZipExtractOptions::UnsafeNames::drop;
    std::size_t entries = 0;
    options.on_entry = [&entries](std::size_t done, std::size_t) { entries = done; };
    plivek::platform::extract_zip(plivek::utf8_path(argv[1]), plivek::utf8_path(argv[2]), options);
    std::printf("%zu entries\n", entries);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_extract: %s\n", e.what());
    return 1;
  }
}
