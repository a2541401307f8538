// Small text helpers shared by every layer. Text is UTF-8 std::string throughout.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plivek {

// Paths from and to UTF-8 text, independent of the process code page.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// Trims ASCII white space (blank, tab, CR, LF, VT, FF) at both ends.
std::string trim(std::string_view text);
// ASCII-only case folding; non-ASCII bytes are left alone.
std::string to_lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);
bool starts_with_icase(std::string_view text, std::string_view prefix);
// No byte of `text` is above 0x7F.
bool is_ascii(std::string_view text);

std::vector<std::string> split(std::string_view text, char separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Removes every trailing '/' (server addresses are compared and joined without one).
std::string strip_trailing_slashes(std::string_view text);

// Whole decimal integer with optional sign and surrounding blanks; nothing for anything else.
bool parse_int(std::string_view text, long long& out);

// The first `count` characters (code points) of UTF-8 text; all of it when it is shorter. A
// character is never cut in two.
std::string first_characters(std::string_view text, std::size_t count);

// The bytes as UTF-8 text, each invalid sequence (its maximal invalid part, as Unicode recommends)
// replaced by U+FFFD. Valid text comes back unchanged.
std::string repair_utf8(std::string_view bytes);

}  // namespace plivek
