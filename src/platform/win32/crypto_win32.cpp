/*
 * Computes SHA-256 digests and HMACs, checks ECDSA P-256 signatures and supplies random bytes
 * through Windows BCrypt. A digest runs in a fixed order: create a hash on a shared provider, feed
 * it through hash_data, then close it with finish. For signatures, the constructor imports the
 * public point once, and verify hashes the data and checks the result against that key. Small
 * owner types release the BCrypt handles, also when check turns a failed status into an exception.
 */
#include "platform/crypto.h"

// windows.h must come first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "platform/file_hash.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

constexpr ULONG SHA256_SIZE = 32;
// STATUS_INVALID_SIGNATURE and STATUS_INVALID_PARAMETER; ntstatus.h clashes with windows.h.
const NTSTATUS STATUS_SIGNATURE_MISMATCH = static_cast<NTSTATUS>(0xC000A000L);
const NTSTATUS STATUS_PARAMETER_REFUSED = static_cast<NTSTATUS>(0xC000000DL);

std::runtime_error bcrypt_failure(const std::string& what, NTSTATUS status) {
  // BCrypt answers with NTSTATUS codes, which have no message table of their own in user mode.
  char code[16];
  // The text takes 11 of the 16 characters: 0x, eight hex digits and the terminating null.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::runtime_error(what + ": NTSTATUS " + code);
}

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) {
    throw bcrypt_failure(what, status);
  }
}

class AlgorithmHandle {
 public:
  // When the open fails, check throws out of the constructor, so no object exists and the
  // destructor does not run.
  AlgorithmHandle(LPCWSTR algorithm, ULONG flags) {
    check(::BCryptOpenAlgorithmProvider(&_handle, algorithm, nullptr, flags),
          "Cannot open the BCrypt SHA-256 provider");
  }
  AlgorithmHandle(const AlgorithmHandle&) = delete;
  AlgorithmHandle& operator=(const AlgorithmHandle&) = delete;
  ~AlgorithmHandle() {
    if (_handle != nullptr) {
      ::BCryptCloseAlgorithmProvider(_handle, 0);
    }
  }
  BCRYPT_ALG_HANDLE get() const { return _handle; }

 private:
  BCRYPT_ALG_HANDLE _handle = nullptr;
};

// Providers are costly to open and safe to share between threads, so each is opened once.
const AlgorithmHandle& sha256_provider() {
  // The first caller opens the provider while other threads wait, as C++ guarantees for local
  // statics. If opening throws, the next call tries again.
  static const AlgorithmHandle provider(BCRYPT_SHA256_ALGORITHM, 0);
  return provider;
}

const AlgorithmHandle& hmac_sha256_provider() {
  // The HMAC flag is what lets BCryptCreateHash take a secret key on this provider, so plain
  // digests need a separate one.
  static const AlgorithmHandle provider(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return provider;
}

const AlgorithmHandle& ecdsa_p256_provider() {
  static const AlgorithmHandle provider(BCRYPT_ECDSA_P256_ALGORITHM, 0);
  return provider;
}

class HashHandle {
 public:
  HashHandle() = default;
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  ~HashHandle() {
    if (_handle != nullptr) {
      ::BCryptDestroyHash(_handle);
    }
  }
  BCRYPT_HASH_HANDLE get() const { return _handle; }
  // Gives BCrypt the slot to fill. Use it on an empty handle: a second fill would overwrite the
  // first hash without destroying it.
  BCRYPT_HASH_HANDLE* out() { return &_handle; }

 private:
  BCRYPT_HASH_HANDLE _handle = nullptr;
};

void hash_data(BCRYPT_HASH_HANDLE hash, const void* data, std::size_t size) {
  // BCryptHashData takes a ULONG length; larger inputs go in pieces.
  const auto* cursor = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // A 5 GiB input goes as 4294967295 bytes and then 1073741825. A size of zero makes no call at
    // all.
    ULONG chunk =
        size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max() : static_cast<ULONG>(size);
    check(::BCryptHashData(hash, const_cast<PUCHAR>(cursor), chunk, 0), "Cannot update a SHA-256 digest");
    cursor += chunk;
    size -= chunk;
  }
}

// Ends the hash for good: its handle can then only be destroyed. BCrypt wants the output length to
// equal the digest length exactly. The result is 32 raw bytes, not hex.
std::string finish(BCRYPT_HASH_HANDLE hash) {
  std::string out(SHA256_SIZE, '\0');
  check(::BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), SHA256_SIZE, 0),
        "Cannot finish a SHA-256 digest");
  return out;
}

}  // namespace

struct Sha256::State {
  HashHandle hash;
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
  check(::BCryptCreateHash(sha256_provider().get(), _state->hash.out(), nullptr, 0, nullptr, 0, 0),
        "Cannot start a SHA-256 digest");
}

