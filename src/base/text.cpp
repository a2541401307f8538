/*
 * Helpers on UTF-8 bytes: path conversion, ASCII trimming and case folding, splitting and joining,
 * integer parsing, repair and shortening. They share no state, and the white space and case rules
 * are spelled out here, so the locale has no say in them. Repair walks the bytes once, asks a
 * validator about each non-ASCII sequence and replaces what it rejects.
 */
#include "base/text.h"

#include <algorithm>
#include <charconv>

namespace plivek {

std::filesystem::path utf8_path(std::string_view text) {
  // The char8_t string tells std::filesystem that the bytes are UTF-8; a plain std::string would
  // be read in the native narrow encoding.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) {
    ++begin;
  }
  while (end > begin && is_space(text[end - 1])) {
    --end;
  }
  return std::string(text.substr(begin, end - begin));
}

static char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower_char);
  return out;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) {
      return false;
    }
  }
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_char(x) == lower_char(y); });
}

bool starts_with_icase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, so
// the result is never an empty list.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return std::string(text);
}

bool parse_int(std::string_view text, long long& out) {
  std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  // std::from_chars takes a '-' but no '+', so the plus is dropped here; "+-5" must then be turned
  // away or it would pass as -5.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') {
      return false;
    }
  }
  if (digits.empty()) {
    return false;
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // The whole text must be used up: "12x" gives false, although 12 has by then been stored in out.
  return ec == std::errc() && end == digits.data() + digits.size();
}

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the length of its maximal invalid
// part (at least 1), following the table of well-formed byte sequences in the Unicode standard.
static size_t utf8_sequence(std::string_view bytes, size_t at, size_t& bad) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) {
    return 1;
  }
  size_t length = 0;
  // Range of the second byte, which some lead bytes narrow; later bytes may be anything from 0x80
  // to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) {
      low = 0xA0;  // overlong
    } else if (lead == 0xED) {
      high = 0x9F;  // surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) {
      low = 0x90;  // overlong
    } else if (lead == 0xF4) {
      high = 0x8F;  // beyond U+10FFFF
    }
  } else {
    // A stray continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot begin a sequence, so it
    // is bad by itself.
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size()) {
      bad = i;
      return 0;
    }
    unsigned char next = byte(at + i);
    unsigned char lo = i == 1 ? low : 0x80;
    unsigned char hi = i == 1 ? high : 0xBF;
    if (next < lo || next > hi) {
      // The offending byte is not counted: in E2 82 41 the bad part is 2 long, and 41 is then read
      // afresh as 'A'.
      bad = i;
      return 0;
    }
  }
  return length;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t at = 0;
  while (at < bytes.size()) {
    // Copy runs of ASCII in one go; log text is nearly all ASCII.
    size_t run = at;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) {
      ++run;
    }
    out.append(bytes.data() + at, run - at);
    at = run;
    if (at >= bytes.size()) {
      break;
    }
    size_t bad = 0;
    size_t length = utf8_sequence(bytes, at, bad);
    if (length > 0) {
      out.append(bytes.data() + at, length);
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      at += bad;
    }
  }
  return out;
}

// Cuts where the character after the last wanted one begins: with count 2, "aéb" is cut at byte 3,
// after both bytes of 'é'.
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte but a continuation byte begins a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

}  // namespace plivek
