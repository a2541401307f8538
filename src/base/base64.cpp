/*
 * Converts between raw bytes and padded Base64 text, treating three bytes as one 24-bit number
 * that splits into four 6-bit digits; malformed text decodes to nothing.
 */
#include "base/base64.h"

namespace plivek {

std::string base64_encode(std::string_view bytes) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Plain char may be signed, so without these casts a byte such as 0xFF would sign-extend over
    // the other bits of the group.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // One leftover byte gives two digits and "==", two give three digits and "=": "M" becomes
  // "TQ==".
  size_t left = bytes.size() - i;
  if (left > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) {
      v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += left == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group; an '=' elsewhere reaches value(), yields
    // -1 and fails the whole decode.
    if (last && text[i + 3] == '=') {
      pad = text[i + 2] == '=' ? 2 : 1;
    }
    unsigned v = 0;
    for (size_t k = 0; k < 4; ++k) {
      // Padded places shift in as zeros, so the real digits keep their positions.
      int digit = (k >= 4 - static_cast<size_t>(pad)) ? 0 : value(text[i + k]);
      if (digit < 0) {
        return std::nullopt;
      }
      v = (v << 6) | static_cast<unsigned>(digit);
    }
    out += static_cast<char>((v >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

}  // namespace plivek
