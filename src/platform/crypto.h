// SHA-256, HMAC-SHA256 and random bytes from the OS's own cryptographic provider
// (OpenSSL libcrypto on Linux, BCrypt on Windows). Every function may be called from any thread;
// a Sha256 object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace plivek::platform {

// Streaming SHA-256. Failures of the provider throw std::runtime_error.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&& other) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view data);
  // The digest of everything fed so far: 32 raw bytes, or 64 lower-case hex digits. Finishing does
  // not consume the state, so a caller may read the digest and keep feeding.
  std::string digest() const;
  std::string hex_digest() const;

 private:
  struct State;
  std::unique_ptr<State> _state;
};

// Lower-case hex of the SHA-256 of the bytes.
std::string sha256_hex(std::string_view data);

// Lower-case hex of the file's SHA-256, read in 1 MiB blocks. Throws std::runtime_error naming the
// file and the OS's reason when it cannot be opened or read.
std::string sha256_file_hex(const std::filesystem::path& path);

// HMAC-SHA256 of the data under the key: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// `count` bytes from the OS's cryptographic random generator; throws std::runtime_error on failure.
std::string random_bytes(std::size_t count);

// Lower-case hex of raw bytes.
std::string to_hex(std::string_view bytes);

}  // namespace plivek::platform
