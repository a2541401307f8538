// libFuzzer target for the zip reader: any bytes, as an archive file, must either open and read or
// fail with ZipError, never crash, hang or read out of bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/zip/zip_names.h"
#include "base/zip/zip_reader.h"

namespace {

// The reader takes a path: one file per process, rewritten for every input and removed at exit
// (fork mode starts many processes).
struct InputFile {
  std::filesystem::path path;
  InputFile() {
    std::filesystem::path folder = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                       : std::filesystem::temp_directory_path();
    path = folder / ("plivek-zip-fuzz-" + std::to_string(::getpid()) + ".zip");
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

const std::filesystem::path& input_path() {
  static const InputFile file;
  return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& path = input_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return 0;
  }
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  try {
    plivek::ZipReader reader(path);
    std::uint64_t total = 0;
    for (const auto& entry : reader.entries()) {
      plivek::safe_entry_path(entry.name);
      plivek::sanitized_entry_path(entry.name);
      try {
        // Small chunks reach the chunk boundaries; the sink only counts so that a bomb costs no memory.
        reader.read_entry(
            entry, [&](std::string_view piece) { total += piece.size(); }, 4096);
      } catch (const plivek::ZipError&) {
      }
    }
  } catch (const plivek::ZipError&) {
  }
  return 0;
}
