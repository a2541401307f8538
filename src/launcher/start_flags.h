// The window program's command-line flags. Every other argument is ignored here but still handed
// to a running launcher by the single-instance guard.
#pragma once

#include <string>
#include <vector>

namespace plivek {

struct StartFlags {
  bool minimized = false;  // --minimized, -minimized, /minimized, --silent, -silent, /silent, any case
  bool debug = false;      // --debug, exactly
  bool dev = false;        // --dev, exactly
  // --automation, exactly: a WebDriver client may drive the pages. The program honours it only
  // together with PLIVEK_ALLOW_AUTOMATION=1 in its environment, which only a test sets.
  bool automation = false;
};

// The arguments after the program path.
StartFlags parse_start_flags(const std::vector<std::string>& args);

// Where the pages' development server listens (the page tool's default port).
inline constexpr const char* DEV_SERVER_URL = "http://127.0.0.1:5173";

}  // namespace plivek
