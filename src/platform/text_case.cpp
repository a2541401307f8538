/*
 * Tests a prefix by comparing the folded forms of both texts.
 */
#include "platform/text_case.h"

namespace plivek::platform {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return fold_case(text).starts_with(fold_case(prefix));
}

}  // namespace plivek::platform
