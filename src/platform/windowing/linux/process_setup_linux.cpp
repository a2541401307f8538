#include <glib.h>

#include "platform/windowing/process_setup.h"

namespace plivek::platform {

void set_dpi_awareness() {}

void set_app_user_model_id(const std::string& app_id) {
  // GTK names the windows' class after the program name it finds when it starts.
  if (!app_id.empty()) {
    g_set_prgname(app_id.c_str());
  }
}

WebViewRuntime webview_runtime() { return {WebViewRuntime::State::built_in, {}}; }

void missing_webview_prompt(const std::string&) {}

}  // namespace plivek::platform
