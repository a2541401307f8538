// Whole-file reads for small files (settings, desktop entries, records, icons) and the quiet
// is-it-there questions, which answer rather than throw.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plivek {

// The file's bytes, or nothing when it is missing, not a regular file or cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

// Whether anything is at the path (a link counts as what it points to); false when that cannot be told.
bool file_exists(const std::filesystem::path& path);
// Whether a regular file is at the path, following links; false when that cannot be told.
bool regular_file_exists(const std::filesystem::path& path);

}  // namespace plivek
