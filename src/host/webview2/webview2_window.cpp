/*
 * Runs one native window with a web view inside it and carries calls, drops and answers between
 * the page and the program. The window is built first and its view arrives later through attach;
 * work that needs the view waits in `_until_ready` until attach runs or fails it, or gone fails
 * it. Page calls run on the bridge pool and their results come back through run_on_gui. Public
 * methods called from other threads go through the host to the GUI thread. When the browser
 * process ends, view_lost drops the view, and recreate_view goes through create_view and attach
 * again.
 */
#include <shobjidl.h>

#include <cstdio>
#include <cstdlib>

#include "base/callback_guard.h"
#include "host/page_files.h"
#include "host/webview2/webview2_host.h"
#include "platform/win32/wide.h"

namespace plivek::host::webview2 {

namespace {

using platform::win32::narrow;
using platform::win32::widen;

constexpr const wchar_t* WINDOW_CLASS = L"PlivekWebViewWindow";
// The virtual host of PAGE_SCHEME_URL.
constexpr const wchar_t* PAGE_HOST = L"app.plivek";

// Defines the page's call function, posts drops with their files, and keeps the browser from
// opening dropped files. Calls go out as JSON text [ "call", id, name, args ]; answers come back as
// [ id, ok, text ] where text is the result's JSON (key order kept) or the error.
constexpr const char* BRIDGE_SCRIPT = R"js((function () {
  'use strict';
  var channel = window.chrome && window.chrome.webview;
  if (!channel) return;
  var waiting = new Map();
  var next = 1;
  channel.addEventListener('message', function (e) {
    var m = e.data;
    if (!Array.isArray(m) || m.length !== 3 || !waiting.has(m[0])) return;
    var p = waiting.get(m[0]);
    waiting.delete(m[0]);
    if (m[1]) {
      try { p.resolve(JSON.parse(m[2])); } catch (err) { p.reject(err); }
    } else {
      p.reject(new Error(String(m[2])));
    }
  });
  function asError(e) { return e instanceof Error ? e : new Error(String(e)); }
  function call(name, args) {
    var message, id;
    try {
      if (args === undefined) args = [];
      if (!Array.isArray(args)) throw new TypeError('plivek_call: the arguments of ' + name + ' must be an array');
      id = next++;
      message = JSON.stringify(['call', id, String(name), args]);
    } catch (e) {
      return Promise.reject(asError(e));
    }
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      channel.postMessage(message);
    });
  }
  Object.defineProperty(window, 'plivek_call', { value: call, writable: false, configurable: false });
  window.addEventListener('dragover', function (e) { e.preventDefault(); });
  // On the window, so that the page's own drop handlers (bubbling up to here) ran first.
  window.addEventListener('drop', function (e) {
    e.preventDefault();
    var t = e.dataTransfer;
    if (!t) return;
    var files = t.files ? Array.prototype.slice.call(t.files) : [];
    var count = t.items ? t.items.length : files.length;
    if (files.length && channel.postMessageWithAdditionalObjects) {
      channel.postMessageWithAdditionalObjects(JSON.stringify(['drop', count]), files);
    } else {
      channel.postMessage(JSON.stringify(['drop', count]));
    }
  });
})();)js";

