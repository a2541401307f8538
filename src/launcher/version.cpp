/*
 * Turns version texts into token lists and orders two of them. Both texts go through the same
 * tokenizer, then the lists are walked in step until the first pair that differs decides.
 * Separators leave no token, so "1.0" and "1-0" compare as equal.
 */
#include "launcher/version.h"

namespace plivek {

static bool is_digit(char c) { return c >= '0' && c <= '9'; }
static bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<VersionToken> parse_version(std::string_view text) {
  std::vector<VersionToken> tokens;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (is_digit(c)) {
      size_t start = i;
      while (i < text.size() && is_digit(text[i])) {
        ++i;
      }
      std::string_view digits = text.substr(start, i - start);
      // Stops at one digit, so "007" becomes "7" and "000" stays a number as "0".
      while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
      }
      tokens.push_back({true, std::string(digits)});
    } else if (is_letter(c)) {
      size_t start = i;
      while (i < text.size() && is_letter(text[i])) {
        ++i;
      }
      tokens.push_back({false, std::string(text.substr(start, i - start))});
    } else {
      ++i;
    }
  }
  return tokens;
}

// Negative, zero or positive like strcmp; numbers by value, texts by character code.
static int compare_tokens(const VersionToken& a, const VersionToken& b) {
  if (a.is_number) {
    // Without leading zeros the longer number is the larger: "10" beats "9", which a plain text
    // comparison would reverse.
    if (a.text.size() != b.text.size()) {
      return a.text.size() < b.text.size() ? -1 : 1;
    }
  }
  return a.text.compare(b.text) < 0 ? -1 : (a.text == b.text ? 0 : 1);
}

bool is_newer(std::string_view candidate, std::string_view current) {
  auto left = parse_version(candidate);
  auto right = parse_version(current);
  size_t common = left.size() < right.size() ? left.size() : right.size();
  for (size_t i = 0; i < common; ++i) {
    if (left[i].is_number != right[i].is_number) {
      // "1.0" against "1.b" gives true in both directions, so this is no strict ordering to sort
      // by.
      return candidate != current;
    }
    int order = compare_tokens(left[i], right[i]);
    if (order != 0) {
      return order > 0;
    }
  }
  // Equal so far: "1.0.1" is newer than "1.0", while identical lists give false.
  return left.size() > right.size();
}

}  // namespace plivek
