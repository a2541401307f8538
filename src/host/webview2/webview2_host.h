// The host on WebView2. Private to src/host/webview2 (and its tests).
//
// Every engine object is created, used and released on the GUI thread, which is a COM
// single-threaded apartment running a Windows message loop. Other threads reach it only through
// `post` (a message to a message-only window, which modal loops such as the folder picker's keep
// dispatching); what they share with the GUI thread is guarded by the lock named beside it.
#pragma once

#include "host/webview2/com.h"
// After the SDK's header: needs its types.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/thread_pool.h"
#include "host/completion.h"
#include "host/gui_loop.h"
#include "host/page_window.h"
#include "host/webview2/webview2_runtime.h"
#include "host/webview_host.h"

namespace plivek::host::webview2 {

// How the host reaches the engine and the desktop; tests replace both.
struct Engine {
  // Starts creating the environment for the user-data folder; the handler gets the outcome on the
  // GUI thread. Default: the loader's CreateCoreWebView2EnvironmentWithOptions, no options object.
  std::function<HRESULT(const std::wstring& user_data_folder,
                        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)>
      create_environment;
  // Hands an http, https or mailto address to the user's default handler. Default: the shell.
  std::function<void(const std::wstring& url)> open_external;
};

// The host with these engine functions. Throws RuntimeMissing when the environment cannot be had
// because no runtime (or no loader) is installed, HostError for other failures.
std::unique_ptr<Host> create_host(const HostOptions& options, Engine engine);

// What the bridge script posts, decoded; exposed for tests.
struct PageMessage {
  enum class Kind { call, drop, invalid } kind = Kind::invalid;
  std::int64_t id = 0;    // call: the page's number for the answer
  std::string name;       // call: the operation
  Json args;              // call: the positional arguments
  std::size_t files = 0;  // drop: items the drag carried
  std::string error;      // invalid: why
};
PageMessage decode_page_message(const std::string& text);

// Whether `url` is one of the window's own pages: the host's page address, or the same origin as
// the window's first address (a development server).
bool own_page(const std::string& url, const std::string& first_url);

class WebView2Host;

class WebView2Window final : public PageWindow {
 public:
  WebView2Window(WebView2Host& host, WindowOptions options, PageApi api);
  ~WebView2Window() override;

  std::uint64_t native_handle() const override { return _hwnd_value.load(); }
  void show() override;
  void hide() override;
  void destroy() override;
  void allow_activation() override { _activation_allowed.store(true); }
  Json evaluate(const std::string& script) override;
  std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) override;

  // GUI thread: creates the native window and starts creating its web view.
  void build();
  // GUI thread: the window procedure's part for this window.
  LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  HWND hwnd() const { return _hwnd; }
  // GUI thread: the environment was created again after its browser process ended (or could not be).
  void recreate_view(bool environment_ok, const std::string& why);

 private:
  bool quiet() const { return !options().takes_focus || (options().hidden && !_activation_allowed.load()); }
  void show_on_gui();
  // GUI thread: runs `work` once the web view exists (at once when it does); `fail` when it never will.
  void when_ready(std::function<void()> work, std::function<void(const std::string&)> fail);
  void create_view();
  void view_lost();
  HRESULT attach(HRESULT result, ICoreWebView2Controller* controller);
  void configure();
  void resize_view();
  void gone();
  void page_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void answer(std::int64_t id, const std::optional<std::string>& result, const std::string& error);
  void raise_drop(std::size_t files, ICoreWebView2WebMessageReceivedEventArgs* args);
  void open_outside(const std::wstring& url);

  WebView2Host& _host;
  const PageApi _api;  // read by bridge threads; never changed after construction

  // GUI thread only.
  HWND _hwnd = nullptr;
  Com<ICoreWebView2Controller> _controller;
  Com<ICoreWebView2> _view;
  bool _view_failed = false;
  std::string _view_error;
  std::vector<std::pair<std::function<void()>, std::function<void(const std::string&)>>> _until_ready;
  bool _maximized = false;

  std::atomic<std::uint64_t> _hwnd_value{0};
  std::atomic<bool> _activation_allowed{false};
};

class WebView2Host final : public Host {
 public:
  WebView2Host(const HostOptions& options, Engine engine);
  ~WebView2Host() override;

  Window& create_window(const WindowOptions& options, PageApi api) override;
  void run(std::function<void()> on_started) override;
  void quit() override;
  void run_on_gui(std::function<void()> work) override;
  bool on_gui_thread() const override { return std::this_thread::get_id() == _gui_thread; }

  // Runs `work` on the GUI thread and waits for it (inline on that thread). Throws HostError when the
  // loop has ended, or with what `work` threw.
  void call_on_gui(const std::function<void()>& work);
  // The calls other threads wait for on the GUI thread.
  GuiCalls& calls() { return _calls; }

  const HostOptions& options() const { return _options; }
  const Engine& engine() const { return _engine; }
  ICoreWebView2Environment* environment() const { return _environment.get(); }
  ThreadPool& bridge() { return *_bridge; }
  ThreadPool& events() { return *_events; }
  HICON icon() const { return _icon; }
  // GUI thread: a window is gone; the last one ends the loop.
  void window_gone();
  // GUI thread: jobs queued by other threads.
  void run_posted();
  // GUI thread: the browser process ended; creates the environment again (once for all windows
  // that report it) and then a new view in every window.
  void recover_environment();

 private:
  bool post(std::function<void()> work);

  const HostOptions _options;
  const Engine _engine;
  const std::thread::id _gui_thread;
  const DWORD _gui_thread_id;
  bool _com_initialised = false;
  HWND _messages = nullptr;  // message-only window that runs posted jobs
  HICON _icon = nullptr;
  Com<ICoreWebView2Environment> _environment;
  std::atomic<bool> _running{false};
  bool _recovering = false;  // GUI thread only
  GuiCalls _calls;

  std::mutex _mutex;  // guards the members below
  std::vector<std::function<void()>> _posted;
  std::vector<std::unique_ptr<WebView2Window>> _windows;
  int _live = 0;
  bool _ended = false;  // no more posted jobs

  // Declared last so that they stop, and their jobs end, before the windows they call go.
  std::unique_ptr<ThreadPool> _events;
  std::unique_ptr<ThreadPool> _bridge;
};

}  // namespace plivek::host::webview2