// Leaves `colour` untouched when it returns false. "#3366CC" is read as 0x3366CC; shifting by 16,
// 8 and 0 and cutting to a byte gives 0x33, 0x66 and 0xCC, with alpha 255 in front.
bool parse_colour(const std::optional<std::string>& text, COREWEBVIEW2_COLOR& colour) {
  if (!text || text->size() != 7 || (*text)[0] != '#') {
    return false;
  }
  char* end = nullptr;
  const unsigned long value = std::strtoul(text->c_str() + 1, &end, 16);
  // strtoul stops at the first character that is not a hex digit: for "#12G456" it ends after
  // "12", short of the seventh character, and the text is refused.
  if (end != text->c_str() + 7) {
    return false;
  }
  colour =
      COREWEBVIEW2_COLOR{255, static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  return true;
}

std::string scheme_of(const std::wstring& url) {
  const auto colon = url.find(L':');
  if (colon == std::wstring::npos) {
    return {};
  }
  std::string scheme = narrow(url.substr(0, colon));
  for (char& c : scheme) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // build() passes the window object as the creation parameter; storing it here lets later
  // messages find it. Messages that come before this one, or after WM_DESTROY has cleared the
  // pointer, go to DefWindowProcW.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  if (auto* window = reinterpret_cast<WebView2Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    // An exception must not unwind into the system code that calls this procedure, so the call
    // goes through the guard.
    return guard_callback("the web-view window's procedure", LRESULT{0},
                          [&] { return window->handle(hwnd, message, wparam, lparam); });
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// 96 dpi is scale one: 800 logical pixels at 144 dpi become 800 * 144 / 96 = 1200. MulDiv rounds
// to the nearest whole number and keeps the product in 64 bits.
int scaled(int logical, UINT dpi) { return MulDiv(logical, static_cast<int>(dpi), 96); }

}  // namespace

// Text that does not parse, or has another shape, comes back as kind invalid with the reason in
// `error`, so the caller can log it and carry on. For example, ["call", 7, "save", [1]] gives kind
// call, id 7, name "save" and args [1].
PageMessage decode_page_message(const std::string& text) {
  PageMessage message;
  Json value;
  try {
    value = parse_json(text);
  } catch (const std::exception& e) {
    message.error = std::string("malformed message: ") + e.what();
    return message;
  }
  if (value.is_array() && value.size() == 4 && value[0] == "call" && value[1].is_number_integer() &&
      value[2].is_string() && value[3].is_array()) {
    message.kind = PageMessage::Kind::call;
    message.id = value[1].get<std::int64_t>();
    message.name = value[2].get<std::string>();
    message.args = std::move(value[3]);
    return message;
  }
  // The count must be unsigned, so ["drop", -1] falls through to the malformed case.
  if (value.is_array() && value.size() == 2 && value[0] == "drop" && value[1].is_number_unsigned()) {
    message.kind = PageMessage::Kind::drop;
    message.files = value[1].get<std::size_t>();
    return message;
  }
  message.error = "malformed message: expected [\"call\", id, name, [arguments...]] or [\"drop\", count]";
  return message;
}

bool own_page(const std::string& url, const std::string& first_url) {
  if (url.rfind(PAGE_SCHEME_URL, 0) == 0) {
    return true;
  }
  const std::string origin = origin_of(first_url);
  // The origin must be a real one with "://", and the address must go on with a slash right after
  // it, so the bare origin without a slash is not accepted. When the first address is itself a
  // host page, this comparison is switched off and the prefix test above decides alone.
  return origin + "/" != PAGE_SCHEME_URL && origin.find("://") != std::string::npos && origin_of(url) == origin &&
         url.size() > origin.size() && url[origin.size()] == '/';
}

// Stores the options and operations and gives the base class the host's event pool. No native
// window exists until build() runs on the GUI thread.
WebView2Window::WebView2Window(WebView2Host& host, WindowOptions options, PageApi api)
    : PageWindow(std::move(options), host.events()), _host(host), _api(std::move(api)) {}

WebView2Window::~WebView2Window() = default;

void WebView2Window::build() {
  const auto& o = options();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = &window_procedure;
  type.hInstance = instance;
  type.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  type.lpszClassName = WINDOW_CLASS;
  RegisterClassExW(&type);  // already registered by the first window: harmless

  DWORD style = 0;
  DWORD ex_style = 0;
  // A framed normal window gets the full overlapped style, less the sizing border and maximise box
  // when it may not be resized.
  if (o.kind == WindowKind::normal && !o.frameless) {
    style = WS_OVERLAPPEDWINDOW;
    if (!o.resizable) {
      style &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    }
  } else {
    // WS_POPUP has no caption. A frameless normal window still gets the minimise box and system
    // menu, plus the sizing styles when it is resizable; the other kinds get none of these.
    style = WS_POPUP | (o.kind == WindowKind::normal ? WS_MINIMIZEBOX | WS_SYSMENU : 0) |
            (o.resizable && o.kind == WindowKind::normal ? WS_THICKFRAME | WS_MAXIMIZEBOX : 0);
  }
  // WS_EX_TOOLWINDOW keeps these windows out of the taskbar and the Alt+Tab list.
  if (o.kind != WindowKind::normal) {
    ex_style |= WS_EX_TOOLWINDOW | WS_EX_TOPMOST;
  }
  // WS_EX_NOACTIVATE keeps a click from bringing the window to the foreground.
  if (o.kind == WindowKind::popup || !o.takes_focus) {
    ex_style |= WS_EX_NOACTIVATE;
  }
  if (o.on_top) {
    ex_style |= WS_EX_TOPMOST;
  }
  const std::wstring title = widen(o.title);
  // The size is passed unscaled, since the DPI can be asked for only once the window exists;
  // SetWindowPos below corrects it. The last argument is what window_procedure stores at
  // WM_NCCREATE.
  _hwnd = CreateWindowExW(ex_style, WINDOW_CLASS, title.c_str(), style, o.x ? *o.x : CW_USEDEFAULT,
                          o.y ? *o.y : CW_USEDEFAULT, o.width, o.height, nullptr, nullptr, instance, this);
  if (_hwnd == nullptr) {
    throw HostError("cannot create the window " + o.title + ": " + platform::win32::error_text(GetLastError()));
  }
  // The atomic copy lets other threads read the handle without touching `_hwnd`, which belongs to
  // the GUI thread. gone() sets it back to 0.
  _hwnd_value.store(reinterpret_cast<std::uint64_t>(_hwnd));
  // Sizes and positions are logical pixels; the window's monitor decides the scale.
  const UINT dpi = GetDpiForWindow(_hwnd) != 0 ? GetDpiForWindow(_hwnd) : 96;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  // Moving takes both coordinates. With one missing, the position from creation stays and just the
  // size is scaled: 800 by 600 at 144 dpi becomes 1200 by 900.
  if (!o.x || !o.y) {
    flags |= SWP_NOMOVE;
  }
  SetWindowPos(_hwnd, nullptr, o.x ? scaled(*o.x, dpi) : 0, o.y ? scaled(*o.y, dpi) : 0, scaled(o.width, dpi),
               scaled(o.height, dpi), flags);
  if (_host.icon() != nullptr) {
    SendMessageW(_hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(_host.icon()));
    SendMessageW(_hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(_host.icon()));
  }

  // This starts the creation. Unless it fails at once, attach runs later from the message loop, so
  // the window can be on screen before it has a view.
  create_view();
  // Quiet windows appear unactivated, and one created hidden stays hidden until shown.
  if (!o.hidden) {
    show_on_gui();
  }
}

// Requests a controller for `_hwnd`, through the options interface when the environment has it and
// through the plain call otherwise. Both ways report to attach. The callback holds a bare `this`,
// so the window object must outlive a pending creation even when the native window is already
// gone.
void WebView2Window::create_view() {
  auto created = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT result, ICoreWebView2Controller* controller) { return attach(result, controller); });
  // Stays E_FAIL when there is no environment to ask, so that this case ends like a refused start.
  HRESULT started = E_FAIL;
  ICoreWebView2Environment* environment = _host.environment();
  auto with_options =
      Com<ICoreWebView2Environment>::share(environment).as<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
  Com<ICoreWebView2ControllerOptions> controller_options;
  if (with_options && SUCCEEDED(with_options->CreateCoreWebView2ControllerOptions(controller_options.put())) &&
      controller_options) {
    // Private mode: no cookies or site storage survive the run.
    controller_options->put_IsInPrivateModeEnabled(_host.options().private_mode ? TRUE : FALSE);
    started = with_options->CreateCoreWebView2ControllerWithOptions(_hwnd, controller_options.get(), created.get());
  } else if (environment != nullptr) {
    started = environment->CreateCoreWebView2Controller(_hwnd, created.get());
  }
  if (FAILED(started)) {
    // The completion handler does not run for a start that was refused. Without this call the work
    // in `_until_ready` would keep waiting.
    attach(started, nullptr);
  }
}