Sha256::~Sha256() = default;
// A move takes the state pointer and leaves the source null, which update and digest test before
// they touch the handle.
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (!_state) {
    throw std::logic_error("SHA-256 digest used after it was moved from");
  }
  hash_data(_state->hash.get(), data, size);
}

// Gives the digest of what was fed so far. Feeding "a", taking a digest, then feeding "b" makes
// the next digest that of "ab".
std::string Sha256::digest() const {
  if (!_state) {
    throw std::logic_error("SHA-256 digest used after it was moved from");
  }
  // A finished BCrypt hash cannot be fed again; finish a duplicate so this one stays usable.
  HashHandle copy;
  check(::BCryptDuplicateHash(_state->hash.get(), copy.out(), nullptr, 0, 0), "Cannot copy a SHA-256 digest");
  return finish(copy.get());
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  // Others may keep the file open (a scanner, an unfinished writer); sharing avoids failing because of them.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    throw std::runtime_error("Cannot open " + path_utf8(path) + ": " + win32::error_text(::GetLastError()));
  }
  LARGE_INTEGER size{};
  // A failed size query passes 0 on instead of throwing; a failed read does throw.
  std::uint64_t bytes = ::GetFileSizeEx(file.get(), &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
  return sha256_blocks_hex(
      [&](unsigned char* into, std::size_t capacity) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), into, static_cast<DWORD>(capacity), &got, nullptr)) {
          throw std::runtime_error("Cannot read " + path_utf8(path) + ": " + win32::error_text(::GetLastError()));
        }
        // At the end of the file ReadFile succeeds with 0 bytes, so a 0 returned here means the
        // end and not an error.
        return static_cast<std::size_t>(got);
      },
      bytes);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  // The key cannot go in pieces as the data does: BCryptCreateHash takes it whole, with a ULONG
  // length.
  if (key.size() > std::numeric_limits<ULONG>::max()) {
    throw std::runtime_error("HMAC key is too long");
  }
  HashHandle hash;
  check(::BCryptCreateHash(hmac_sha256_provider().get(), hash.out(), nullptr, 0,
                           reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())), static_cast<ULONG>(key.size()), 0),
        "Cannot start an HMAC-SHA256");
  hash_data(hash.get(), data.data(), data.size());
  return finish(hash.get());
}

struct P256PublicKey::State {
  BCRYPT_KEY_HANDLE key = nullptr;
  State() = default;
  // Copying is deleted because two owners would destroy the same key handle twice.
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (key != nullptr) {
      ::BCryptDestroyKey(key);
    }
  }
};

P256PublicKey::P256PublicKey(std::string_view public_key_der) : _der(public_key_der) {
  auto point = p256_public_point(public_key_der);
  if (!point) {
    throw std::invalid_argument("not a P-256 public key");
  }
  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y.
  std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + point->size());
  // 32 is the byte length of one coordinate, so X and Y take 64 bytes after the 8-byte header.
  BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
  std::memcpy(blob.data(), &header, sizeof header);
  std::memcpy(blob.data() + sizeof header, point->data(), point->size());
  // The state stays local until the import has succeeded. If it fails, the key is still null and
  // the destructor skips it.
  auto state = std::make_shared<State>();
  NTSTATUS status = ::BCryptImportKeyPair(ecdsa_p256_provider().get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &state->key,
                                          blob.data(), static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    throw std::invalid_argument("not a P-256 public key (the point is not on the curve)");
  }
  _state = std::move(state);
}

bool P256PublicKey::verify(std::string_view data, std::string_view signature) const {
  // A wrong length is an answer about the signature too, so it gives false before any hashing.
  if (signature.size() != P256_SIGNATURE_SIZE) {
    return false;
  }
  Sha256 hash;
  hash.update(data);
  std::string digest = hash.digest();
  // BCrypt takes the digest rather than the data, and the signature as r then s with no DER
  // wrapping.
  NTSTATUS status = ::BCryptVerifySignature(
      _state->key, nullptr, reinterpret_cast<PUCHAR>(digest.data()), static_cast<ULONG>(digest.size()),
      reinterpret_cast<PUCHAR>(const_cast<char*>(signature.data())), static_cast<ULONG>(signature.size()), 0);
  if (BCRYPT_SUCCESS(status)) {
    return true;
  }
  // A signature that does not match, and a pair r, s out of range, are answers about the signature.
  if (status == STATUS_SIGNATURE_MISMATCH || status == STATUS_PARAMETER_REFUSED) {
    return false;
  }
  // Other statuses mean that no answer was reached. Returning false for them would make a failed
  // call look like a bad signature.
  throw bcrypt_failure("Cannot verify an ECDSA signature", status);
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    ULONG chunk = count - done > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                   : static_cast<ULONG>(count - done);
    // The null algorithm handle is allowed only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
    check(
        ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data() + done), chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG),
        "Cannot get random bytes");
    done += chunk;
  }
  return out;
}

}  // namespace plivek::platform
