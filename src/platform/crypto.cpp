// The parts of the crypto service that need no OS call.
#include "platform/crypto.h"

namespace plivek::platform {

void Sha256::update(std::string_view data) { update(data.data(), data.size()); }

std::string Sha256::hex_digest() const { return to_hex(digest()); }

std::string sha256_hex(std::string_view data) {
  Sha256 hash;
  hash.update(data);
  return hash.hex_digest();
}

std::string to_hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    auto value = static_cast<unsigned char>(byte);
    out += DIGITS[value >> 4];
    out += DIGITS[value & 0x0F];
  }
  return out;
}

}  // namespace plivek::platform