// The view must be dropped before recover_environment is called, because recreate_view passes over
// a window that still has one. Clearing `_view` also makes when_ready queue new work again.
void WebView2Window::view_lost() {
  // Work for the page waits for the new view, as it did for the first one.
  if (_controller) {
    _controller->Close();
  }
  _view.reset();
  _controller.reset();
  page_lost();
  _host.recover_environment();
}

void WebView2Window::recreate_view(bool environment_ok, const std::string& why) {
  // Lets the host call this for all its windows: those destroyed, not yet built or already holding
  // a view are left as they are.
  if (destroyed() || _hwnd == nullptr || _view) {
    return;
  }
  if (!environment_ok) {
    // Marks the view as failed and fails the waiting work. That work gets attach's message; `why`
    // goes to stderr.
    attach(E_FAIL, nullptr);
    std::fprintf(stderr, "[host] %s\n", why.c_str());
    return;
  }
  create_view();
}

// Ends an attempt to create a view, whether it worked or not. It returns S_OK for failures too,
// because they are fully dealt with here: recorded in `_view_error`, printed, and passed to the
// waiting work.
HRESULT WebView2Window::attach(HRESULT result, ICoreWebView2Controller* controller) {
  // The window can be destroyed while the engine is still creating the view. The late controller
  // is then closed, as no window will hold it.
  if (destroyed()) {
    if (controller != nullptr) {
      controller->Close();
    }
    return S_OK;
  }
  if (FAILED(result) || controller == nullptr) {
    _view_failed = true;
    char code[16];
    // A success code that came without a controller is reported as E_POINTER, so the message shows
    // 0x80004003 and not a success. The ten characters and the terminator fit in the 16 bytes.
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(FAILED(result) ? result : E_POINTER));
    _view_error = "the web view of " + options().title + " could not be created: " + code;
    std::fprintf(stderr, "[host] %s\n", _view_error.c_str());
    // The list is moved out before the callbacks run, so that one which calls when_ready again
    // cannot change the vector being walked. `_view_failed` is already set, so such a call fails
    // at once and is not queued.
    auto waiting = std::move(_until_ready);
    _until_ready.clear();
    for (auto& [work, fail] : waiting) {
      fail(_view_error);
    }
    return S_OK;
  }
  _controller = Com<ICoreWebView2Controller>::share(controller);
  // Cleared so that, should this view be lost later, when_ready queues work for the next one and
  // does not fail it with the old error.
  _view_failed = false;
  _controller->get_CoreWebView2(_view.put());
  if (!_view) {
    // The null controller takes the failure branch above, so this recursion goes one level deep.
    return attach(E_NOINTERFACE, nullptr);
  }
  // The folder mapping, bridge script and event handlers are set up before Navigate, so that the
  // first document already has them.
  configure();
  resize_view();
  const std::wstring url = widen(options().url);
  _view->Navigate(url.c_str());
  auto waiting = std::move(_until_ready);
  _until_ready.clear();
  // This work runs as soon as the view exists, without waiting for the page to load, so a script
  // started here can meet a document that is still loading.
  for (auto& [work, fail] : waiting) {
    work();
  }
  return S_OK;
}

