// Standard Base64 (RFC 4648 alphabet with '+' and '/', '=' padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek {

std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nothing when the text is not canonical Base64: a character outside the
// alphabet (blanks and line breaks included), a length that is not a multiple of 4, misplaced
// padding, or padding bits that are not zero. Stored values are compared and re-encoded, so only
// one text may stand for a given byte string.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace plivek
