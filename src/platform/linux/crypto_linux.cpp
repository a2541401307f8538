/*
 * Computes SHA-256 and HMAC-SHA256, verifies P-256 signatures and draws random bytes, all through
 * OpenSSL. Sha256 feeds a running context that can report a digest at any point, while file
 * hashing hands a read callback to sha256_blocks_hex(). P256PublicKey parses its key once, in the
 * constructor, and verify() turns the raw signature into DER before asking OpenSSL. Failing to set
 * up a digest or verification context throws, whereas a signature that does not match is an
 * ordinary false.
 */
#include "platform/crypto.h"

#include <fcntl.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "platform/file_hash.h"
#include "platform/linux/openssl_owners.h"
#include "platform/linux/posix.h"

namespace plivek::platform {

namespace {

// The DER form OpenSSL verifies, from the 64 bytes r then s; nothing when they are no valid pair.
std::optional<std::string> der_signature(std::string_view signature) {
  openssl::EcdsaSig sig(::ECDSA_SIG_new());
  // Each half is a 32-byte big-endian number read without a length check, so the caller must
  // already know that the signature holds 64 bytes, as verify() does.
  BIGNUM* r = ::BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr);
  BIGNUM* s = ::BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so this branch has to free
  // them; BN_free accepts null.
  if (!sig || r == nullptr || s == nullptr || ::ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    ::BN_free(r);
    ::BN_free(s);
    ::ERR_clear_error();
    return std::nullopt;
  }
  // The first call only measures, because the DER length varies: each number loses its leading
  // zero bytes and gains one when its top bit is set, so 64 raw bytes become at most 72. The
  // second call advances the pointer it is given, hence the separate variable for it.
  int size = ::i2d_ECDSA_SIG(sig.get(), nullptr);
  if (size <= 0) {
    ::ERR_clear_error();
    return std::nullopt;
  }
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  ::i2d_ECDSA_SIG(sig.get(), &out);
  return der;
}

}  // namespace

struct Sha256::State {
  openssl::MdContext context;
};

Sha256::Sha256() : _state(std::make_unique<State>()) {
  _state->context.reset(::EVP_MD_CTX_new());
  if (!_state->context) {
    throw openssl::failure("Cannot create a SHA-256 context");
  }
  if (::EVP_DigestInit_ex(_state->context.get(), ::EVP_sha256(), nullptr) != 1) {
    throw openssl::failure("Cannot start a SHA-256 digest");
  }
}

Sha256::~Sha256() = default;
// Moving hands over _state and leaves the source null, which is what update() and digest() test; a
// moved-from object can still be destroyed or assigned to.
Sha256::Sha256(Sha256&& other) noexcept = default;
Sha256& Sha256::operator=(Sha256&& other) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (!_state) {
    throw std::logic_error("SHA-256 digest used after it was moved from");
  }
  // Returning early means that data may be null when size is 0.
  if (size == 0) {
    return;
  }
  if (::EVP_DigestUpdate(_state->context.get(), data, size) != 1) {
    throw openssl::failure("Cannot update a SHA-256 digest");
  }
}

// Returns the 32 raw bytes, not hex. Updating with "a", taking a digest, updating with "b" and
// taking another gives the hashes of "a" and of "ab".
std::string Sha256::digest() const {
  if (!_state) {
    throw std::logic_error("SHA-256 digest used after it was moved from");
  }
  // Finish a copy so the running state stays usable.
  openssl::MdContext copy(::EVP_MD_CTX_new());
  if (!copy || ::EVP_MD_CTX_copy_ex(copy.get(), _state->context.get()) != 1) {
    throw openssl::failure("Cannot copy a SHA-256 digest");
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (::EVP_DigestFinal_ex(copy.get(), out, &size) != 1) {
    throw openssl::failure("Cannot finish a SHA-256 digest");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string sha256_file_hex(const std::filesystem::path& path) {
  posix::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    throw std::runtime_error("Cannot open " + path_utf8(path) + ": " + std::strerror(errno));
  }
  struct stat info {};
  // A failed fstat does not stop the hashing; the size is then passed as 0 and the data still
  // comes from the reads.
  std::uint64_t size = ::fstat(file.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  return sha256_blocks_hex(
      [&](unsigned char* into, std::size_t capacity) {
        for (;;) {
          // May return fewer bytes than capacity, and 0 at the end of the file; only an
          // interrupted read is repeated.
          ssize_t got = ::read(file.get(), into, capacity);
          if (got >= 0) {
            return static_cast<std::size_t>(got);
          }
          if (errno != EINTR) {
            throw std::runtime_error("Cannot read " + path_utf8(path) + ": " + std::strerror(errno));
          }
        }
      },
      size);
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  // HMAC takes the key length as an int, so the cast below is valid only within this limit.
  if (key.size() > INT_MAX) {
    throw std::runtime_error("HMAC key is too long");
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // OpenSSL wants a non-null pointer even for an empty key or message.
  static const unsigned char empty = 0;
  const void* key_data = key.empty() ? &empty : static_cast<const void*>(key.data());
  const auto* message = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
  if (::HMAC(::EVP_sha256(), key_data, static_cast<int>(key.size()), message, data.size(), out, &size) == nullptr) {
    throw openssl::failure("Cannot compute an HMAC-SHA256");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

struct P256PublicKey::State {
  openssl::Pkey key;
};

P256PublicKey::P256PublicKey(std::string_view public_key_der) : _der(public_key_der) {
  // The fixed form first: OpenSSL would also take other curves and compressed points.
  if (!p256_public_point(public_key_der)) {
    throw std::invalid_argument("not a P-256 public key");
  }
  // d2i_PUBKEY advances the pointer it is given, so it gets this local one.
  const auto* in = reinterpret_cast<const unsigned char*>(_der.data());
  openssl::Pkey key(::d2i_PUBKEY(nullptr, &in, static_cast<long>(_der.size())));
  if (!key) {
    ::ERR_clear_error();
    throw std::invalid_argument("not a P-256 public key (the point is not on the curve)");
  }
  auto state = std::make_shared<State>();
  state->key = std::move(key);
  _state = std::move(state);
}

// Takes the message itself, which is hashed with SHA-256 here, and the signature as raw r then s.
// A wrong length or an unusable pair gives false without reaching OpenSSL's verification.
bool P256PublicKey::verify(std::string_view data, std::string_view signature) const {
  if (signature.size() != P256_SIGNATURE_SIZE) {
    return false;
  }
  auto der = der_signature(signature);
  if (!der) {
    return false;
  }
  openssl::MdContext context(::EVP_MD_CTX_new());
  if (!context || ::EVP_DigestVerifyInit(context.get(), nullptr, ::EVP_sha256(), nullptr, _state->key.get()) != 1) {
    throw openssl::failure("Cannot start an ECDSA verification");
  }
  static const unsigned char empty = 0;
  const auto* message = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
  int result = ::EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(der->data()), der->size(),
                                  message, data.size());
  // 0 is a signature that does not match; below 0 a malformed one, which is no match either.
  ::ERR_clear_error();
  return result == 1;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    // RAND_bytes counts in int, so large requests are filled in pieces: 3,000,000,000 bytes take
    // one chunk of 2,147,483,647 and one of 852,516,353. A count of 0 skips the loop and gives an
    // empty string.
    std::size_t chunk = count - done > INT_MAX ? INT_MAX : count - done;
    if (::RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + done), static_cast<int>(chunk)) != 1) {
      throw openssl::failure("Cannot get random bytes");
    }
    done += chunk;
  }
  return out;
}

}  // namespace plivek::platform