// Prepares a new view before its first navigation. Settings, mapping, script and handlers belong
// to the view, so all of this runs again for each replacement. Features from newer interfaces are
// queried for and skipped when the runtime does not offer them.
void WebView2Window::configure() {
  const bool debug = _host.options().debug;
  Com<ICoreWebView2Settings> settings;
  if (SUCCEEDED(_view->get_Settings(settings.put())) && settings) {
    settings->put_AreDefaultContextMenusEnabled(debug ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(debug ? TRUE : FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    if (auto keys = settings.as<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      // Reload, find, print and the like belong to a browser, not to these pages.
      keys->put_AreBrowserAcceleratorKeysEnabled(debug ? TRUE : FALSE);
    }
  }
  COREWEBVIEW2_COLOR colour{255, 255, 255, 255};
  // Transparent wins over a background colour, because `||` then skips the parse. With neither a
  // transparent window nor a readable colour, nothing is set and the engine's own default stays.
  const bool coloured = options().transparent || parse_colour(options().background, colour);
  if (options().transparent) {
    colour = COREWEBVIEW2_COLOR{0, 0, 0, 0};
  }
  if (coloured) {
    if (auto painted = _controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      painted->put_DefaultBackgroundColor(colour);
    }
  }
  if (auto mapped = _view.as<ICoreWebView2_3>(IID_ICoreWebView2_3)) {
    std::error_code error;
    // A relative folder is resolved against the process's current folder before the engine sees
    // it. The overload with an error code reports failure without throwing.
    const auto root = std::filesystem::absolute(_host.options().pages_dir, error);
    // Deny: only documents of the mapped host itself may load its files.
    mapped->SetVirtualHostNameToFolderMapping(PAGE_HOST, root.wstring().c_str(),
                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
  }
  // Registered with the view, so the script runs in each new document before the page's own
  // scripts and `plivek_call` is there when they start. No completion handler is passed, as the
  // script's id is not needed to remove it later.
  const std::wstring bridge = widen(BRIDGE_SCRIPT);
  _view->AddScriptToExecuteOnDocumentCreated(bridge.c_str(), nullptr);

  // One token is reused and overwritten by each registration, because no handler is removed on its
  // own; they last as long as the view.
  EventRegistrationToken token{};
  _view->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                    IID_ICoreWebView2WebMessageReceivedEventHandler,
                                    [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                      page_message(args);
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
  // Cancelling here happens before anything is loaded, so the current page stays in place when a
  // link leads elsewhere.
  _view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                    IID_ICoreWebView2NavigationStartingEventHandler,
                                    [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                      LPWSTR raw = nullptr;
                                      args->get_Uri(&raw);
                                      const std::wstring uri = take_co_string(raw);
                                      if (own_page(narrow(uri), options().url) || uri == L"about:blank") {
                                        return S_OK;
                                      }
                                      args->put_Cancel(TRUE);
                                      BOOL by_user = FALSE;
                                      args->get_IsUserInitiated(&by_user);
                                      // Only what the user clicked goes to the browser; a page's script cannot open
                                      // programs.
                                      if (by_user) {
                                        open_outside(uri);
                                      }
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
  _view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                    IID_ICoreWebView2NewWindowRequestedEventHandler,
                                    [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                      // Handled without supplying a view, so the engine opens no
                                      // window of its own, whatever the address.
                                      args->put_Handled(TRUE);
                                      LPWSTR raw = nullptr;
                                      args->get_Uri(&raw);
                                      const std::wstring uri = take_co_string(raw);
                                      BOOL by_user = FALSE;
                                      args->get_IsUserInitiated(&by_user);
                                      // Our own pages exist only inside the host: no second window.
                                      if (by_user && !own_page(narrow(uri), options().url)) {
                                        open_outside(uri);
                                      }
                                      return S_OK;
                                    })
                                    .get(),
                                &token);
  _view->add_NavigationCompleted(handler<ICoreWebView2NavigationCompletedEventHandler>(
                                     IID_ICoreWebView2NavigationCompletedEventHandler,
                                     [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
                                       BOOL ok = FALSE;
                                       args->get_IsSuccess(&ok);
                                       // A failed load must not count as a loaded page, so the
                                       // base class is not told.
                                       if (!ok) {
                                         return S_OK;
                                       }
                                       page_loaded();
                                       return S_OK;
                                     })
                                     .get(),
                                 &token);
  _view->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                               IID_ICoreWebView2ProcessFailedEventHandler,
                               [this](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) {
                                 // A late event of a view already replaced changes nothing.
                                 if (!_view || sender != _view.get()) {
                                   return S_OK;
                                 }
                                 COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                 args->get_ProcessFailedKind(&kind);
                                 std::fprintf(stderr, "[host] the web process of %s failed (kind %d)\n",
                                              options().title.c_str(), static_cast<int>(kind));
                                 if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                                   // Every view of the environment died with it: a new environment,
                                   // and a new view with the page, for each window.
                                   view_lost();
                                 } else {
                                   // A page's process that died or hung comes back by loading again.
                                   _view->Reload();
                                 }
                                 return S_OK;
                               })
                               .get(),
                           &token);
}

