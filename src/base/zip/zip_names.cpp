/*
 * Decodes zip entry names and reduces them to relative paths. Both path functions cut the name
 * into parts at either slash, judge each part with the same test and join the accepted ones with
 * "/". They differ in what a bad part does: one gives up on the whole name, the other leaves the
 * part out and goes on.
 */
#include "base/zip/zip_names.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/text.h"

namespace plivek {

namespace {

// Code points of the bytes 0x80 to 0xFF; the lower half is ASCII.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  //
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  //
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  //
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  //
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  //
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  //
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  //
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  //
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// Three bytes are the most it writes, which is enough for the 16-bit table above. For example
// 0x00E9 takes the middle branch and becomes 0xC3 0xA9, while 0x2591 becomes 0xE2 0x96 0x91.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// Tested by hand and not through the path library, so that a leading "C:" is recognised on systems
// without drives too.
bool is_drive_prefix(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

// Parts made only of dots and blanks other than "." itself: "..", and forms such as "..." or ". ."
// that Windows trims to "." or "..".
bool is_dot_part(std::string_view part) {
  // Both are harmless and are dropped later by append_part, so they must not count as unsafe.
  if (part.empty() || part == ".") {
    return false;
  }
  for (char c : part) {
    if (c != '.' && c != ' ') {
      return false;
    }
  }
  return true;
}

bool is_unsafe_part(std::string_view part) {
  return is_dot_part(part) || part.find('\0') != std::string_view::npos || utf8_path(part).has_root_path();
}

// Views into name, which must outlive them. The end of the text counts as a separator, so there is
// at least one part and callers may use front() unchecked: "" gives one empty part, "a//b" gives
// "a", "" and "b".
std::vector<std::string_view> split_parts(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

void append_part(std::string& path, std::string_view part) {
  if (part.empty() || part == ".") {
    return;
  }
  if (!path.empty()) {
    path += '/';
  }
  path += part;
}

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? byte : CP437_HIGH[byte - 0x80]);
  }
  return out;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    std::uint32_t code_point = 0;
    // The smallest code point that needs this length. The bytes 0xC0 0xAF decode to 0x2F, below
    // 0x80, and are refused as an overlong form.
    std::uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
      length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read, or a sequence cut off at the end would be
    // read past the text.
    if (text.size() - i < length) {
      return false;
    }
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      code_point = (code_point << 6) | (next & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> safe_entry_path(std::string_view name) {
  auto parts = split_parts(name);
  // An empty name also has an empty first part, but only that one, so it passes and gives an empty
  // path.
  if (parts.front().empty() && parts.size() > 1) {
    return std::nullopt;  // rooted: "/x" or "\x"
  }
  if (is_drive_prefix(parts.front())) {
    return std::nullopt;
  }
  std::string path;
  for (auto part : parts) {
    if (is_unsafe_part(part)) {
      return std::nullopt;
    }
    append_part(path, part);
  }
  return path;
}

std::string sanitized_entry_path(std::string_view name) {
  auto parts = split_parts(name);
  // Cut before the parts are judged, as the whole part would otherwise be dropped where the OS
  // reads it as rooted.
  if (is_drive_prefix(parts.front())) {
    parts.front().remove_prefix(2);
  }
  std::string path;
  for (auto part : parts) {
    // Only the bad part goes and the one before it stays, so "a/../b" gives "a/b" and different
    // names can end at the same path.
    if (!is_unsafe_part(part)) {
      append_part(path, part);
    }
  }
  return path;
}

}  // namespace plivek
