// Version texts as publishers write them ("1.10", "2.1.0", "1.0 (BETA)") and their ordering.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plivek {

struct VersionToken {
  bool is_number = false;
  // Digits without leading zeros for a number (so values of any length compare exactly), letters otherwise.
  std::string text;
  bool operator==(const VersionToken&) const = default;
};

// Runs of decimal digits become numbers and runs of ASCII letters texts; everything else separates.
std::vector<VersionToken> parse_version(std::string_view text);

// Whether `candidate` is a later version than `current`. Lists that meet a number against a text at
// their first difference cannot be ordered; then any difference in the texts counts as newer.
bool is_newer(std::string_view candidate, std::string_view current);

}  // namespace plivek