// Passes on http, https and mailto addresses and prints a line for the rest. Another scheme, such
// as "file", could make the shell start a program.
void WebView2Window::open_outside(const std::wstring& url) {
  const std::string scheme = scheme_of(url);
  if (scheme != "http" && scheme != "https" && scheme != "mailto") {
    std::fprintf(stderr, "[host] link not opened (scheme \"%s\" is not handed out): %s\n", scheme.c_str(),
                 narrow(url).c_str());
    return;
  }
  _host.engine().open_external(url);
}

// Fits the view to the client area, which is already in physical pixels and needs no scaling.
// WM_SIZE can come while there is no controller, during creation or after a loss; attach calls
// this again once there is one.
void WebView2Window::resize_view() {
  if (_controller && _hwnd != nullptr) {
    RECT area{};
    GetClientRect(_hwnd, &area);
    _controller->put_Bounds(area);
  }
}

// Runs on the GUI thread and does not wait for operations: a drop is raised, a malformed message
// is logged, and a call is queued on the bridge pool and answered later through answer().
void WebView2Window::page_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw_source = nullptr;
  args->get_Source(&raw_source);
  // Only the window's own pages may call its operations.
  const std::string source = narrow(take_co_string(raw_source));
  if (!own_page(source, options().url)) {
    std::fprintf(stderr, "[host] message from %s ignored: not a page of %s\n", source.c_str(), options().title.c_str());
    return;
  }
  LPWSTR raw = nullptr;
  // Fails when the page posted something other than a string. The bridge script posts JSON text,
  // so such a message did not come from its calls.
  if (FAILED(args->TryGetWebMessageAsString(&raw))) {
    CoTaskMemFree(raw);
    return;
  }
  PageMessage message = decode_page_message(narrow(take_co_string(raw)));
  if (message.kind == PageMessage::Kind::drop) {
    raise_drop(message.files, args);
    return;
  }
  if (message.kind == PageMessage::Kind::invalid) {
    std::fprintf(stderr, "[host] %s\n", message.error.c_str());
    return;
  }
  auto operation = _api.find(message.name);
  if (operation == _api.end()) {
    // Answered, not just logged, so that the page's promise is rejected and does not stay pending.
    answer(message.id, std::nullopt, "unknown operation: " + message.name);
    return;
  }
  // The job keeps this reference and a bare `this`. Both hold because `_api` does not change after
  // construction and the host's pools are declared to go before its windows.
  const Operation& run = operation->second;
  _host.bridge().submit([this, &run, id = message.id, name = message.name, args = std::move(message.args)] {
    std::optional<std::string> result;
    std::string error;
    try {
      // `result` stays empty when the operation throws, and that alone marks the failure. An
      // exception with an empty message is therefore still reported as an error.
      result = dump_json(run(args), -1);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = name + " failed";
    }
    _host.run_on_gui([this, id, result = std::move(result), error = std::move(error)] { answer(id, result, error); });
    return true;
  });
}

