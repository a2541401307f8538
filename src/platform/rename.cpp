/*
 * Retries a rename only while the error counts as a transient lock; any other error, or the last
 * attempt, ends in an exception.
 */
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "platform/files.h"

namespace plivek::platform {

void rename_with_retries(const std::filesystem::path& from, const std::filesystem::path& to, int attempts,
                         std::chrono::milliseconds step) {
  attempts = attempts < 1 ? 1 : attempts;
  std::error_code error;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    error = move_no_replace(from, to);
    if (!error) {
      return;
    }
    if (!is_transient_lock_error(error) || attempt == attempts) {
      break;
    }
    // With a step of 50 ms the waits are 50, 100, 150 ms and so on.
    std::this_thread::sleep_for(step * attempt);
  }
  throw std::runtime_error("cannot rename " + path_utf8(from) + " to " + path_utf8(to) + ": " + error_message(error));
}

}  // namespace plivek::platform
