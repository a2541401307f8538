// The web-view host with the real engine, in a private X session with a window manager
// (tests/support/x_session.sh). The host's GUI loop owns the main thread, so the tests run on the
// host's start thread and reach windows the way the launcher's threads do.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "host/page_files.h"
#include "host/webview_host.h"
#include "support/eventually.h"

// Last: its macros (None, Bool, Status) must not reach the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Runs its tests against one real Host that all of them share. The main function makes the scratch
// folder, creates the host and a hidden anchor window, and starts the tests from the host's start
// callback while the GUI loop runs. A test opens its windows through Opened and looks at them from
// two sides: the page's side by evaluate and settle, and the X server's side by a display
// connection of its own. Most effects arrive late, so tests poll with eventually, and use a fixed
// pause where the point is that nothing happens.
extern char** environ;

namespace plivek::host {
namespace {

using namespace std::chrono_literals;

// Borrowed from the unique_ptr in main and set before the loop starts, so tests and Opened can use
// it without a check.
Host* the_host = nullptr;
std::filesystem::path scratch;

// ---- X helpers: what the window manager and the X server see -----------------------------------

class X {
 public:
  X() : _display(XOpenDisplay(nullptr)) {
    // Xlib's default handler ends the process on an error such as a bad window id. Tests poll
    // windows that may already be gone, so errors are swallowed and show up as failed calls
    // instead. The handler belongs to the whole process, not to this connection.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~X() {
    if (_display != nullptr) {
      XCloseDisplay(_display);
    }
  }
  ::Window root() const { return DefaultRootWindow(_display); }

  // Gives 0 when the property is missing, which is_active never takes for a match.
  unsigned long active() { return window_property(root(), "_NET_ACTIVE_WINDOW"); }
  // The window that holds the keyboard focus, or its top-level client.
  bool is_active(std::uint64_t xid) { return xid != 0 && active() == xid; }

  // IsViewable needs the window and all its ancestors to be mapped, so a client inside an unmapped
  // frame does not count. An id of 0 or of a destroyed window makes the query fail and gives
  // false, which lets callers poll from the moment of creation.
  bool viewable(std::uint64_t xid) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(_display, xid, &attributes) != 0 && attributes.map_state == IsViewable;
  }
  XWindowAttributes attributes(std::uint64_t xid) {
    // Zeroed so that a failed query reads as depth 0 and no override_redirect rather than as
    // leftover memory.
    XWindowAttributes attributes{};
    XGetWindowAttributes(_display, xid, &attributes);
    return attributes;
  }
  // The x and y in a window's attributes are relative to its parent, which may be the window
  // manager's frame. Translating the client's own (0, 0) to the root gives the place on screen.
  std::pair<int, int> position(std::uint64_t xid) {
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(_display, xid, root(), 0, 0, &x, &y, &child);
    return {x, y};
  }
  std::string window_type(std::uint64_t xid) {
    // The property may list several types in order of preference; only the first is read. Without
    // the property the result is an empty text.
    unsigned long type = window_property(xid, "_NET_WM_WINDOW_TYPE");
    if (type == 0) {
      return "";
    }
    char* name = XGetAtomName(_display, type);
    std::string text = name != nullptr ? name : "";
    XFree(name);
    return text;
  }
  // What a title bar's close button does: asks the window manager, which asks the client.
  void request_close(std::uint64_t xid) { client_message(xid, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }
  // The message carries 1 to add or 0 to remove, then both directions at once so that it is one
  // change of state, then 2 for a request made on the user's behalf. Switching on sends {1, VERT,
  // HORZ, 2}.
  void set_maximized(std::uint64_t xid, bool on) {
    client_message(xid, "_NET_WM_STATE",
                   {on ? 1L : 0L, static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                    static_cast<long>(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), 2});
  }

 private:
  Atom atom(const char* name) { return XInternAtom(_display, name, False); }
  // Reads the first 32-bit item of a property. A missing property, another format or a failed
  // request gives 0, so callers cannot tell these from a stored 0.
  unsigned long window_property(::Window window, const char* name) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    if (XGetWindowProperty(_display, window, atom(name), 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
      // Xlib hands over format 32 items as C longs, even where a long has 64 bits, so the item is
      // read as an unsigned long and not as a 32-bit integer.
      value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
      XFree(data);
    }
    return value;
  }
  // The window manager listens on the root window, so the event is sent there with the
  // substructure masks, while its window field names the client that is meant.
  void client_message(std::uint64_t xid, const char* type, std::initializer_list<long> values) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = xid;
    event.xclient.message_type = atom(type);
    event.xclient.format = 32;
    // The event holds five longs, so values may have at most five; those not given stay 0 from the
    // initialisation above.
    int i = 0;
    for (long value : values) {
      event.xclient.data.l[i++] = value;
    }
    XSendEvent(_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Requests are buffered on the client's side. Without the flush the message could stay there
    // while the test already waits for its effect.
    XFlush(_display);
  }
  Display* _display;
};

using test::eventually;

// ---- windows ------------------------------------------------------------------------------------

WindowOptions options_for(const std::string& page, const std::string& title) {
  // Gives a small ordinary window on one of the test pages; tests change single fields before they
  // open it.
  WindowOptions options;
  options.title = title;
  options.url = std::string(PAGE_SCHEME_URL) + page;
  options.width = 320;
  options.height = 240;
  return options;
}

// A window that is destroyed when the test ends, whatever its outcome.
class Opened {
 public:
  Opened(const WindowOptions& options, PageApi api = {}) : _window(&the_host->create_window(options, std::move(api))) {}
  // This may be the second destroy of the same window: some tests destroy it themselves or let the
  // window manager close it, and the Window object must still be usable then.
  ~Opened() { _window->destroy(); }
  Window* operator->() const { return _window; }
  Window& operator*() const { return *_window; }

