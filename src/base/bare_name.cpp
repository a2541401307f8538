#include "base/bare_name.h"

#include <algorithm>

#include "base/text.h"

namespace plivek {

std::optional<BareName> BareName::from(std::string_view text) {
  if (text.empty() || text == "." || text == ".." || text.find_first_of("\\/") != std::string_view::npos) {
    return std::nullopt;
  }
  if (text.size() >= 2 && text[1] == ':') {
    return std::nullopt;
  }
  // A NUL would cut the name short at the OS ("Basic\0x" becomes "Basic"), and no control
  // character belongs in a file name.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  if (trim(text) != text) {
    return std::nullopt;
  }
  return BareName(std::string(text));
}

BareName BareName::require(std::string_view what, std::string_view text) {
  auto name = from(text);
  if (!name) {
    throw std::runtime_error(std::string(what) + " '" + std::string(text) + "' is not a plain file name");
  }
  return std::move(*name);
}

std::filesystem::path BareName::path() const { return utf8_path(_text); }

}  // namespace plivek
