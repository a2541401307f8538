// The one download routine every bulk file goes through (payloads, baselines, the launcher's
// installer), the SHA-256 check, and the progress reporting of the engine's tasks.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "base/text.h"
#include "launcher/update_manager.h"
#include "platform/crypto.h"

namespace plivek {

namespace {

[[noreturn]] void throw_file_error(const char* action, const std::filesystem::path& path) {
  int error = errno;
  std::string reason = error != 0 ? std::strerror(error) : "unknown error";
  throw std::runtime_error(std::string("Cannot ") + action + " " + path_utf8(path) + ": " + reason);
}

// Feeds the whole file into the digest, in 1 MiB blocks.
void hash_file_into(platform::Sha256& digest, const std::filesystem::path& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw_file_error("read", path);
  }
  std::vector<char> block(std::size_t{1} << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) {
      digest.update(block.data(), static_cast<std::size_t>(in.gcount()));
    }
  }
  if (in.bad()) {
    throw_file_error("read", path);
  }
}

}  // namespace

std::filesystem::path UpdateManager::_download(const std::string& url, const std::filesystem::path& target,
                                               const ByteProgress& progress, platform::Sha256* digest) {
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path());
  }
  std::error_code size_error;
  std::uint64_t existing = 0;
  if (std::filesystem::is_regular_file(target, size_error)) {
    existing = std::filesystem::file_size(target, size_error);
    if (size_error) {
      existing = 0;
    }
  }

  std::ofstream out;
  bool complete = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  platform::HttpStreamHandlers handlers;
  handlers.on_head = [&](const platform::HttpResponseHead& head) {
    if (existing > 0 && head.status == 416) {
      // Nothing left to send: the file counts as complete and verification decides.
      complete = true;
      return false;
    }
    platform::throw_for_status(head);
    std::uint64_t length = head.content_length().value_or(0);
    // Only a 206 continues the partial file; any other answer, a 200 to the ranged request
    // included, carries the whole body, which must never be appended to what is there.
    bool append = existing > 0 && head.status == 206;
    done = append ? existing : 0;
    total = append ? existing + length : length;
    if (digest != nullptr) {
      *digest = platform::Sha256();
      if (append) {
        hash_file_into(*digest, target);
      }
    }
    errno = 0;
    out.open(target, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) {
      throw_file_error("write", target);
    }
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    errno = 0;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      throw_file_error("write", target);
    }
    if (digest != nullptr) {
      digest->update(chunk);
    }
    done += chunk.size();
    if (progress) {
      progress(done, total);
    }
    return true;
  };

  std::string range = existing > 0 ? "bytes=" + std::to_string(existing) + "-" : std::string();
  _http.get_streamed(url, _download_timeouts, handlers, range);
  if (complete) {
    if (digest != nullptr) {
      *digest = platform::Sha256();
      hash_file_into(*digest, target);
    }
    if (progress) {
      progress(existing, existing);
    }
    return target;
  }
  errno = 0;
  out.close();
  if (out.fail()) {
    throw_file_error("write", target);
  }
  if (total > 0 && done < total) {
    // Kept for the next attempt, which resumes it; verifying it now would only delete it.
    throw std::runtime_error("The download of " + url + " ended after " + std::to_string(done) + " of " +
                             std::to_string(total) + " bytes");
  }
  return target;
}

bool UpdateManager::_verify_sha256(const std::filesystem::path& path, const std::string& expected) {
  std::string wanted = to_lower(expected);
  if (wanted.empty()) {
    return false;
  }
  return platform::sha256_file_hex(path) == wanted;
}

ProgressReport UpdateManager::_progress_reporter(const std::string& name) {
  struct State {
    std::mutex lock;
    std::optional<int> last;
  };
  auto state = std::make_shared<State>();
  return [this, name, state](double percent, const std::string& stage) {
    if (std::isnan(percent)) {
      return;
    }
    int whole = static_cast<int>(std::clamp(std::trunc(percent), 0.0, 100.0));
    {
      std::lock_guard guard(state->lock);
      if (state->last == whole) {
        return;  // a new stage text alone waits for the next change of percent
      }
      state->last = whole;
    }
    emit("download_progress", Json::array({name, whole, stage}));
  };
}

std::function<void()> UpdateManager::_creeping_progress(ProgressReport report, int start, int end,
                                                        const std::string& stage,
                                                        std::chrono::duration<double> period) {
  return _creeping_bars.start(std::move(report), start, end, stage, period);
}

}  // namespace plivek
