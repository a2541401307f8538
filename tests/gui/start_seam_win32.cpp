// The window program's test build: start-up as shipped, except that the runtime check says yes, as
// on a machine where the runtime's registration outlived the runtime, so that start-up goes on to
// ask the loader for an environment; and the prompt is a line on standard output, so that nothing
// waits for a click.
#include <cstdio>

#include "gui/web_runtime.h"
#include "host/webview2/webview2_runtime.h"

namespace plivek::gui {

bool web_runtime_present() {
  host::webview2::replace_missing_webview2_prompt([](const std::string& app_name) {
    std::printf("prompt: %s\n", app_name.c_str());
    std::fflush(stdout);
  });
  return true;
}

}  // namespace plivek::gui
