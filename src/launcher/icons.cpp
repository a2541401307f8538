/*
 * Turns image files and program icons into base64 `data:` URLs. For a file, the suffix alone picks
 * the media type before the content is read, and the bytes are not compared with it. A failed step
 * gives an empty optional, not a partial URL.
 */
#include "launcher/icons.h"

#include <fstream>
#include <iterator>

#include "base/base64.h"
#include "base/file_text.h"
#include "base/text.h"
#include "platform/exe_icon.h"

namespace plivek {

namespace {

std::optional<std::string_view> media_type_of(const std::filesystem::path& path) {
  // Lowering the suffix lets "Logo.PNG" match ".png"; a name without a suffix gives an empty text,
  // which matches no entry.
  std::string suffix = to_lower(path_utf8(path.extension()));
  for (const auto& type : MIME) {
    if (suffix == type.suffix) {
      return type.media_type;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> file_data_url(const std::filesystem::path& path) {
  try {
    auto type = media_type_of(path);
    if (!type) {
      return std::nullopt;
    }
    auto bytes = read_text_file(path);
    if (!bytes) {
      return std::nullopt;
    }
    return "data:" + std::string(*type) + ";base64," + base64_encode(*bytes);
  } catch (const std::exception&) {
    // A path that cannot be spelled or a file too large to hold: the caller tries its next source.
    return std::nullopt;
  }
}

std::optional<std::string> exe_icon_png(const std::filesystem::path& exe, int size) {
  return platform::exe_icon_png(exe, size);
}

std::optional<std::string> exe_icon_data_url(const std::filesystem::path& exe, int size) {
  auto png = exe_icon_png(exe, size);
  if (!png) {
    return std::nullopt;
  }
  try {
    // Base64 makes four characters of three bytes, so building the text can itself run out of
    // memory.
    return "data:image/png;base64," + base64_encode(*png);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace plivek
