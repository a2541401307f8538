// The parts of the crypto service that need no OS call.
#include "platform/crypto.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file_hash.h"

namespace plivek::platform {

namespace {

// Blocks of 1 MiB, so reading ahead begins at 4 MiB (4194304 bytes).
constexpr std::size_t FILE_BLOCK = std::size_t{1} << 20;
// Below this the thread's start costs about what the overlap saves.
constexpr std::uint64_t READ_AHEAD_FROM = 4 * FILE_BLOCK;
// Slots in the ring; the buffers take 3 MiB, however long the file is.
constexpr std::size_t BLOCKS_AHEAD = 3;

// A short read does not end the loop: the bytes it gave are hashed, and only a count of 0 stops
// it.
void hash_in_turn(const ReadBlock& read, Sha256& hash) {
  std::vector<unsigned char> block(FILE_BLOCK);
  while (std::size_t got = read(block.data(), block.size())) {
    hash.update(block.data(), got);
  }
}

// Blocks pass from the reading thread to the hashing one through a ring; a slot belongs to the
// reader from the moment it was hashed until it is counted as filled.
class ReadAhead {
 public:
  explicit ReadAhead(const ReadBlock& read) : _read(read) {
    for (auto& block : _blocks) {
      block.resize(FILE_BLOCK);
    }
    _thread = std::thread([this] { run(); });
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  // Also covers hash_into leaving by an exception: the stop flag wakes a reader that waits for a
  // free slot. A read under way still finishes before the join returns.
  ~ReadAhead() {
    {
      std::lock_guard guard(_lock);
      _stop = true;
    }
    _changed.notify_all();
    _thread.join();
  }

  void hash_into(Sha256& hash) {
    for (std::size_t next = 0;; ++next) {
      std::size_t size = 0;
      {
        std::unique_lock guard(_lock);
        // Filled blocks come before the end flag, so data read ahead of a failure is hashed before
        // the failure is rethrown.
        _changed.wait(guard, [&] { return _filled > next || _ended; });
        if (_filled <= next) {
          if (_failure) {
            std::rethrow_exception(_failure);
          }
          return;
        }
        size = _sizes[next % BLOCKS_AHEAD];
      }
      // Hashing needs no lock: the reader cannot reuse this slot until _hashed has passed it.
      hash.update(_blocks[next % BLOCKS_AHEAD].data(), size);
      {
        std::lock_guard guard(_lock);
        ++_hashed;
      }
      _changed.notify_all();
    }
  }

 private:
  void run() {
    try {
      for (std::size_t next = 0;; ++next) {
        {
          std::unique_lock guard(_lock);
          // The totals differ by at most 3. With 5 filled and 2 hashed the reader waits, since
          // block 5 would overwrite slot 2, where block 2 is still unhashed.
          _changed.wait(guard, [&] { return _filled - _hashed < BLOCKS_AHEAD || _stop; });
          if (_stop) {
            return;
          }
        }
        std::size_t got = _read(_blocks[next % BLOCKS_AHEAD].data(), FILE_BLOCK);
        {
          std::lock_guard guard(_lock);
          if (got == 0) {
            _ended = true;
          } else {
            _sizes[next % BLOCKS_AHEAD] = got;
            ++_filled;
          }
        }
        _changed.notify_all();
        if (got == 0) {
          return;
        }
      }
    } catch (...) {
      {
        std::lock_guard guard(_lock);
        // An exception that left the thread function would end the program, so it is kept for
        // hash_into to rethrow.
        _failure = std::current_exception();
        _ended = true;
      }
      _changed.notify_all();
    }
  }

  // Held by reference, so the callable must outlive this object.
  const ReadBlock& _read;
  std::array<std::vector<unsigned char>, BLOCKS_AHEAD> _blocks;
  std::array<std::size_t, BLOCKS_AHEAD> _sizes{};
  std::mutex _lock;
  std::condition_variable _changed;
  // Running totals, reduced to a slot number only on use; they change only under _lock, as do the
  // flags.
  std::size_t _filled = 0;
  std::size_t _hashed = 0;
  bool _ended = false;
  bool _stop = false;
  std::exception_ptr _failure;
  std::thread _thread;
};

}  // namespace

std::string sha256_blocks_hex(const ReadBlock& read, std::uint64_t size) {
  Sha256 hash;
  std::optional<ReadAhead> ahead;
  if (size >= READ_AHEAD_FROM) {
    try {
      ahead.emplace(read);
    } catch (const std::system_error&) {
      // No thread to be had: read in turn.
    }
  }
  if (ahead) {
    ahead->hash_into(hash);
  } else {
    hash_in_turn(read, hash);
  }
  return hash.hex_digest();
}

void Sha256::update(std::string_view data) { update(data.data(), data.size()); }

std::string Sha256::hex_digest() const { return to_hex(digest()); }

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.hex_digest();
}

std::optional<std::string> p256_public_point(std::string_view public_key_der) {
  // SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 0x04 X Y } }: for this curve
  // and form every byte before the point is fixed.
  static constexpr unsigned char PREFIX[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                             0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  // The 27 prefix bytes and 64 point bytes add up to 91, so what follows the prefix is exactly X
  // then Y.
  if (public_key_der.size() != P256_PUBLIC_KEY_DER_SIZE ||
      public_key_der.substr(0, sizeof PREFIX) !=
          std::string_view(reinterpret_cast<const char*>(PREFIX), sizeof PREFIX)) {
    return std::nullopt;
  }
  return std::string(public_key_der.substr(sizeof PREFIX));
}

std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    // A plain char may be signed, and a byte such as 0xAB would then give a negative index. As
    // unsigned it splits into 10 and 11, "ab".
    auto value = static_cast<unsigned char>(byte);
    out += DIGITS[value >> 4];
    out += DIGITS[value & 0x0F];
  }
  return out;
}

}  // namespace plivek::platform
