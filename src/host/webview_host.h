// The web-view host: native windows that show the launcher's HTML pages, the bridge between a page
// and its API object, and the GUI loop. This interface names no GUI toolkit or browser engine; one
// implementation per engine sits in a folder of its own (gtk/ on Linux, webview2/ on Windows).
//
// Threads
// - The GUI thread is the thread that called `Host::create`; `run` must be called on it and runs the
//   GUI loop there. Every engine object lives on that thread.
// - Bridge threads (a pool of `BRIDGE_THREADS`): every page call runs its operation there, never on
//   the GUI thread, so an operation may block (wait for a download, push to its own page) without
//   holding up the GUI, pushes or other calls.
// - The event thread (one): "loaded", "maximized", "restored" and drop handlers run there, one at a
//   time in the order the events happened, so they may evaluate script and push.
// - The start thread: `run`'s start callback, once the loop is up.
// - The closing handler alone runs on the GUI thread, because its answer decides the close on the
//   spot; it must answer at once and must not push, show, hide, destroy or sleep.
// - `evaluate` waits for the GUI thread: call it from any thread but that one. Every other member
//   may be called from any thread; those that change a window wait until the GUI thread did it.
//
// Page side
// - A script injected at document start into every page defines
//     window.plivek_call(name, args) -> Promise of the operation's JSON result
//   where `args` is a JSON array of positional arguments (absent means []). An unknown name, args
//   that are not an array, or arguments that do not survive JSON encoding reject the Promise with an
//   Error whose message says why; so does an operation that throws (with its what()). It also keeps
//   the browser from opening files dropped on the page. It does not define `window.plivek`: each
//   page defines its own `window.plivek = { on(event, data), ... }` for pushed events.
// - Pages are served from `PAGE_SCHEME_URL`, which maps to `HostOptions::pages_dir` and nothing
//   else: `PAGE_SCHEME_URL + "main.html"` is `<pages_dir>/main.html`. Module scripts, styles and
//   images load from the same address; nothing outside the folder can be named. The address is each
//   engine's own: `plivek://app/` (a scheme of ours) on WebKitGTK, `https://app.plivek/` (a virtual
//   host mapped to the folder) on WebView2, whose custom schemes cannot serve module scripts as
//   simply. Callers build page addresses from the constant, never from the literal.
// - Navigation away from the window's own pages is cancelled; http, https and mailto links are handed
//   to the desktop's default handler, anything else is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace plivek::host {

#ifdef _WIN32
inline constexpr const char* PAGE_SCHEME_URL = "https://app.plivek/";
#else
inline constexpr const char* PAGE_SCHEME_URL = "plivek://app/";
#endif
inline constexpr std::size_t BRIDGE_THREADS = 8;

// A failure of the host that a caller can meet: no display, a window already destroyed, a script
// that threw, evaluation from the GUI thread. what() is a sentence for the log.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How the window is treated by the window manager.
enum class WindowKind {
  normal,  // an ordinary top-level window
  dock,    // a panel-like bar: not clamped into the screen, kept above others (X: _NET_WM_WINDOW_TYPE_DOCK)
  popup,   // an unmanaged popup (X: override-redirect): placed exactly where asked, never decorated or focused
};

struct WindowOptions {
  std::string title;
  std::string url;  // PAGE_SCHEME_URL + "main.html", or a development server's address
  WindowKind kind = WindowKind::normal;
  int width = 800;  // logical pixels, as are all sizes and positions here
  int height = 600;
  std::optional<int> x;  // both or neither; absent: the window manager places the window
  std::optional<int> y;
  int min_width = 0;
  int min_height = 0;
  bool hidden = false;                    // created hidden: stays hidden through its page's load until shown
  bool frameless = false;                 // no title bar or border from the window manager
  bool transparent = false;               // the page's background is see-through (needs a compositor; black without)
  std::optional<std::string> background;  // "#RRGGBB" shown behind the page; absent: the host's default
  bool on_top = false;
  bool takes_focus = true;  // false: never activated by showing or by its page loading
  bool resizable = true;    // by the user; the program can always resize it
};

