#include "platform/markdown.h"

namespace plivek::platform {

// No Markdown library is available to the cross build; callers show the text preformatted.
std::optional<std::string> markdown_to_html(std::string_view) { return std::nullopt; }

}  // namespace plivek::platform
