/*
 * Compares and folds text without regard to case, using GLib's Unicode folding where it is needed.
 * ASCII text and invalid UTF-8 go through to_lower instead, as GLib's folding requires valid
 * UTF-8.
 */
#include <glib.h>

#include <memory>

#include "base/text.h"
#include "platform/text_case.h"

namespace plivek::platform {

namespace {

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

}  // namespace

std::string fold_case(std::string_view text) {
  if (is_ascii(text) || !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return to_lower(text);
  }
  GText folded(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
  // A fold may leave a letter decomposed that the other text has composed.
  GText composed(folded ? g_utf8_normalize(folded.get(), -1, G_NORMALIZE_DEFAULT_COMPOSE) : nullptr);
  if (!composed) {
    return to_lower(text);
  }
  return std::string(composed.get());
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    return iequals(a, b);
  }
  // Folding can change the length, so whole folded strings are compared: "Straße" and "STRASSE"
  // both become "strasse".
  return fold_case(a) == fold_case(b);
}

}  // namespace plivek::platform
