#include "platform/paths.h"

#include "platform/environment.h"

namespace plivek::platform {

PathStyle native_path_style() { return PathStyle::windows; }

// GetEnvironmentVariableW already ignores case.
std::optional<std::string> get_env_ignoring_case(const std::string& name) { return get_env(name); }

}  // namespace plivek::platform
