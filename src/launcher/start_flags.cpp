/*
 * Folds the argument list into one set of flags; order and repetition make no difference, and an
 * argument that matches nothing changes nothing.
 */
#include "launcher/start_flags.h"

#include "base/text.h"

namespace plivek {

StartFlags parse_start_flags(const std::vector<std::string>& args) {
  static const char* const MINIMIZED[] = {"--minimized", "-minimized", "/minimized", "--silent", "-silent", "/silent"};
  StartFlags flags;
  for (const auto& arg : args) {
    // The lower-case copy serves this group only: /SILENT counts, --DEBUG does not.
    std::string lower = to_lower(arg);
    for (const char* flag : MINIMIZED) {
      flags.minimized = flags.minimized || lower == flag;
    }
    flags.debug = flags.debug || arg == "--debug";
    flags.dev = flags.dev || arg == "--dev";
    flags.automation = flags.automation || arg == "--automation";
  }
  return flags;
}

}  // namespace plivek
