/*
 * Forwards the runtime check and the prompt to the platform layer; no host error is put down to a
 * missing runtime.
 */
#include "gui/web_runtime.h"
#include "platform/windowing/process_setup.h"

namespace plivek::gui {

bool web_runtime_present() { return platform::webview_runtime().state != platform::WebViewRuntime::State::missing; }

void missing_web_runtime_prompt(const std::string& app_name) { platform::missing_webview_prompt(app_name); }

bool means_missing_runtime(const host::HostError&) { return false; }

}  // namespace plivek::gui
