/*
 * Turns passwords into salted PBKDF2-HMAC-SHA256 text and checks passwords against such text.
 * Hashing draws a fresh salt, derives a key and stores the iteration count, salt and key together;
 * checking reads those values back, derives again with them and compares the keys. Both directions
 * share one derivation function, and nothing is kept between calls.
 */
#include "password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "base/text.h"

namespace plivek::repo_server {

namespace {

// Used for deriving and for checking the stored length, so changing it makes every existing hash
// fail to verify.
constexpr size_t KEY_BYTES = 32;
constexpr char PREFIX[] = "pbkdf2-sha256";

std::string to_hex(const unsigned char* bytes, size_t size) {
  static const char HEX[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    // High half first: the byte 0xA7 becomes "a7".
    out += HEX[bytes[i] >> 4];
    out += HEX[bytes[i] & 0x0F];
  }
  return out;
}

// Accepts upper and lower case. On false, out may already hold the bytes decoded before the bad
// digit.
bool from_hex(const std::string& text, std::string& out) {
  if (text.size() % 2 != 0) {
    return false;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    int low = digit(text[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

std::string derive(const std::string& password, const std::string& salt, int iterations) {
  unsigned char key[KEY_BYTES];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), sizeof(key), key) != 1) {
    throw std::runtime_error("PBKDF2 failed");
  }
  // The key is raw binary and may contain zero bytes, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(key), sizeof(key));
}

}  // namespace

std::string hash_password(const std::string& password, int iterations) {
  // A new salt each time means that hashing the same password twice gives two different texts.
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof(salt)) != 1) {
    throw std::runtime_error("cannot draw random bytes for the salt");
  }
  std::string salt_text(reinterpret_cast<const char*>(salt), sizeof(salt));
  std::string key = derive(password, salt_text, iterations);
  return std::string(PREFIX) + "$" + std::to_string(iterations) + "$" + to_hex(salt, sizeof(salt)) + "$" +
         to_hex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
}

bool verify_password(const std::string& password, const std::string& hash_text) {
  auto parts = split(hash_text, '$');
  long long iterations = 0;
  std::string salt;
  std::string expected;
  // The conditions run left to right, so the parts are indexed only once there are four of them.
  // The upper limit on iterations bounds the time one check can take and keeps the value within
  // int; the size check guarantees that the comparison below reads KEY_BYTES from both strings.
  if (parts.size() != 4 || parts[0] != PREFIX || !parse_int(parts[1], iterations) || iterations < 1 ||
      iterations > 10000000 || !from_hex(parts[2], salt) || !from_hex(parts[3], expected) ||
      expected.size() != KEY_BYTES) {
    return false;
  }
  std::string actual = derive(password, salt, static_cast<int>(iterations));
  // Takes the same time wherever the keys differ, which an ordinary comparison does not.
  return CRYPTO_memcmp(actual.data(), expected.data(), KEY_BYTES) == 0;
}

}  // namespace plivek::repo_server
