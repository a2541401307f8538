/*
 * Maps the path of a page address to a file under the page folder, picks the MIME type by
 * extension and cuts an address down to its origin. The path is checked twice: as text, segment by
 * segment, and again after the file system has resolved its links.
 */
#include "host/page_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <system_error>
#include <utility>

namespace plivek::host {

std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view url_path) {
  if (url_path.find('\0') != std::string_view::npos || url_path.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path relative;
  size_t start = 0;
  // `<=` lets a trailing slash yield one last, empty segment: "a/" gives "a", then "" at start 2,
  // and start 3 ends the loop.
  while (start <= url_path.size()) {
    size_t end = url_path.find('/', start);
    if (end == std::string_view::npos) {
      end = url_path.size();
    }
    std::string_view segment = url_path.substr(start, end - start);
    if (segment == "..") {
      return std::nullopt;
    }
    // Dropping empty segments also removes the leading slash, which would make `relative` absolute
    // and `base / relative` ignore the base. "/./a//b" becomes a/b.
    if (!segment.empty() && segment != ".") {
      relative /= std::filesystem::path(std::string(segment));
    }
    start = end + 1;
  }
  if (relative.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  // Both sides resolved, so a link inside the folder that points elsewhere is caught as well.
  const auto base = std::filesystem::canonical(root, error);
  if (error) {
    return std::nullopt;
  }
  const auto file = std::filesystem::canonical(base / relative, error);
  if (error || !std::filesystem::is_regular_file(file, error)) {
    return std::nullopt;
  }
  // Compared component by component, not as text: with base /srv/pages, the file /srv/pages-old/x
  // differs at the second name and is refused, although its text starts with the base.
  auto [base_end, file_at] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
  if (base_end != base.end()) {
    return std::nullopt;
  }
  return file;
}

std::string page_content_type(const std::filesystem::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> TYPES{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
  }};
  std::string extension = file.extension().string();
  // tolower is undefined for negative values, hence the unsigned char. "A.JS" is looked up as
  // ".js".
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [known, type] : TYPES) {
    if (extension == known) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string origin_of(const std::string& uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string::npos) {
    return uri;
  }
  const auto path_start = uri.find('/', scheme_end + 3);
  return uri.substr(0, path_start == std::string::npos ? uri.size() : path_start);
}

}  // namespace plivek::host
