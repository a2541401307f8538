// Which file a page address names inside the folder of built pages, and what type it is served as.
// Engine-neutral: every host implementation serves its page scheme through these two functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plivek::host {

// The regular file that the percent-decoded path of a page address names under `root`, or nothing
// when there is none or the path would leave the folder ("..", a link that points out, a
// backslash or a NUL). `root` must exist.
std::optional<std::filesystem::path> resolve_page_file(const std::filesystem::path& root, std::string_view url_path);

// The MIME type a page file is served with, chosen by its extension (module scripts need a script
// type); application/octet-stream for what is not known.
std::string page_content_type(const std::filesystem::path& file);

// scheme://host[:port] of an address: what a window's own pages share (the whole text when it has no
// "://").
std::string origin_of(const std::string& uri);

}  // namespace plivek::host
