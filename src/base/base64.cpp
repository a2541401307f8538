#include "base/base64.h"

#include <array>
#include <cstdint>

namespace plivek {

namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t INVALID = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) {
    entry = INVALID;
  }
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto DECODE = make_decode_table();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                          static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2]));
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += ALPHABET[(group >> 6) & 0x3F];
    out += ALPHABET[group & 0x3F];
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    if (last) {
      if (text[i + 3] == '=') {
        padding = text[i + 2] == '=' ? 2 : 1;
      } else if (text[i + 2] == '=') {
        return std::nullopt;  // "x=y" style: padding in the middle of the group
      }
    }
    std::uint32_t group = 0;
    for (int j = 0; j < 4; ++j) {
      std::uint8_t value = 0;
      if (j < 4 - padding) {
        value = DECODE[static_cast<unsigned char>(text[i + static_cast<std::size_t>(j)])];
        if (value == INVALID) {
          return std::nullopt;
        }
      }
      group = group << 6 | value;
    }
    out += static_cast<char>((group >> 16) & 0xFF);
    if (padding == 2) {
      if ((group & 0xFFFF) != 0) {
        return std::nullopt;
      }
      break;
    }
    out += static_cast<char>((group >> 8) & 0xFF);
    if (padding == 1) {
      if ((group & 0xFF) != 0) {
        return std::nullopt;
      }
      break;
    }
    out += static_cast<char>(group & 0xFF);
  }
  return out;
}

}  // namespace plivek
