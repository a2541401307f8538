// What start-up does to the process before the web-view host is loaded: DPI awareness, the
// identity the taskbar groups the windows under, and the check for the web-view runtime.
#pragma once

#include <optional>
#include <string>

namespace plivek::platform {

// Per-monitor DPI aware (version 2 where the system has it). A refusal is silent. Linux: GDK
// follows each monitor's scale by itself, so this does nothing.
void set_dpi_awareness();
// Windows: the explicit app user model id. Linux: the program name that becomes the windows'
// class, which is what desktops group windows by. Failures are ignored.
void set_app_user_model_id(const std::string& app_id);

struct WebViewRuntime {
  enum class State {
    installed,  // a separately installed runtime, `version` holds its version
    missing,    // the runtime must be installed before any window can show a page
    built_in,   // the web engine is a library of the program itself (Linux)
  };
  State state = State::missing;
  std::string version;
};
WebViewRuntime webview_runtime();

// Tells the user the runtime is missing and offers its download page. Start-up then ends.
void missing_webview_prompt(const std::string& app_name);

}  // namespace plivek::platform
