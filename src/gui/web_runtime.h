// What start-up asks of the web-view engine before any window exists, which differs per system:
// Windows needs a separately installed runtime (and its loader beside the program), Linux links its
// engine. One implementation per system is compiled (gui/linux, gui/win32).
#pragma once

#include <string>

#include "host/webview_host.h"

namespace plivek::gui {

// Whether the web-view runtime is there to show the windows. Called before the host is loaded.
bool web_runtime_present();

// Tells the user the runtime is missing and offers its download page; start-up then ends with 1.
void missing_web_runtime_prompt(const std::string& app_name);

// Whether the host could not start because the runtime is missing after all (registered, but
// gone or unusable when the host asked it for its environment).
bool means_missing_runtime(const host::HostError& error);

}  // namespace plivek::gui
