// Whether the web-view runtime can be used on this machine, and what start-up tells the user when
// it cannot. The loader DLL is opened at run time from the program's own folder only, so that the
// program starts, and says what is missing, without it.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "host/webview_host.h"

struct ICoreWebView2EnvironmentOptions;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace plivek::host::webview2 {

// Start-up found no runtime (or no loader): the prompt, then exit code 1.
class RuntimeMissing : public HostError {
 public:
  using HostError::HostError;
};

using CreateEnvironmentFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                           ICoreWebView2EnvironmentOptions* options,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersionFunction = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

// The two entry points of WebView2Loader.dll beside the program, loaded once and kept; null when the
// DLL is not there or lacks them.
struct Loader {
  CreateEnvironmentFunction create_environment = nullptr;
  BrowserVersionFunction browser_version = nullptr;
};
const Loader* loader();

// The installed runtime's version: the updater's `pv` entry (machine-wide 32-bit view, machine-wide,
// per user; the first that is not empty and not "0.0.0.0"), confirmed by the loader finding a
// runtime it can start. Nothing when either says no.
std::optional<std::string> webview2_runtime_version();

// Tells the user the runtime is missing and offers its download page (a message box). Tests replace
// the dialog so that nothing waits for a click; an empty function puts the real one back.
using MissingRuntimePrompt = std::function<void(const std::string& app_name)>;
void replace_missing_webview2_prompt(MissingRuntimePrompt prompt);
void missing_webview2_prompt(const std::string& app_name);

// True for the results the loader gives when no runtime is installed: the file-not-found family
// (0x80070002 is what a machine without one answers) and "no runtime" codes.
bool means_runtime_missing(HRESULT result);

}  // namespace plivek::host::webview2
