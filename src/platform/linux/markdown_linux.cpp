/*
 * Renders Markdown to HTML through md4c, which delivers its output in pieces that a callback joins
 * into one string.
 */
#include <md4c-html.h>

#include "platform/markdown.h"

namespace plivek::platform {

namespace {

void append(const MD_CHAR* text, MD_SIZE size, void* out) { static_cast<std::string*>(out)->append(text, size); }

}  // namespace

std::optional<std::string> markdown_to_html(std::string_view markdown) {
  std::string html;
  // With MD_FLAG_NOHTML, raw HTML tags in the input come out as escaped text.
  int result = md_html(markdown.data(), static_cast<MD_SIZE>(markdown.size()), append, &html,
                       MD_FLAG_TABLES | MD_FLAG_NOHTML, 0);
  if (result != 0) {
    return std::nullopt;
  }
  return html;
}

}  // namespace plivek::platform