// A page-callable operation: takes the call's positional arguments (a JSON array) and gives the JSON
// result. It runs on a bridge thread; a thrown exception rejects the page's Promise with its what().
using Operation = std::function<Json(const Json& args)>;

// The object a window exposes to its page: operations by name.
using PageApi = std::map<std::string, Operation, std::less<>>;

// Files dropped on a window's page from another program.
struct Drop {
  std::size_t files = 0;                     // items the drag carried
  std::vector<std::filesystem::path> paths;  // full paths of those that are local files
};

class Window {
 public:
  virtual ~Window() = default;

  // The native window handle (X window id, HWND on Windows); 0 once the window is destroyed.
  virtual std::uint64_t native_handle() const = 0;
  virtual const std::string& title() const = 0;

  // Shows the window. A window that takes focus and is not quiet is raised and activated; a quiet one
  // (does not take focus, or was created hidden and activation was not allowed) appears unactivated.
  virtual void show() = 0;
  virtual void hide() = 0;
  // Closes the window without asking the closing handler. Destroying the last window ends the loop.
  virtual void destroy() = 0;
  virtual bool destroyed() const = 0;
  // From now on showing this window activates it (called before showing, at the user's request, a
  // window that was created hidden).
  virtual void allow_activation() = 0;

  // Evaluates a script expression in the page's global scope (statements go in a function called
  // on the spot) and gives its value as JSON, key order kept (null for undefined and for values JSON
  // cannot carry). Waits for the GUI thread; throws HostError when the
  // script throws, the window is gone, or when called on the GUI thread (debug builds abort there).
  virtual Json evaluate(const std::string& script) = 0;

  // Waits until the page finished loading at least once (true), or the time ran out or the window was
  // destroyed (false).
  virtual bool wait_loaded(std::chrono::milliseconds timeout) = 0;

  // Handlers; each replaces the one set before. Threads: see the top of this file.
  virtual void on_loaded(std::function<void()> handler) = 0;     // every finished load, reloads too
  virtual void on_maximized(std::function<void()> handler) = 0;  // the window became maximised
  virtual void on_restored(std::function<void()> handler) = 0;   // it stopped being maximised
  // Asked on the GUI thread when the user or the window manager closes the window: true lets it
  // close, false keeps it. Without a handler the window closes.
  virtual void on_closing(std::function<bool()> handler) = 0;
  // Files dropped on the page; runs after the page's own drop handler has run.
  virtual void on_drop(std::function<void(const Drop&)> handler) = 0;

  // A modal folder chooser on this window, opened in `start` (when it exists). Waits for the user:
  // the chosen folder, or nothing when cancelled. Not on the GUI thread.
  virtual std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start) = 0;
};

struct HostOptions {
  std::filesystem::path pages_dir;  // served as PAGE_SCHEME_URL
  std::filesystem::path data_dir;   // what the engine must keep on disk; created when missing
  bool private_mode = true;         // no cookies or site storage survive the run
  bool debug = false;               // developer tools and the context menu
  std::filesystem::path icon;       // window icon for every window; empty: none
  // A WebDriver session may drive the windows' pages (tests only: the program never sets it by
  // default). The engine listens only where its own inspector address variable says.
  bool automation = false;
};

class Host {
 public:
  virtual ~Host() = default;

  // The host for this platform, on the calling thread, which becomes the GUI thread. Throws HostError
  // when no display can be opened.
  static std::unique_ptr<Host> create(const HostOptions& options);

  // Creates a window with its page and the API object its page may call. Any thread. The reference
  // stays valid for the host's life, also after the window is destroyed.
  virtual Window& create_window(const WindowOptions& options, PageApi api) = 0;

  // Runs the GUI loop on the GUI thread until `quit`, or until the last window is destroyed. Once the
  // loop is up, `on_started` runs on a thread of its own; `run` waits a few seconds for it at the end
  // and then leaves it behind.
  virtual void run(std::function<void()> on_started) = 0;
  virtual void quit() = 0;

  // Queues the function to run on the GUI thread and returns at once (runs it at once on that thread).
  virtual void run_on_gui(std::function<void()> work) = 0;
  virtual bool on_gui_thread() const = 0;
};

}  // namespace plivek::host