// Result 5 for id 7 goes out as [7, true, "5"]: the value is JSON text inside the JSON array, and
// the bridge script parses it once more.
void WebView2Window::answer(std::int64_t id, const std::optional<std::string>& result, const std::string& error) {
  // An operation can outlast the window or its view, and then there is nothing to post to.
  if (!_view || destroyed()) {
    return;
  }
  const Json reply = Json::array({id, result.has_value(), result ? *result : error});
  const std::wstring text = widen(dump_json(reply, -1));
  // Posted as JSON and not as a string, so the script's `e.data` is already an array, as its
  // Array.isArray check expects.
  _view->PostWebMessageAsJson(text.c_str());
}

// The page sends a count, while the paths come from the file objects that travel beside the
// message. When the runtime lacks the interface for those objects, the drop is still raised, with
// its count and no paths.
void WebView2Window::raise_drop(std::size_t files, ICoreWebView2WebMessageReceivedEventArgs* args) {
  Drop drop;
  drop.files = files;
  auto with_objects =
      Com<ICoreWebView2WebMessageReceivedEventArgs>::share(args).as<ICoreWebView2WebMessageReceivedEventArgs2>(
          IID_ICoreWebView2WebMessageReceivedEventArgs2);
  Com<ICoreWebView2ObjectCollectionView> objects;
  if (with_objects && SUCCEEDED(with_objects->get_AdditionalObjects(objects.put())) && objects) {
    UINT32 count = 0;
    objects->get_Count(&count);
    for (UINT32 i = 0; i < count; ++i) {
      Com<IUnknown> item;
      if (FAILED(objects->GetValueAtIndex(i, item.put())) || !item) {
        continue;
      }
      // Only local files carry a path; other dragged items are counted, not listed.
      if (auto file = item.as<ICoreWebView2File>(IID_ICoreWebView2File)) {
        LPWSTR path = nullptr;
        if (SUCCEEDED(file->get_Path(&path)) && path != nullptr) {
          drop.paths.emplace_back(take_co_string(path));
        } else {
          CoTaskMemFree(path);
        }
      }
    }
  }
  // The count comes from the page and may be lower than the paths found. Three items with two
  // paths stay 3, while a count of 0 with two paths becomes 2.
  drop.files = std::max(drop.files, drop.paths.size());
  files_dropped(std::move(drop));
}

// The view is tested first, so an existing one is used at once. After a loss `_view_failed` is
// false, and both callbacks are kept until attach or gone settles them.
void WebView2Window::when_ready(std::function<void()> work, std::function<void(const std::string&)> fail) {
  if (_view) {
    work();
  } else if (_view_failed || destroyed()) {
    fail(_view_failed ? _view_error : gone_text());
  } else {
    _until_ready.emplace_back(std::move(work), std::move(fail));
  }
}

