// Whole-file reads for small text files (settings, desktop entries, records).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace plivek {

// The file's bytes, or nothing when it is missing, not a regular file or cannot be read.
std::optional<std::string> read_text_file(const std::filesystem::path& path);

}  // namespace plivek
