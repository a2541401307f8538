#include "launcher/engine/downloads.h"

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

std::filesystem::path Downloads::download(const std::string& url, const std::filesystem::path& target,
                                          const ByteProgress& progress, platform::Sha256* digest,
                                          std::optional<std::uint64_t> declared_size) {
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
  if (declared_size && existing > *declared_size) {
    // Longer than the payload can be: nothing in it is worth resuming.
    std::filesystem::remove(target, size_error);
    existing = 0;
  }

  std::ofstream out;
  std::optional<BackgroundDigest> hashing;
  bool complete = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // The file never grows past this: the declared size, else what the answer announced.
  std::optional<std::uint64_t> limit = declared_size;
  // A disk that is full keeps nothing worth resuming, and the junk would keep it full for every
  // later attempt: the file goes, and the reason is the OS's.
  auto write_failed = [&]() -> std::runtime_error {
    int error = errno;
    std::string reason = error != 0 ? std::strerror(error) : "unknown error";
    if (error == ENOSPC
#ifdef EDQUOT
        || error == EDQUOT
#endif
    ) {
      out.close();
      std::error_code ignored;
      std::filesystem::remove(target, ignored);
    }
    return std::runtime_error("Cannot write " + path_utf8(target) + ": " + reason);
  };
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
    if (head.content_length() && (!limit || total < *limit)) {
      limit = total;
    }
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
  bool reached_limit = false;
  handlers.on_chunk = [&](std::string_view chunk) {
    if (limit && done + chunk.size() > *limit) {
      // A body that goes on past its size (an endless answer fills the disk in seconds): what is
      // beyond is not the payload, and verification decides about the rest.
      chunk = chunk.substr(0, static_cast<std::size_t>(*limit - done));
      reached_limit = true;
    }
    errno = 0;
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out) {
      throw write_failed();
    }
    if (hashing) {
      hashing->feed(chunk);
    }
    done += chunk.size();
    if (progress) {
      progress(done, total);
    }
    return !reached_limit;
  };

  std::string range = existing > 0 ? "bytes=" + std::to_string(existing) + "-" : std::string();
  platform::HttpTimeouts timeouts = _timeouts;
  timeouts.cancel = &_stopping;
  _http.get_streamed(url, timeouts, handlers, range);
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
    throw write_failed();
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

void Downloads::download_verified(const std::string& url, const std::filesystem::path& target,
                                  const std::string& expected, const ByteProgress& progress,
                                  const std::string& mismatch, std::optional<std::uint64_t> declared_size) {
  std::string wanted = to_lower(trim(expected));
  for (int attempt = 0;; ++attempt) {
    std::error_code ignored;
    bool resumed = std::filesystem::is_regular_file(target, ignored) && std::filesystem::file_size(target, ignored) > 0;
    platform::Sha256 digest;  // hashed as it arrives, so the check reads nothing again
    download(url, target, progress, &digest, declared_size);
    if (wanted.empty()) {
      // Kept as it came, and never unpacked or run.
      throw std::runtime_error("the catalogue publishes no SHA-256 for this version, so it cannot be checked");
    }
    if (digest.hex_digest() == wanted) {
      return;
    }
    // A wrong file is never resumed.
    std::filesystem::remove(target, ignored);
    // What an earlier attempt left (another version's file, a cut answer's junk) may be what is
    // wrong: once more from the start before the task fails.
    if (!resumed || attempt > 0) {
      throw std::runtime_error(mismatch);
    }
    _log.warning("The resumed download of " + path_utf8(target.filename()) +
                 " failed verification; downloading it again from the start");
  }
}

bool Downloads::verify_sha256(const std::filesystem::path& path, const std::string& expected) {
  std::string wanted = to_lower(expected);
  if (wanted.empty()) {
    return false;
  }
  return platform::sha256_file_hex(path) == wanted;
}

}  // namespace plivek