void WebView2Window::show_on_gui() {
  if (_hwnd == nullptr || destroyed()) {
    return;
  }
  // SW_SHOWNOACTIVATE leaves the user's foreground window alone. A window created hidden stays
  // quiet until allow_activation is called, even if show() runs earlier.
  if (quiet()) {
    ShowWindow(_hwnd, SW_SHOWNOACTIVATE);
  } else {
    ShowWindow(_hwnd, SW_SHOW);
    SetForegroundWindow(_hwnd);
  }
}

void WebView2Window::show() {
  _host.call_on_gui([this] { show_on_gui(); });
}

void WebView2Window::hide() {
  _host.call_on_gui([this] {
    if (_hwnd != nullptr && !destroyed()) {
      ShowWindow(_hwnd, SW_HIDE);
    }
  });
}

void WebView2Window::destroy() {
  // Returning early avoids a call to the GUI thread, which throws once the loop has ended. The
  // test inside the job is still needed, because the window can go while the job waits its turn.
  if (destroyed()) {
    return;
  }
  _host.call_on_gui([this] {
    if (_hwnd != nullptr && !destroyed()) {
      // Sends WM_DESTROY before it returns, so gone() has run by then. Unlike WM_CLOSE, this way
      // does not ask may_close.
      DestroyWindow(_hwnd);
    }
  });
}

// Blocks the calling thread until the script has answered. `script` must be an expression, since
// it is placed inside an array literal. Waiting on the GUI thread would block the loop that has to
// deliver the answer.
Json WebView2Window::evaluate(const std::string& script) {
  if (_host.on_gui_thread()) {
#ifndef NDEBUG
    std::fprintf(stderr, "[host] evaluate called on the GUI thread, which it would wait for: %s\n", script.c_str());
    std::abort();
#endif
    throw HostError("evaluate called on the GUI thread");
  }
  // The value travels as JSON text made in the page (key order kept), with the script's exception
  // beside it: the engine answers a throwing script with a plain null.
  const std::wstring wrapped =
      widen("(function(){try{return JSON.stringify([true,(" + script +
            "\n)]);}catch(e){return JSON.stringify([false,String(e&&e.message!==undefined?e.message:e)]);}})()");
  // The line break after the script in the text above keeps a trailing // comment from swallowing
  // the closing brackets. The completion is shared because the engine's answer comes after this
  // lambda has returned.
  return await(_host.calls(), [this, wrapped](const std::shared_ptr<Completion>& completion) {
    auto fail = [completion](const std::string& why) { completion->fail(why); };
    when_ready(
        [this, wrapped, completion] {
          auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler>(
              IID_ICoreWebView2ExecuteScriptCompletedHandler, [completion](HRESULT result, LPCWSTR json) {
                if (FAILED(result) || json == nullptr) {
                  completion->fail("the script could not run in the page");
                  return S_OK;
                }
                try {
                  // A JSON string holding our JSON text: [ok, value or message].
                  const Json text = parse_json(narrow(json));
                  if (!text.is_string()) {
                    completion->fail("the page gave no answer (is it loaded?)");
                    return S_OK;
                  }
                  // The engine encodes the script's result as JSON again, hence two parses: for
                  // `1+2` the first gives the text [true,3] and the second the array, whose value
                  // 3 finishes the completion.
                  Json outcome = parse_json(text.get<std::string>());
                  if (outcome.is_array() && outcome.size() == 2 && outcome[0] == true) {
                    completion->finish(std::move(outcome[1]));
                  } else if (outcome.is_array() && outcome.size() == 2) {
                    completion->fail("the script threw: " + outcome[1].get<std::string>());
                  } else {
                    completion->fail("the page gave a malformed answer");
                  }
                } catch (const std::exception& e) {
                  completion->fail(std::string("the script's value is not JSON: ") + e.what());
                }
                return S_OK;
              });
          // Tested again because attach runs waiting work one after another, and an earlier entry
          // could have ended the window.
          if (destroyed() || !_view) {
            completion->fail(gone_text());
            return;
          }
          const HRESULT started = _view->ExecuteScript(wrapped.c_str(), done.get());
          // When the start is refused the handler does not run, so the completion is settled here;
          // otherwise the caller would go on waiting.
          if (FAILED(started)) {
            completion->fail("the script could not be started in the page");
          }
        },
        fail);
  });
}

