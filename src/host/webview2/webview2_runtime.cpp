/*
 * Tells whether a web view can be started on this machine and shows the prompt when it cannot. The
 * loader DLL is opened on first use and its entry points are kept for the rest of the run. The
 * version check reads the platform's record first and then has the loader confirm it. A
 * replacement for the prompt is shared between threads under a mutex.
 */
#include "host/webview2/webview2_runtime.h"

#include <mutex>
#include <utility>

#include "host/webview2/com.h"
#include "platform/win32/wide.h"
#include "platform/windowing/process_setup.h"

namespace plivek::host::webview2 {

namespace {

std::mutex prompt_mutex;
MissingRuntimePrompt replaced_prompt;

}  // namespace

// Takes ownership: the text is freed here, so the caller must not use the pointer again. Null
// gives an empty string.
std::wstring take_co_string(LPWSTR text) {
  std::wstring copy = text != nullptr ? text : L"";
  CoTaskMemFree(text);
  return copy;
}

const Loader* loader() {
  // The static initialiser runs once even when threads race here, and a failed load is remembered
  // as null and not tried again.
  static const Loader* const loaded = []() -> const Loader* {
    // The program's folder only: a loader found on the search path or in the working folder could
    // be anyone's.
    HMODULE module = LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
    if (module == nullptr) {
      return nullptr;
    }
    auto* entry = new Loader;
    entry->create_environment = reinterpret_cast<CreateEnvironmentFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
    entry->browser_version = reinterpret_cast<BrowserVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
    if (entry->create_environment == nullptr || entry->browser_version == nullptr) {
      delete entry;
      FreeLibrary(module);
      return nullptr;
    }
    return entry;
  }();
  return loaded;
}

bool means_runtime_missing(HRESULT result) {
  return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
         result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED) || result == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
}

std::optional<std::string> webview2_runtime_version() {
  const platform::WebViewRuntime entry = platform::webview_runtime();
  if (entry.state != platform::WebViewRuntime::State::installed) {
    return std::nullopt;
  }
  const Loader* found = loader();
  if (found == nullptr) {
    return std::nullopt;
  }
  LPWSTR version = nullptr;
  const HRESULT result = found->browser_version(nullptr, &version);
  // Needed as proof that the loader found a runtime; the version returned below is the platform
  // entry's.
  const std::wstring text = take_co_string(version);
  if (FAILED(result) || text.empty()) {
    return std::nullopt;
  }
  return entry.version;
}

void replace_missing_webview2_prompt(MissingRuntimePrompt prompt) {
  std::lock_guard lock(prompt_mutex);
  replaced_prompt = std::move(prompt);
}

void missing_webview2_prompt(const std::string& app_name) {
  MissingRuntimePrompt prompt;
  {
    std::lock_guard lock(prompt_mutex);
    // Copied so that the lock is free while the prompt waits for the user.
    prompt = replaced_prompt;
  }
  if (prompt) {
    prompt(app_name);
  } else {
    platform::missing_webview_prompt(app_name);
  }
}

}  // namespace plivek::host::webview2
