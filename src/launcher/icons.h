// Tool icons as the pages take them: `data:` URLs built from icon files, and the icon embedded in
// a tool's program file as PNG. Free functions, safe from any thread; none of them throws.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plivek {

struct ImageType {
  std::string_view suffix;  // lower case, with the dot
  std::string_view media_type;
};

// The image files a page can show from a data URL, by suffix compared in lower case.
inline constexpr ImageType MIME[] = {
    {".ico", "image/x-icon"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".jpg", "image/jpeg"},
};

inline constexpr int DEFAULT_ICON_SIZE = 64;

// "data:<media type>;base64,<the file's bytes>"; nothing when the suffix is not in MIME or the
// file cannot be read.
std::optional<std::string> file_data_url(const std::filesystem::path& path);

// PNG bytes of the program's first icon at size x size pixels; nothing when it has none that can
// be read (always nothing for Linux programs).
std::optional<std::string> exe_icon_png(const std::filesystem::path& exe, int size = DEFAULT_ICON_SIZE);

// "data:image/png;base64,..." of exe_icon_png; nothing when that gives nothing.
std::optional<std::string> exe_icon_data_url(const std::filesystem::path& exe, int size = DEFAULT_ICON_SIZE);

}  // namespace plivek
