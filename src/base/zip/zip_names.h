// Entry names of zip archives: their two encodings, and turning a name into a relative path that
// cannot leave the folder it is extracted under.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek {

// Names without the UTF-8 flag are in the DOS code page 437, which is what Windows' own zip
// folders and older tools write.
std::string cp437_to_utf8(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The entry name as a relative path with "/" separators, "\" counting as a separator too, empty and
// "." parts removed. Nothing when the name would leave the destination: a root or drive at its start,
// a ".." part, a part made only of dots and blanks (which Windows trims to ".." or "."), a NUL byte,
// or a part that this OS reads as rooted (a drive inside the name on Windows). An empty result names
// the destination itself.
std::optional<std::string> safe_entry_path(std::string_view name);

// The same path with every such part dropped instead of refused, so that the entry still lands
// inside the destination; a drive prefix is cut from its part ("C:x.txt" gives "x.txt").
std::string sanitized_entry_path(std::string_view name);

}  // namespace plivek
