/*
 * Runs the WebView2 side of the host: one browser environment, the windows made from it, and the
 * message loop of the thread that constructed the host. Other threads put jobs in a list and post
 * a message to a hidden window, whose procedure runs them on the GUI thread. The loop ends with
 * WM_QUIT, sent by quit() or when the last live window goes; after that jobs are refused and
 * waiting calls fail. If the browser process ends, the environment is created anew and each window
 * is told to rebuild its view.
 */
#include "host/webview2/webview2_host.h"

#include <shellapi.h>

#include <cstdio>
#include <future>

#include "base/callback_guard.h"
#include "platform/win32/wide.h"

namespace plivek::host {

std::unique_ptr<Host> Host::create(const HostOptions& options) { return webview2::create_host(options, {}); }

namespace webview2 {

namespace {

// Carries no job itself: the jobs wait in `_posted`, and one message may run several.
constexpr UINT RUN_POSTED = WM_APP + 1;
constexpr const wchar_t* MESSAGE_CLASS = L"PlivekHostMessages";

LRESULT CALLBACK message_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == RUN_POSTED) {
    // Null for messages that arrive while the window is being created, before the constructor
    // stores the pointer.
    if (auto* host = reinterpret_cast<WebView2Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
      guard_callback("the host's posted work", [host] { host->run_posted(); });
    }
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void open_with_shell(const std::wstring& url) {
  ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Fills in only the functions the caller left empty, so either one can be replaced on its own.
Engine complete(Engine engine) {
  if (!engine.create_environment) {
    engine.create_environment = [](const std::wstring& folder,
                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) -> HRESULT {
      const Loader* found = loader();
      if (found == nullptr) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
      }
      // No options object: the SDK's options class needs WRL, and the defaults are what we want.
      return found->create_environment(nullptr, folder.c_str(), nullptr, handler);
    };
  }
  if (!engine.open_external) {
    engine.open_external = &open_with_shell;
  }
  return engine;
}

std::string hresult_text(HRESULT result) {
  char code[16];
  // HRESULT is signed, hence the cast: E_FAIL prints as 0x80004005, ten characters and the NUL,
  // which fit the buffer.
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return std::string(code) + " (" + platform::win32::error_text(static_cast<DWORD>(result)) + ")";
}

}  // namespace

std::unique_ptr<Host> create_host(const HostOptions& options, Engine engine) {
  return std::make_unique<WebView2Host>(options, complete(std::move(engine)));
}

WebView2Host::WebView2Host(const HostOptions& options, Engine engine)
    : _options(options),
      _engine(std::move(engine)),
      _gui_thread(std::this_thread::get_id()),
      _gui_thread_id(GetCurrentThreadId()),
      _calls([this](std::function<void()> work) { return post(std::move(work)); }) {
  // The engine's objects live in a single-threaded apartment: this thread's.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // S_FALSE, for a thread where COM already runs, is a success too and needs its own
  // CoUninitialize. RPC_E_CHANGED_MODE is tolerated but must not be balanced, so the destructor
  // goes by this flag.
  _com_initialised = SUCCEEDED(com);
  if (FAILED(com) && com != RPC_E_CHANGED_MODE) {
    throw HostError("cannot start COM on the GUI thread: " + hresult_text(com));
  }
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW messages{};
  messages.cbSize = sizeof messages;
  messages.lpfnWndProc = &message_procedure;
  messages.hInstance = instance;
  messages.lpszClassName = MESSAGE_CLASS;
  RegisterClassExW(&messages);  // fails harmlessly when a second host registers it again
  // A message-only window: it is never shown and gets no broadcasts, only what is sent or posted
  // to it.
  _messages = CreateWindowExW(0, MESSAGE_CLASS, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (_messages == nullptr) {
    throw HostError("cannot create the host's message window: " + platform::win32::error_text(GetLastError()));
  }
  SetWindowLongPtrW(_messages, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  if (!options.icon.empty()) {
    _icon = static_cast<HICON>(
        LoadImageW(nullptr, options.icon.wstring().c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
    if (_icon == nullptr) {
      std::fprintf(stderr, "[host] window icon %s not used\n", options.icon.string().c_str());
    }
  }
  if (!options.data_dir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.data_dir, error);
    if (error) {
      throw HostError("cannot create the web view's data folder " + options.data_dir.string() + ": " + error.message());
    }
  }

  // One environment (one browser process) for every window. Its creation completes through this
  // thread's messages, so they are pumped here until it did.
  HRESULT outcome = E_PENDING;
  bool done = false;
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, &outcome, &done](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        outcome = result;
        if (SUCCEEDED(result) && environment != nullptr) {
          _environment = Com<ICoreWebView2Environment>::share(environment);
        } else if (SUCCEEDED(result)) {
          // A success without an environment is turned into a failure, so that the check after the
          // loop catches it.
          outcome = E_POINTER;
        }
        done = true;
        return S_OK;
      });
  const HRESULT started = _engine.create_environment(options.data_dir.wstring(), created.get());
  // A call that fails at once is taken as final: `done` keeps the loop below from waiting for a
  // completion.
  if (FAILED(started)) {
    outcome = started;
    done = true;
  }
  MSG message;
  // WM_QUIT or an error ends the loop as well; `outcome` is then still E_PENDING, which counts as
  // a failure.
  while (!done && GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (FAILED(outcome)) {
    DestroyWindow(_messages);
    if (means_runtime_missing(outcome)) {
      throw RuntimeMissing("the web-view runtime is not installed: " + hresult_text(outcome));
    }
    throw HostError("cannot start the web-view runtime: " + hresult_text(outcome));
  }
  _bridge = std::make_unique<ThreadPool>(BRIDGE_THREADS, "bridge");
  // One thread, so the handlers of all windows run one after another.
  _events = std::make_unique<ThreadPool>(1, "host-events");
}

// Must run on the GUI thread, because DestroyWindow works only on windows of the calling thread.
WebView2Host::~WebView2Host() {
  {
    // Windows destroyed below must not ask a loop that is not running to quit: the request would
    // stay in this thread's queue and end the next loop at once.
    std::lock_guard lock(_mutex);
    _ended = true;
  }
  // Their jobs reach into the windows; they stop first.
  _events.reset();
  _bridge.reset();
  for (auto& window : _windows) {
    if (window->hwnd() != nullptr) {
      DestroyWindow(window->hwnd());
    }
  }
  _windows.clear();
  // A COM object, so it has to be released before CoUninitialize below.
  _environment.reset();
  if (_messages != nullptr) {
    DestroyWindow(_messages);
  }
  if (_icon != nullptr) {
    DestroyIcon(_icon);
  }
  if (_com_initialised) {
    CoUninitialize();
  }
}

Window& WebView2Host::create_window(const WindowOptions& options, PageApi api) {
  auto window = std::make_unique<WebView2Window>(*this, options, std::move(api));
  // Stays valid when `_windows` grows: the vector moves the owning pointers, not the windows.
  WebView2Window& made = *window;
  {
    std::lock_guard lock(_mutex);
    _windows.push_back(std::move(window));
  }
  call_on_gui([this, &made] {
    made.build();
    std::lock_guard lock(_mutex);
    // Counted only once build() has succeeded; a window that failed to build must not keep the
    // loop alive.
    ++_live;
  });
  return made;
}

void WebView2Host::recover_environment() {
  // One new environment serves all windows, so further calls are ignored until it has arrived or
  // failed. The flag is used without `_mutex`, so calls belong on the GUI thread.
  if (_recovering) {
    return;
  }
  _recovering = true;
  _environment.reset();
  auto created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
        // Cleared before the windows are told, so that a call made while they rebuild starts a new
        // attempt instead of being ignored.
        _recovering = false;
        const bool ok = SUCCEEDED(result) && environment != nullptr;
        if (ok) {
          _environment = Com<ICoreWebView2Environment>::share(environment);
        }
        const std::string why = "cannot start the web-view runtime again: " + hresult_text(ok ? S_OK : result);
        std::vector<WebView2Window*> windows;
        {
          // Only the list is copied under the lock; the views are rebuilt without it, so window
          // code can call back into the host.
          std::lock_guard lock(_mutex);
          for (auto& window : _windows) {
            windows.push_back(window.get());
          }
        }
        for (WebView2Window* window : windows) {
          window->recreate_view(ok, why);
        }
        return S_OK;
      });
  std::fprintf(stderr, "[host] the web-view browser process ended; starting it again\n");
  const HRESULT started = _engine.create_environment(_options.data_dir.wstring(), created.get());
  if (FAILED(started)) {
    // Invoked by hand, so that an immediate failure also clears the flag and reaches every window
    // with its reason.
    created->Invoke(started, nullptr);
  }
}

void WebView2Host::window_gone() {
  bool last = false;
  {
    std::lock_guard lock(_mutex);
    // With two live windows the first to go leaves 1 and the second 0, which ends the loop. quit()
    // is called after the block because it takes the same lock.
    last = --_live == 0;
  }
  if (last) {
    quit();
  }
}

void WebView2Host::run(std::function<void()> on_started) {
  if (!on_gui_thread()) {
    throw HostError("the GUI loop must run on the thread that created the host");
  }
  {
    std::lock_guard lock(_mutex);
    if (_ended) {
      return;
    }
  }
  _running.store(true);
  StartUp started(std::move(on_started));
  // This is the GUI thread, so the starter runs right here; what the new thread asks of the GUI
  // waits in the queue until the loop below fetches it.
  run_on_gui(started.starter());
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  _running.store(false);
  {
    std::lock_guard lock(_mutex);
    // Set before the calls are ended: from here post() refuses jobs, and a call whose job was
    // queued earlier is failed by end().
    _ended = true;
  }
  // Must come before finish(): the start-up thread may itself be waiting for a GUI call, and
  // failing that call lets it end within the five seconds.
  _calls.end();
  started.finish();
}

void WebView2Host::quit() {
  {
    std::lock_guard lock(_mutex);
    if (_ended) {
      return;
    }
  }
  // WM_QUIT goes to the thread, so that it ends the loop wherever it is pumped.
  PostThreadMessageW(_gui_thread_id, WM_QUIT, 0, 0);
}

bool WebView2Host::post(std::function<void()> work) {
  {
    std::lock_guard lock(_mutex);
    if (_ended) {
      return false;
    }
    _posted.push_back(std::move(work));
  }
  PostMessageW(_messages, RUN_POSTED, 0, 0);
  // Means queued, not run: the loop may still end before the job's turn.
  return true;
}

void WebView2Host::run_posted() {
  std::vector<std::function<void()>> jobs;
  {
    std::lock_guard lock(_mutex);
    // Taken out under the lock and run without it, since a job may post another. That one brings
    // its own message; a message that finds the list empty does nothing.
    jobs.swap(_posted);
  }
  for (auto& job : jobs) {
    // Guarded one by one, so that a job that throws does not take the rest of the batch with it.
    guard_callback("a GUI job", [&job] { job(); });
  }
}

void WebView2Host::run_on_gui(std::function<void()> work) {
  // On the GUI thread the work runs at once, ahead of jobs already queued. From other threads it
  // is dropped without notice once the loop has ended.
  if (on_gui_thread()) {
    work();
    return;
  }
  post(std::move(work));
}

void WebView2Host::call_on_gui(const std::function<void()>& work) {
  // Waiting here would block the very loop that has to run the job. Running directly also lets
  // windows be created before run().
  if (on_gui_thread()) {
    work();
    return;
  }
  _calls.call(work);
}

}  // namespace webview2
}  // namespace plivek::host
