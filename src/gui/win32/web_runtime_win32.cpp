/*
 * Passes the missing-runtime prompt on to the WebView2 host and recognises that host's own error
 * by its type.
 */
#include "gui/web_runtime.h"
#include "host/webview2/webview2_runtime.h"

namespace plivek::gui {

void missing_web_runtime_prompt(const std::string& app_name) { host::webview2::missing_webview2_prompt(app_name); }

bool means_missing_runtime(const host::HostError& error) {
  return dynamic_cast<const host::webview2::RuntimeMissing*>(&error) != nullptr;
}

}  // namespace plivek::gui