 private:
  Window* _window;
};

// A JSON text is also a script literal, so the result can be pasted into an expression with its
// quotes and escapes in place.
std::string js(const std::string& text) { return dump_json(Json(text), -1); }

// Runs an expression that gives a Promise in the page and waits for it to settle: {"ok": value} or
// {"error": message}.
Json settle(Window& window, const std::string& promise) {
  // A script's value is taken at once, so the outcome is parked in a page variable and polled. It
  // is cleared first, or the result of an earlier call would be read. Starting the expression
  // inside then() turns an immediate throw into a rejection, null stands in for undefined so that
  // the "ok" key survives, and the final 0 keeps the Promise itself from being the script's value.
  window.evaluate("(window.__settled = undefined, Promise.resolve().then(() => " + promise +
                  ").then(v => { window.__settled = {ok: v === undefined ? null : v}; },"
                  " e => { window.__settled = {error: String(e && e.message || e)}; }), 0)");
  Json settled;
  // The result of the wait is not checked here: after a timeout settled is still null, which has
  // neither "ok" nor "error", and the caller's check fails.
  eventually([&] {
    settled = window.evaluate("window.__settled");
    return !settled.is_null();
  });
  return settled;
}

// Text that JSON and script quoting must both carry unchanged.
const std::string AWKWARD = "Grüße — \"quoted\" 'single' \\back\\slash\nline\r\n\ttab </script> 日本 😀 \u2028";

TEST(PageFiles, NamesOnlyFilesInsideTheFolder) {
  const auto root = scratch / "pages";
  std::filesystem::create_directories(root / "sub");
  std::filesystem::create_directories(scratch / "outside");
  std::ofstream(root / "main.html") << "x";
  std::ofstream(root / "sub" / "a b.js") << "x";
  // The files outside the folder really exist, so a refusal below comes from the path check and
  // not from a file that is missing.
  std::ofstream(scratch / "secret.txt") << "x";
  std::ofstream(scratch / "outside" / "x.js") << "x";
  std::filesystem::create_symlink(scratch / "outside", root / "link_out");
  struct Case {
    std::string path;
    std::optional<std::filesystem::path> file;
  };
  // Extra slashes and "." are accepted, while ".." is refused even where it would end inside the
  // folder, as in /sub/../main.html. The path with a NUL needs its length given: 10 characters,
  // the NUL and 4 more make 15, and a plain literal would stop at /main.html and pass.
  const Case cases[] = {
      {"/main.html", root / "main.html"},
      {"main.html", root / "main.html"},
      {"/sub/a b.js", root / "sub" / "a b.js"},
      {"//sub/./a b.js", root / "sub" / "a b.js"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/sub", std::nullopt},
      {"/missing.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/sub/../../secret.txt", std::nullopt},
      {"/sub/../main.html", std::nullopt},
      {"/..\\secret.txt", std::nullopt},
      {std::string("/main.html\0.png", 15), std::nullopt},
      {"/link_out/x.js", std::nullopt},
  };
  for (const auto& c : cases) {
    auto file = resolve_page_file(root, c.path);
    if (c.file) {
      ASSERT_TRUE(file) << c.path;
      // The resolved path comes back canonical, so the expected one is made canonical too;
      // otherwise a symlink above the scratch folder would make equal files differ.
      EXPECT_EQ(*file, std::filesystem::canonical(*c.file)) << c.path;
    } else {
      EXPECT_FALSE(file) << c.path << " gave " << file->string();
    }
  }
  EXPECT_EQ(page_content_type("a/b.MJS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(page_content_type("x.unknown"), "application/octet-stream");
}

TEST(PageBridge, CallsCarryAwkwardTextBothWaysAndKeepKeyOrder) {
  // Starts as true, so the check further down also fails if the operation never ran. It is atomic
  // because a thread of the host writes it.
  std::atomic<bool> on_gui{true};
  std::string received;
  PageApi api{
      {"echo",
       [&](const Json& args) {
         on_gui = the_host->on_gui_thread();
         received = args.at(0).get<std::string>();
         // The keys are out of alphabetical order on purpose: a container that sorts them would
         // give a,m,z and fail the comparison with z,a,m.
         return Json{{"z", 1}, {"a", Json::array({args.at(0), nullptr, true})}, {"m", 2.5}};
       }},
      {"nothing", [](const Json& args) { return Json(args.size()); }},
  };
  Opened window(options_for("bridge.html", "bridge calls"), api);
  ASSERT_TRUE(window->wait_loaded(20s));
  // The page compares the returned text with a literal of its own and sends back only the verdict.
  // Together with the check of received, this tells a fault on the way out from one on the way
  // back.
  Json result = settle(*window, "plivek_call('echo', [" + js(AWKWARD) +
                                    "]).then(v => ({keys: Object.keys(v).join(),"
                                    " same: v.a[0] === " +
                                    js(AWKWARD) + ", rest: [v.a[1], v.a[2], v.m]}))");
  ASSERT_TRUE(result.contains("ok")) << result.dump();
  EXPECT_EQ(received, AWKWARD);
  EXPECT_FALSE(on_gui) << "operations must run on a bridge thread";
  EXPECT_EQ(result["ok"]["keys"], "z,a,m");
  EXPECT_EQ(result["ok"]["same"], true);
  EXPECT_EQ(result["ok"]["rest"], Json::parse(R"([null, true, 2.5])"));
  // A call without an argument list reaches the operation as an empty array, hence the size 0.
  EXPECT_EQ(settle(*window, "plivek_call('nothing')"), Json::parse(R"({"ok": 0})"));
  EXPECT_EQ(window->evaluate("window.moduleLoaded === true"), true) << "the module script did not load";
}

TEST(PageBridge, BadCallsRejectWithAMessage) {
  PageApi api{
      {"fails", [](const Json&) -> Json { throw std::runtime_error("disk full"); }},
      {"fine", [](const Json&) { return Json("fine"); }},
  };
  Opened window(options_for("bridge.html", "bridge errors"), api);
  ASSERT_TRUE(window->wait_loaded(20s));
  struct Case {
    std::string call;
    std::string message;
  };
  // The first four go through plivek_call: an unknown name, arguments that are no array, a BigInt
  // that JSON cannot carry, and an operation that throws. The last three post to the message
  // handler directly, with JSON cut short, an object in place of text, and a number in place of
  // the arguments.
  const Case cases[] = {
      {"plivek_call('nope', [])", "unknown operation: nope"},
      {"plivek_call('fine', {a: 1})", "must be an array"},
      {"plivek_call('fine', [10n])", "BigInt"},
      {"plivek_call('fails', [])", "disk full"},
      {"window.webkit.messageHandlers.plivek.postMessage('[\"fine\", [1,')", "malformed call"},
      {"window.webkit.messageHandlers.plivek.postMessage({name: 'fine'})", "malformed call"},
      {"window.webkit.messageHandlers.plivek.postMessage('[\"fine\", 3]')", "malformed call"},
  };
  for (const auto& c : cases) {
    Json result = settle(*window, c.call);
    ASSERT_TRUE(result.contains("error")) << c.call << " gave " << result.dump();
    EXPECT_NE(result["error"].get<std::string>().find(c.message), std::string::npos)
        << c.call << " gave " << result.dump();
  }
  // After all the rejected calls the same window must still answer a good one.
  EXPECT_EQ(settle(*window, "plivek_call('fine')"), Json::parse(R"({"ok": "fine"})"));
}

TEST(PageBridge, ABlockingCallHoldsUpNoOtherCall) {
  std::promise<void> release;
  // The operation is stored as a copyable function, so it captures a shared_future; a plain future
  // could not be copied along.
  std::shared_future<void> released = release.get_future().share();
  PageApi api{
      {"block",
       [released](const Json&) {
         released.wait();
         return Json("unblocked");
       }},
      {"quick", [](const Json&) { return Json("quick"); }},
  };
  Opened window(options_for("bridge.html", "bridge blocking"), api);
  ASSERT_TRUE(window->wait_loaded(20s));
  // Not run through settle, which would wait for this very call. The answer goes into a page
  // variable that stays null while the operation is held.
  window->evaluate("(window.blocked = null, plivek_call('block').then(v => window.blocked = v), 0)");
  EXPECT_EQ(settle(*window, "plivek_call('quick')"), Json::parse(R"({"ok": "quick"})"));
  // Still null here means that the quick call was answered while the other one was waiting, not
  // after it.
  EXPECT_EQ(window->evaluate("window.blocked"), nullptr);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return window->evaluate("window.blocked") == "unblocked"; }));
}

TEST(PageBridge, PushesFromEightThreadsArriveWholeAndInOrderPerThread) {
  Opened window(options_for("bridge.html", "bridge pushes"));
  ASSERT_TRUE(window->wait_loaded(20s));
  constexpr int THREADS = 8, PUSHES = 150;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < PUSHES; ++n) {
        try {
          window->evaluate("window.plivek && plivek.on(\"seq\", " + dump_json(Json{{"t", t}, {"n", n}}, -1) + ")");
        } catch (const HostError&) {
          // An exception that leaves a thread's function ends the whole process, so failures are
          // counted and judged after the join.
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, 0);
  // The page keeps one list for each thread number. Each must read 0 to 149 without a gap or a
  // swap; how the threads mix with each other is left open.
  Json sequences = window->evaluate("window.sequences");
  ASSERT_EQ(sequences.size(), static_cast<size_t>(THREADS)) << sequences.dump();
  for (int t = 0; t < THREADS; ++t) {
    const Json& got = sequences[std::to_string(t)];
    ASSERT_EQ(got.size(), static_cast<size_t>(PUSHES)) << "thread " << t;
    for (int n = 0; n < PUSHES; ++n) {
      ASSERT_EQ(got[n], n) << "thread " << t;
    }
  }
  // The envelope itself, with text a push must deliver unchanged.
  window->evaluate("window.plivek && plivek.on(\"toast\", " + dump_json(Json{{"text", AWKWARD}}, -1) + ")");
  EXPECT_EQ(window->evaluate("window.received[0][1].text === " + js(AWKWARD)), true);
}

TEST(Evaluate, GivesValuesAndReportsFailures) {
  Opened window(options_for("bare.html", "evaluate"));
  ASSERT_TRUE(window->wait_loaded(20s));
  EXPECT_EQ(window->evaluate("({b: [1, 'two'], a: null})"), Json::parse(R"({"b": [1, "two"], "a": null})"));
  EXPECT_EQ(window->evaluate("undefined"), nullptr);
  // A push to a page without the plivek object does nothing and is no failure.
  EXPECT_EQ(window->evaluate("window.plivek && plivek.on(\"x\", null)"), nullptr);
  // Written out instead of EXPECT_THROW because the script's own message must be found in the
  // error.
  try {
    window->evaluate("(() => { throw new Error('page broke'); })()");
    ADD_FAILURE() << "a throwing script gave a value";
  } catch (const HostError& e) {
    EXPECT_NE(std::string(e.what()).find("page broke"), std::string::npos) << e.what();
  }
  // The Window object outlives its native window: scripts then throw and the handle reads 0.
  window->destroy();
  EXPECT_THROW(window->evaluate("1"), HostError);
  EXPECT_EQ(window->native_handle(), 0u);
}

TEST(Pages, OnlyTheWindowsOwnPagesAreShownOrServed) {
  Opened window(options_for("bare.html", "navigation"));
  ASSERT_TRUE(window->wait_loaded(20s));
  const std::string here = std::string(PAGE_SCHEME_URL) + "bare.html";
  // A page's script cannot take its window elsewhere, nor hand an address out without a click.
  for (const char* away : {"location.href = 'file:///etc/passwd'", "location.href = 'https://example.invalid/'",
                           "window.open('https://example.invalid/')", "location.href = 'plivek://other/bare.html'"}) {
    window->evaluate(std::string("(") + away + ", 0)");
    // A refused navigation gives no signal to wait for, so the page gets time to leave before its
    // address is read.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(window->evaluate("location.href"), here) << away;
  }
  // Shows first that fetch works for a file in the folder; without this the failures below would
  // prove little.
  EXPECT_EQ(settle(*window, "fetch('sub/mark.js').then(r => r.text()).then(t => t.includes('export function mark'))"),
            Json::parse(R"({"ok": true})"));
  // %2e%2e is the percent-encoded form of "..", so the path must be judged after decoding. Each of
  // these must reject the fetch itself, not merely give an error status.
  for (const char* outside : {"plivek://app/%2e%2e/host/bare.html", "plivek://app/../fixtures/host/bare.html",
                              "plivek://other/bare.html", "plivek://app/missing.html"}) {
    Json fetched = settle(*window, std::string("fetch('") + outside + "').then(r => r.status)");
    EXPECT_TRUE(fetched.contains("error")) << outside << " gave " << fetched.dump();
  }
}

TEST(Windows, ClosingIsAskedAndCanBeRefused) {
  X x;
  Opened window(options_for("bare.html", "closing"));
  std::atomic<int> asked{0};
  // Refuses the first request and allows the second: asked goes to 1, which is not above 1, and
  // then to 2.
  window->on_closing([&] { return ++asked > 1; });
  ASSERT_TRUE(window->wait_loaded(20s));
  ASSERT_TRUE(eventually([&] { return x.viewable(window->native_handle()); }));
  x.request_close(window->native_handle());
  ASSERT_TRUE(eventually([&] { return asked == 1; }));
  // Gives a window that wrongly closes in spite of the refusal time to do so.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(window->destroyed());
  EXPECT_TRUE(x.viewable(window->native_handle()));
  x.request_close(window->native_handle());
  EXPECT_TRUE(eventually([&] { return window->destroyed(); }));
  EXPECT_EQ(asked, 2);
}

TEST(Windows, MaximisedAndRestoredAreReported) {
  X x;
  Opened window(options_for("bare.html", "maximise"));
  std::atomic<int> maximized{0}, restored{0};
  window->on_maximized([&] { ++maximized; });
  window->on_restored([&] { ++restored; });
  ASSERT_TRUE(eventually([&] { return x.viewable(window->native_handle()); }));
  x.set_maximized(window->native_handle(), true);
  EXPECT_TRUE(eventually([&] { return maximized == 1; }));
  x.set_maximized(window->native_handle(), false);
  EXPECT_TRUE(eventually([&] { return restored == 1; }));
}

TEST(Windows, HiddenAtCreationStaysHiddenThroughLoadsUntilShown) {
  X x;
  auto options = options_for("bare.html", "hidden main");
  options.hidden = true;
  Opened window(options);
  std::atomic<int> loads{0};
  window->on_loaded([&] { ++loads; });
  // The handle must exist before the first show, since the X queries below find the window by it.
  ASSERT_NE(window->native_handle(), 0u) << "a hidden window still has its handle";
  ASSERT_TRUE(window->wait_loaded(20s));
  window->evaluate("(location.reload(), 0)");
  ASSERT_TRUE(eventually([&] { return loads >= 1; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(x.viewable(window->native_handle()));
  // Comes before show, so that this show counts as one the user asked for and may take the focus.
  window->allow_activation();
  window->show();
  EXPECT_TRUE(eventually([&] { return x.viewable(window->native_handle()); }));
  EXPECT_TRUE(eventually([&] { return x.is_active(window->native_handle()); }))
      << "a window shown at the user's request is activated; active: " << x.active()
      << ", it: " << window->native_handle();
}

TEST(Windows, AVisibleWindowComesOnScreenOnceItsPageHasLoaded) {
  X x;
  Opened window(options_for("bare.html", "shown once loaded"));
  bool loaded_when_seen = false;
  ASSERT_TRUE(eventually([&] {
    if (!x.viewable(window->native_handle())) {
      return false;
    }
    // A limit of zero asks without waiting, within the same poll that first saw the window. Asked
    // later, the page would have loaded in the meantime and the answer would mean nothing.
    loaded_when_seen = window->wait_loaded(0ms);
    return true;
  }));
  EXPECT_TRUE(loaded_when_seen) << "on screen before its page had loaded";
}

TEST(Windows, DockAndPopupNeverTakeTheFocus) {
  X x;
  Opened holder(options_for("bare.html", "focus holder"));
  // The focus must be held before the other windows open, or the final check would have nothing to
  // show.
  ASSERT_TRUE(eventually([&] { return x.is_active(holder->native_handle()); })) << "the holder never got the focus";

  auto dock_options = options_for("bridge.html", "dock");
  dock_options.kind = WindowKind::dock;
  dock_options.takes_focus = false;
  dock_options.on_top = true;
  dock_options.frameless = true;
  dock_options.resizable = false;
  dock_options.transparent = true;
  dock_options.x = 200;
  dock_options.y = 300;
  // Copied after the dock's fields are set, so the popup differs only in title, kind and x. It
  // therefore belongs at (600, 300), which is checked at the end.
  auto popup_options = dock_options;
  popup_options.title = "popup";
  popup_options.kind = WindowKind::popup;
  popup_options.x = 600;
  Opened dock(dock_options);
  Opened popup(popup_options);
  // The dock is a managed window that tells the window manager its type, while the popup bypasses
  // the manager through override_redirect.
  EXPECT_EQ(x.window_type(dock->native_handle()), "_NET_WM_WINDOW_TYPE_DOCK");
  EXPECT_TRUE(x.attributes(popup->native_handle()).override_redirect);
  ASSERT_TRUE(dock->wait_loaded(20s));
  ASSERT_TRUE(popup->wait_loaded(20s));
  EXPECT_TRUE(eventually([&] { return x.viewable(dock->native_handle()) && x.viewable(popup->native_handle()); }));
  // Loading, hiding and showing again are the moments at which a window could take the focus.
  for (Opened* quiet : {&dock, &popup}) {
    (*quiet)->evaluate("(location.reload(), 0)");
    (*quiet)->hide();
    (*quiet)->show();
  }
  ASSERT_TRUE(dock->wait_loaded(20s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(x.is_active(holder->native_handle())) << "active: " << x.active();
  EXPECT_EQ(x.position(popup->native_handle()), std::make_pair(600, 300));
}

TEST(Windows, DockAndPopupParkOffEveryScreen) {
  X x;
  for (WindowKind kind : {WindowKind::dock, WindowKind::popup}) {
    auto options = options_for("bare.html", kind == WindowKind::dock ? "parked dock" : "parked popup");
    options.kind = kind;
    options.takes_focus = false;
    options.frameless = true;
    options.x = -12000;
    options.y = -12000;
    Opened window(options);
    // A parked window must count as shown and still keep its exact position, so it may not be
    // hidden or pulled back onto a screen.
    ASSERT_TRUE(eventually([&] { return x.viewable(window->native_handle()); })) << options.title;
    EXPECT_EQ(x.position(window->native_handle()), std::make_pair(-12000, -12000)) << options.title;
  }
}

// The views share one web process: count the engine's web processes among our children.
int web_processes() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Fails for entries of /proc that are no processes and for processes that ended during the
    // walk.
    if (!std::getline(stat, line)) {
      continue;
    }
    // The program's name stands in parentheses and may itself hold blanks or a closing
    // parenthesis, so the last one in the line marks its end.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
      continue;
    }
    const std::string name = line.substr(open + 1, close - open - 1);
    char state = 0;
    int parent = 0;
    // The state and the parent's pid follow the name: " S 4700" gives S and 4700. Linux cuts the
    // name to 15 characters, which turns WebKitWebProcess into WebKitWebProces, so the text
    // searched for lacks the final s.
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
        name.find("WebProces") != std::string::npos) {
      ++count;
    }
  }
  return count;
}

TEST(Windows, ThreeViewsShareOneWebProcess) {
  Opened a(options_for("bridge.html", "share a"));
  Opened b(options_for("bridge.html", "share b"));
  Opened c(options_for("bare.html", "share c"));
  // All pages must have loaded before the count, or a process still to be started would be missed.
  ASSERT_TRUE(a->wait_loaded(20s) && b->wait_loaded(20s) && c->wait_loaded(20s));
  EXPECT_EQ(web_processes(), 1);
}

TEST(Windows, TransparentWindowHasAnAlphaVisual) {
  X x;
  auto options = options_for("transparent.html", "transparent");
  options.transparent = true;
  options.frameless = true;
  options.x = 700;
  options.y = 500;
  options.width = 300;
  options.height = 200;
  Opened window(options);
  ASSERT_TRUE(window->wait_loaded(20s));
  ASSERT_TRUE(eventually([&] { return x.viewable(window->native_handle()); }));
  // An ordinary window has 24 bits of colour; the other 8 of a 32-bit visual are the alpha
  // channel.
  EXPECT_EQ(x.attributes(window->native_handle()).depth, 32);
  if (const char* shot = std::getenv("PLIVEK_HOST_SCREENSHOT")) {
    std::this_thread::sleep_for(500ms);
    std::string command = "import -window root '" + std::string(shot) + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
}

// ---- drops --------------------------------------------------------------------------------------

pid_t spawn(std::vector<std::string> arguments, int* out) {
  // Starts a program with its standard output on a pipe and leaves the read end in out, which the
  // caller must close. The caller also has to end and reap the process. A result of -1 means that
  // nothing was started.
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  std::vector<char*> argv;
  // The pointers lead into the function's own copies of the arguments, which live until the
  // program has been started.
  for (auto& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  // Does not search PATH, so the first argument must be a path. Handing on the environment lets
  // the child find the same display.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // While this process held the write end open, a reader would never see the end of the output and
  // would hang if the child died without writing.
  close(pipe_ends[1]);
  *out = pipe_ends[0];
  return pid;
}

int xdotool(const std::string& arguments) {
  // Waits for xdotool to finish, so consecutive pointer moves and clicks happen in the order of
  // the calls.
  return std::system((std::string(PLIVEK_XDOTOOL) + " " + arguments).c_str());
}

TEST(Drops, FilesDraggedFromAnotherProgramArriveWithFullPaths) {
  X x;
  // Blanks and accented letters are percent-encoded in a uri-list, so these names show that the
  // paths are decoded on arrival.
  const auto folder = scratch / "drop from" / "Übung";
  std::filesystem::create_directories(folder);
  const std::vector<std::filesystem::path> files{folder / "a file with blanks.txt", folder / "café crème.txt"};
  for (const auto& file : files) {
    std::ofstream(file) << "x";
  }
  auto options = options_for("drop.html", "drop target");
  options.x = 500;
  options.y = 200;
  options.width = 300;
  options.height = 300;
  Opened window(options);
  std::promise<std::pair<Drop, Json>> dropped;
  // Asks the page from within the drop callback, so the answer is the page's state at that moment
  // and shows whether its own handler ran first.
  window->on_drop([&](const Drop& drop) { dropped.set_value({drop, window->evaluate("plivek.dropTarget()")}); });
  ASSERT_TRUE(window->wait_loaded(20s));
  ASSERT_TRUE(eventually([&] { return x.viewable(window->native_handle()); }));

  int out = -1;
  pid_t source = spawn({PLIVEK_DRAG_SOURCE, "60", "200", files[0].string(), files[1].string()}, &out);
  ASSERT_GT(source, 0);
  // The stream takes over the descriptor, and closing the stream closes both.
  FILE* lines = fdopen(out, "r");
  char ready[64] = {};
  ASSERT_NE(std::fgets(ready, sizeof ready, lines), nullptr);
  // Skips the six characters of "ready " to reach the decimal window id.
  const unsigned long source_window = std::strtoul(ready + 6, nullptr, 10);
  ASSERT_TRUE(eventually([&] { return x.viewable(source_window); }));
  std::this_thread::sleep_for(300ms);

  // Both places are measured, since a window manager may put a window elsewhere than asked.
  const auto [sx, sy] = x.position(source_window);
  const auto [tx, ty] = x.position(window->native_handle());
  xdotool("mousemove " + std::to_string(sx + 60) + " " + std::to_string(sy + 60) + " mousedown 1");
  // Moves in small steps, as a hand does, so that both sides see the drag begin and enter.
  for (int step = 1; step <= 20; ++step) {
    // Goes from the middle of the 120-pixel source to the middle of the 300-pixel target. With sx
    // = 60 and tx = 500 it starts at 120 and has 530 to go: step 1 gives 120 + 530 / 20 = 146,
    // step 20 exactly 650. Multiplying before dividing keeps rounding from adding up.
    int px = sx + 60 + (tx + 150 - sx - 60) * step / 20;
    int py = sy + 60 + (ty + 150 - sy - 60) * step / 20;
    xdotool("mousemove " + std::to_string(px) + " " + std::to_string(py));
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(200ms);
  xdotool("mouseup 1");

  auto arrived = dropped.get_future();
  // The outcome is only noted here and asserted after the source has been ended and reaped, so a
  // missing drop leaves no process behind.
  const bool came = arrived.wait_for(15s) == std::future_status::ready;
  kill(source, SIGTERM);
  waitpid(source, nullptr, 0);
  std::fclose(lines);
  ASSERT_TRUE(came) << "no drop arrived";
  auto [drop, target] = arrived.get();
  EXPECT_EQ(drop.files, 2u);
  EXPECT_EQ(drop.paths, files);
  EXPECT_EQ(target, "page handler ran") << "the page's drop handler had not run first";
}

// ---- folder picker ------------------------------------------------------------------------------

TEST(FolderPicker, ClosingGivesNothingAndSelectGivesTheStartFolder) {
  X x;
  const auto start = scratch / "pick me";
  std::filesystem::create_directories(start);
  Opened window(options_for("bare.html", "picker owner"));
  ASSERT_TRUE(eventually([&] { return x.viewable(window->native_handle()); }));
  std::uint64_t dialog = 0;
  for (bool select : {false, true}) {
    // The call does not return until the chooser is answered, so it runs on another thread while
    // this one plays the user.
    auto picked = std::async(std::launch::async, [&] { return window->pick_folder(start); });
    // The first round's chooser may still be the active window when the second round starts, so
    // its id is remembered and not accepted again.
    const std::uint64_t earlier = dialog;
    ASSERT_TRUE(eventually([&] {
      dialog = x.active();
      return dialog != 0 && dialog != window->native_handle() && dialog != earlier && x.viewable(dialog);
    })) << "no chooser came up";
    std::this_thread::sleep_for(300ms);
    if (select) {
      // The chooser's own button at its lower right corner.
      const auto [left, top] = x.position(dialog);
      const auto size = x.attributes(dialog);
      // Aims 40 pixels left of the right edge and 22 above the bottom: a chooser of 600 by 400 at
      // (100, 80) is clicked at (660, 458).
      xdotool("mousemove " + std::to_string(left + size.width - 40) + " " + std::to_string(top + size.height - 22) +
              " click 1");
    } else {
      x.request_close(dialog);
    }
    ASSERT_EQ(picked.wait_for(10s), std::future_status::ready) << (select ? "select" : "close");
    auto folder = picked.get();
    if (select) {
      ASSERT_TRUE(folder);
      EXPECT_EQ(std::filesystem::canonical(*folder), std::filesystem::canonical(start));
    } else {
      EXPECT_FALSE(folder);
    }
  }
}

}  // namespace
}  // namespace plivek::host

int main(int argc, char** argv) {
  using namespace plivek::host;
  testing::InitGoogleTest(&argc, argv);
  // A writable array and not a pointer to a literal, because mkdtemp puts the chosen name in place
  // of the X characters.
  char folder[] = "/tmp/plivek-host-test.XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    return 1;
  }
  scratch = folder;
  HostOptions options;
  options.pages_dir = PLIVEK_HOST_PAGES;
  options.data_dir = scratch / "webview";
  std::unique_ptr<Host> host;
  try {
    host = Host::create(options);
  } catch (const HostError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  the_host = host.get();
  // The loop ends with the last window: one stays, hidden, while the tests open and close theirs.
  auto anchor_options = options_for("bare.html", "anchor");
  anchor_options.hidden = true;
  plivek::host::Window& anchor = host->create_window(anchor_options, {});
  // Stays a failure unless the tests run to their end and replace it.
  int status = 1;
  std::atomic<bool> started_off_gui{false};
  host->run([&] {
    started_off_gui = !the_host->on_gui_thread();
    status = RUN_ALL_TESTS();
    // Comes last: the status is stored before the loop can end, and run returns only once this
    // window is gone.
    anchor.destroy();
  });
  // With an error code the removal does not throw, so a folder that cannot be cleared leaves the
  // test result as it is.
  std::error_code error;
  std::filesystem::remove_all(scratch, error);
  if (!started_off_gui) {
    std::fprintf(stderr, "the start callback ran on the GUI thread\n");
    return 1;
  }
  return status;
}
