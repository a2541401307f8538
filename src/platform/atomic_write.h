// Writes a file so that a reader sees either the old or the new content, never a half-written one:
// the bytes go to a temporary file beside the target, are flushed to disk, and the temporary file is
// renamed over the target. Callable from any thread; callers serialise writes of the same target.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "base/json.h"

namespace plivek::platform {

struct AtomicWriteOptions {
  // Temporary file; empty means the target's name followed by ".tmp".
  std::filesystem::path temp_path;
  // Attempts at the rename; after a failure that means "held open elsewhere" the writer waits
  // `retry_step` times the attempt number and tries again.
  int attempts = 1;
  std::chrono::milliseconds retry_step{20};
  // When every attempt was refused, write the target directly (not atomically) rather than fail.
  bool direct_write_fallback = false;
  // The rename itself; tests replace it to simulate a file held open by another program.
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> replace;
};

// Throws std::runtime_error with the OS's reason. The temporary file never outlives the call.
void atomic_write(const std::filesystem::path& target, std::string_view data, const AtomicWriteOptions& options = {});

// JSON form shared by the launcher's data files: UTF-8, non-ASCII as is, the given indentation.
void atomic_write_json(const std::filesystem::path& target, const Json& value, int indent,
                       const AtomicWriteOptions& options = {});

}  // namespace plivek::platform
