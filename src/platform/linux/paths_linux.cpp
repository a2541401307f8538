/*
 * Gives the native path style and reads environment variables, preferring an exact name to one
 * that differs in case.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <string_view>

#include "base/text.h"

extern char** environ;

namespace plivek::platform {

PathStyle native_path_style() { return PathStyle::posix; }

std::optional<std::string> get_env_ignoring_case(const std::string& name) {
  if (const char* exact = std::getenv(name.c_str()); exact != nullptr) {
    return std::string(exact);
  }
  // With both Path and PATH set, asking for "path" returns whichever comes first in environ.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string_view::npos && iequals(text.substr(0, equals), name)) {
      return std::string(text.substr(equals + 1));
    }
  }
  return std::nullopt;
}

}  // namespace plivek::platform
