/*
 * Replaces a file's content by writing a temporary file in full and then renaming it over the
 * target. Lock errors that may pass are retried with growing pauses; other errors end the attempt
 * at once. When the retries run out, the options decide between a direct write and an exception.
 */
#include "platform/atomic_write.h"

#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "platform/files.h"

namespace plivek::platform {

static void remove_quietly(const std::filesystem::path& path) {
  // The error_code overload keeps a failed cleanup from hiding the error being reported.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void atomic_write(const std::filesystem::path& target, std::string_view data, const AtomicWriteOptions& options) {
  std::filesystem::path temp = options.temp_path;
  if (temp.empty()) {
    // By default the temporary file sits beside the target, as in "a.json.tmp", so the rename
    // stays within one directory.
    temp = target;
    temp += ".tmp";
  }
  try {
    write_file_durably(temp, data);
  } catch (...) {
    remove_quietly(temp);
    throw;
  }

  const auto& replace = options.replace ? options.replace : replace_file;
  // Zero or a negative count still gives one try.
  int attempts = options.attempts < 1 ? 1 : options.attempts;
  std::error_code last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    last = replace(temp, target);
    if (!last) {
      return;
    }
    if (!is_transient_lock_error(last)) {
      remove_quietly(temp);
      throw std::runtime_error("Cannot replace " + path_utf8(target) + ": " + error_message(last));
    }
    // The pause grows with each attempt: a step of 10 ms waits 10, 20, then 30 ms, the last
    // failure included.
    std::this_thread::sleep_for(options.retry_step * attempt);
  }

  if (options.direct_write_fallback) {
    // The target stays locked against renames but may still accept writes (a scanner or editor
    // holding it with sharing); a direct write keeps the user's change instead of losing it.
    try {
      write_file_durably(target, data);
    } catch (...) {
      remove_quietly(temp);
      throw;
    }
    remove_quietly(temp);
    return;
  }
  remove_quietly(temp);
  throw std::runtime_error("Cannot replace " + path_utf8(target) + ": " + error_message(last));
}

void atomic_write_json(const std::filesystem::path& target, const Json& value, int indent,
                       const AtomicWriteOptions& options) {
  // The text is complete before atomic_write starts, so a failure to serialize touches no file.
  atomic_write(target, dump_json(value, indent), options);
}

}  // namespace plivek::platform
