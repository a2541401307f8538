// Markdown to HTML where a converter is available on this OS (md4c-html on Linux; none yet in the
// Windows build). Free function, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek::platform {

// The HTML of CommonMark text with tables and fenced code blocks. Raw HTML in the text is shown
// as text, not passed through: a README comes from the server and lands inside a page that can
// call the launcher. Nothing when no converter is available or it fails.
std::optional<std::string> markdown_to_html(std::string_view markdown);

}  // namespace plivek::platform
