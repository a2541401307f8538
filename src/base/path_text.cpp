#include "base/path_text.h"

#include <vector>

#include "base/text.h"

namespace plivek {
namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A path split into what anchors it and what follows.
struct ParsedPath {
  // Windows only: "C:" for a drive, or the server and share of a UNC path.
  std::string drive;
  std::string server, share;
  bool rooted = false;
  bool posix = false;
  std::string_view rest;  // after the anchor and its root separator(s)

  bool unc() const { return !server.empty(); }
  bool absolute() const { return rooted && (posix || unc() || !drive.empty()); }
};

size_t skip_separators(std::string_view path, size_t pos, PathStyle style) {
  while (pos < path.size() && is_separator(path[pos], style)) {
    ++pos;
  }
  return pos;
}

size_t find_separator(std::string_view path, size_t pos, PathStyle style) {
  while (pos < path.size() && !is_separator(path[pos], style)) {
    ++pos;
  }
  return pos;
}

// Nothing for a UNC path that lacks its server or share: it names no folder at all.
std::optional<ParsedPath> parse(std::string_view path, PathStyle style) {
  ParsedPath parsed;
  size_t pos = 0;
  if (style == PathStyle::posix) {
    parsed.posix = true;
    parsed.rooted = !path.empty() && path[0] == '/';
  } else if (path.size() >= 2 && is_separator(path[0], style) && is_separator(path[1], style)) {
    size_t server_end = find_separator(path, 2, style);
    size_t share_begin = server_end < path.size() ? server_end + 1 : server_end;
    size_t share_end = find_separator(path, share_begin, style);
    parsed.server = std::string(path.substr(2, server_end - 2));
    parsed.share = std::string(path.substr(share_begin, share_end - share_begin));
    if (parsed.server.empty() || parsed.share.empty()) {
      return std::nullopt;
    }
    parsed.rooted = true;  // a share is the root of its own tree
    pos = share_end;
  } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
    parsed.drive = std::string(path.substr(0, 2));
    pos = 2;
    parsed.rooted = pos < path.size() && is_separator(path[pos], style);
  } else {
    parsed.rooted = !path.empty() && is_separator(path[0], style);
  }
  parsed.rest = path.substr(skip_separators(path, pos, style));
  return parsed;
}

}  // namespace

bool is_absolute_path(std::string_view path, PathStyle style) {
  auto parsed = parse(path, style);
  return parsed && parsed->absolute();
}

std::optional<std::string> resolve_path(std::string_view base, std::string_view path, PathStyle style) {
  auto target = parse(path, style);
  auto folder = parse(base, style);
  if (!target || !folder) {
    return std::nullopt;
  }
  if (target->absolute()) {
    return std::string(path);
  }
  if (!folder->absolute()) {
    return std::nullopt;
  }
  const std::string separator = style == PathStyle::windows ? "\\" : "/";
  if (target->rooted) {
    // Windows "\dir\file": the root of the base's drive or share.
    std::string anchor = folder->unc() ? "\\\\" + folder->server + "\\" + folder->share : folder->drive;
    return anchor + separator + std::string(target->rest);
  }
  if (!target->drive.empty()) {
    // "D:file" is relative to the current folder of drive D, which only the base can supply.
    if (!iequals(target->drive, folder->drive)) {
      return std::nullopt;
    }
    return std::string(base) + separator + std::string(target->rest);
  }
  return std::string(base) + separator + std::string(path);
}

std::optional<std::string> normalise_path(std::string_view path, PathStyle style) {
  auto parsed = parse(path, style);
  if (!parsed || !parsed->absolute()) {
    return std::nullopt;
  }
  std::vector<std::string_view> parts;
  std::string_view rest = parsed->rest;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = find_separator(rest, pos, style);
    std::string_view part = rest.substr(pos, end - pos);
    if (part == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  const char separator = style == PathStyle::windows ? '\\' : '/';
  std::string out;
  if (parsed->unc()) {
    out = "\\\\" + parsed->server + "\\" + parsed->share;
  } else {
    out = parsed->drive;
  }
  out += separator;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

}  // namespace plivek
