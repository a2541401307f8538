// Letter case the way the OS ignores it in names: Windows' ordinal comparison that ignores case
// (its file-system upper-case table) on Windows, a Unicode case fold (with canonical composition) on
// Linux. ASCII text takes a fast path with the same result. Text that is not valid UTF-8 has only its
// ASCII letters folded. Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

namespace plivek::platform {

// A key for lookups and ordering: two texts have the same key exactly when they are equal without
// regard to case. ASCII letters come out in lower case on every OS.
std::string fold_case(std::string_view text);

bool equal_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

}  // namespace plivek::platform