// Takes the window apart on WM_DESTROY. Waiting work is failed so that its callers stop waiting,
// the controller is closed before the references to it go, and the host is told last, because the
// end of the last window also ends the loop.
void WebView2Window::gone() {
  _hwnd_value.store(0);
  window_ended();
  auto waiting = std::move(_until_ready);
  _until_ready.clear();
  for (auto& [work, fail] : waiting) {
    fail(gone_text());
  }
  if (_controller) {
    _controller->Close();
  }
  _view.reset();
  _controller.reset();
  _hwnd = nullptr;
  _host.window_gone();
}

LRESULT WebView2Window::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // During creation `_hwnd` is not set yet.
  switch (message) {
    case WM_CLOSE: {
      // Returns 0 even when closing is refused, because DefWindowProcW would answer WM_CLOSE by
      // destroying the window.
      if (may_close()) {
        DestroyWindow(hwnd);
      }
      return 0;
    }
    case WM_DESTROY:
      // Cleared first, so that messages still to come, such as WM_NCDESTROY, go to DefWindowProcW
      // and no longer reach this object.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      gone();
      return 0;
    case WM_SIZE: {
      resize_view();
      const bool maximized = wparam == SIZE_MAXIMIZED;
      // Minimising keeps the last known state. Maximising, minimising and restoring to maximised
      // therefore reports one change, not three.
      if (wparam != SIZE_MINIMIZED && maximized != _maximized) {
        _maximized = maximized;
        maximized_changed(maximized);
      }
      return 0;
    }
    case WM_MOVE:
    case WM_MOVING:
      // The engine does not see the parent window move; it needs this notice for accessibility and
      // for some of its dialogs to be placed correctly.
      if (_controller) {
        _controller->NotifyParentWindowPositionChanged();
      }
      break;
    case WM_DPICHANGED: {
      // The system suggests a rectangle already scaled for the new DPI. Applying it keeps the
      // logical size, and the WM_SIZE that follows a change of size refits the view.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_GETMINMAXINFO:
      // The limits are logical and the message wants physical pixels: a minimum width of 400 at
      // 144 dpi becomes 600. `hwnd` is used because this message also comes during creation.
      if (options().min_width > 0 || options().min_height > 0) {
        const UINT dpi = GetDpiForWindow(hwnd) != 0 ? GetDpiForWindow(hwnd) : 96;
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize.x = scaled(options().min_width, dpi);
        limits->ptMinTrackSize.y = scaled(options().min_height, dpi);
        return 0;
      }
      break;
    case WM_MOUSEACTIVATE:
      // A window that never takes focus is not activated by a click either.
      if (!options().takes_focus) {
        return MA_NOACTIVATE;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Shows the chooser on the GUI thread while the calling thread waits. A cancelled dialog gives
// nothing, and a chooser that cannot be created fails the completion.
std::optional<std::filesystem::path> WebView2Window::pick_folder(const std::filesystem::path& start) {
  if (_host.on_gui_thread()) {
    throw HostError("pick_folder called on the GUI thread");
  }
  // The dialog's own loop runs inside this job and keeps dispatching the host's other jobs.
  Json answer = await(_host.calls(), [this, start](const std::shared_ptr<Completion>& completion) {
    Com<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.put()));
    if (FAILED(result) || !dialog) {
      completion->fail("the folder chooser is not available");
      return;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options. FOS_FORCEFILESYSTEM limits the choice to items with a
    // file-system path, which GetDisplayName asks for below.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    std::error_code error;
    // A start folder that is empty or no longer exists is ignored, and the dialog picks its own
    // starting place.
    if (!start.empty() && std::filesystem::is_directory(start, error)) {
      Com<IShellItem> folder;
      if (SUCCEEDED(SHCreateItemFromParsingName(start.wstring().c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(folder.put())))) {
        dialog->SetFolder(folder.get());
      }
    }
    // Modal, with this window as the owner. Cancelling returns a failure code, so `chosen` stays
    // null and becomes std::nullopt at the end.
    result = dialog->Show(_hwnd);
    Json chosen = nullptr;
    Com<IShellItem> item;
    if (SUCCEEDED(result) && SUCCEEDED(dialog->GetResult(item.put())) && item) {
      LPWSTR path = nullptr;
      if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        chosen = narrow(take_co_string(path));
      }
    }
    completion->finish(std::move(chosen));
  });
  // The path crossed the threads as JSON text and is widened again here; null means that no folder
  // was chosen.
  if (answer.is_string()) {
    return std::filesystem::path(platform::win32::widen(answer.get<std::string>()));
  }
  return std::nullopt;
}

}  // namespace plivek::host::webview2
