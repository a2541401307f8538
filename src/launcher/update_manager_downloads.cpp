// The one download routine every bulk file goes through (payloads, baselines, the launcher's
// installer), the SHA-256 check, and the progress reporting of the engine's tasks.
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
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

// Hashes a body on a thread of its own while the receiving thread writes it to the disk: one core
// hashes slower than a fast network delivers. The pieces are copied into a few blocks of a bounded
// queue, so memory does not grow with the file. The digest belongs to the thread until finish().
class BackgroundDigest {
 public:
  explicit BackgroundDigest(platform::Sha256& digest) : _digest(digest), _thread([this] { run(); }) {}
  BackgroundDigest(const BackgroundDigest&) = delete;
  BackgroundDigest& operator=(const BackgroundDigest&) = delete;
  // Without finish() (the download failed), what is still queued is dropped.
  ~BackgroundDigest() {
    {
      std::lock_guard guard(_lock);
      _closed = true;
      _full.clear();
    }
    _changed.notify_all();
    _thread.join();
  }

  void feed(std::string_view piece) {
    _block.append(piece);
    if (_block.size() >= BLOCK) {
      push();
    }
  }

  // Waits until everything fed is in the digest; rethrows a failure of the provider.
  void finish() {
    push();
    {
      std::unique_lock guard(_lock);
      _closed = true;
      _changed.notify_all();
      _changed.wait(guard, [&] { return _full.empty() && !_hashing; });
    }
    if (_failure) {
      std::rethrow_exception(_failure);
    }
  }

 private:
  static constexpr std::size_t BLOCK = std::size_t{256} << 10;
  static constexpr std::size_t QUEUED = 16;  // at most 4 MiB waiting

  void push() {
    if (_block.empty()) {
      return;
    }
    std::unique_lock guard(_lock);
    _changed.wait(guard, [&] { return _full.size() < QUEUED || _failure; });
    if (_failure) {
      std::rethrow_exception(_failure);
    }
    _full.push_back(std::move(_block));
    _block = std::string();
    _block.reserve(BLOCK + (std::size_t{64} << 10));
    _changed.notify_all();
  }

  void run() {
    std::unique_lock guard(_lock);
    for (;;) {
      _changed.wait(guard, [&] { return !_full.empty() || _closed; });
      if (_full.empty()) {
        return;
      }
      std::string block = std::move(_full.front());
      _full.pop_front();
      _hashing = true;
      guard.unlock();
      try {
        _digest.update(block);
      } catch (...) {
        guard.lock();
        _failure = std::current_exception();
        _full.clear();
        _hashing = false;
        _changed.notify_all();
        return;
      }
      guard.lock();
      _hashing = false;
      _changed.notify_all();
    }
  }

  platform::Sha256& _digest;
  std::string _block;
  std::mutex _lock;
  std::condition_variable _changed;
  std::deque<std::string> _full;
  bool _hashing = false;
  bool _closed = false;
  std::exception_ptr _failure;
  std::thread _thread;  // last: it starts once the state it uses is there
};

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
  std::optional<BackgroundDigest> hashing;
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
      hashing.reset();
      *digest = platform::Sha256();
      if (append) {
        hash_file_into(*digest, target);
      }
      hashing.emplace(*digest);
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
    if (hashing) {
      hashing->feed(chunk);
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
  if (hashing) {
    hashing->finish();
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
