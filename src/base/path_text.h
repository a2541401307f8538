// Lexical path rules of the two path families the launcher meets, applied to UTF-8 text without
// touching the disk. Entries from the server carry Windows paths, so both families are needed on
// every OS; platform/paths.h tells which one the running OS uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek {

// windows: `\` and `/` separate, a drive letter or a \\server\share plus a root make a path
// absolute, `\` is written. posix: `/` separates and a leading `/` makes a path absolute.
enum class PathStyle { windows, posix };

bool is_absolute_path(std::string_view path, PathStyle style);

// `path` resolved against the folder `base` as the OS would: an absolute path stays as it is, a
// Windows path rooted without a drive takes the base's drive. Nothing when the result would not be
// absolute (a relative base, a drive-relative path on another drive, a malformed share name).
std::optional<std::string> resolve_path(std::string_view base, std::string_view path, PathStyle style);

// An absolute path with "." and ".." collapsed (".." stops at the root), repeated and trailing
// separators removed and the family's one separator used. Nothing for a path that is not absolute.
std::optional<std::string> normalise_path(std::string_view path, PathStyle style);

}  // namespace plivek
