// SHA-256, HMAC-SHA256, ECDSA P-256 verification and random bytes from the OS's own cryptographic provider
// (OpenSSL libcrypto on Linux, BCrypt on Windows). Every function may be called from any thread;
// a Sha256 object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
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

// ECDSA over the curve P-256 with SHA-256. A public key travels as the DER of its
// SubjectPublicKeyInfo with the point uncompressed (91 bytes, the body of a PEM "PUBLIC KEY"); a
// signature as 64 bytes, r then s, each 32 bytes big-endian, the form both providers and JWS use.
inline constexpr std::size_t P256_PUBLIC_KEY_DER_SIZE = 91;
inline constexpr std::size_t P256_SIGNATURE_SIZE = 64;

// The 64 bytes X then Y of such a key, nothing for any other DER (another curve or algorithm, a
// compressed point, trailing bytes). Says nothing of whether the point lies on the curve.
std::optional<std::string> p256_public_point(std::string_view public_key_der);

// A public key imported into the provider; cheap to copy, usable from several threads at once.
class P256PublicKey {
 public:
  // Throws std::invalid_argument when the DER is not a P-256 public key the provider accepts. A
  // point off the curve is refused here by OpenSSL; a provider that takes it verifies nothing with it.
  explicit P256PublicKey(std::string_view public_key_der);

  // Whether `signature` is a valid signature of `data` by this key. False for a signature of the
  // wrong size; a failure of the provider itself throws std::runtime_error.
  bool verify(std::string_view data, std::string_view signature) const;
  const std::string& der() const { return _der; }

 private:
  struct State;
  std::shared_ptr<const State> _state;
  std::string _der;
};

}  // namespace plivek::platform
