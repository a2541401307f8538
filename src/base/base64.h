// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek {

std::string base64_encode(std::string_view bytes);
// Nothing when the text is not padded standard Base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace plivek
