// How the running OS reads path texts, and the environment lookup that path expansion uses.
#pragma once

#include <optional>
#include <string>

#include "base/path_text.h"

namespace plivek::platform {

// Windows rules on Windows, POSIX rules elsewhere.
PathStyle native_path_style();

// The variable's value for a `%NAME%` reference in a path: names match without regard to case
// (Windows itself compares them so; on Linux an exact match is preferred when there is one).
std::optional<std::string> get_env_ignoring_case(const std::string& name);

}  // namespace plivek::platform
