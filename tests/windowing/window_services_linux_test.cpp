// The X11 window services against a real session: Xvfb split into monitors A (left) and B
// (right) of 960 x 1080 each, openbox as the window manager, and a panel of 40 pixels reserved
// along the bottom of monitor A. The windows are plain GTK windows of this process, made the way
// the web-view host makes the launcher's: a normal window, a dock-type window and a popup that
// the window manager does not manage.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "fakes/fake_windowing.h"
#include "launcher/window_drag.h"
#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/window_chrome.h"
#include "platform/windowing/window_placement.h"
#include "support/eventually.h"

// Xlib's macros (None, Bool) collide with names in the headers above, so it comes last.
#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace plivek::platform {
namespace {

using namespace std::chrono_literals;

constexpr int PANEL_HEIGHT = 40;

using test::eventually;

void gui(const std::function<void()>& task) { ASSERT_TRUE(linux_gui::run_on_gui_thread(task)); }

void xdotool(const std::string& arguments) {
  std::string command = "/usr/bin/xdotool " + arguments;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A connection of the test's own, to read what the services did.
class Probe {
 public:
  Probe() : _display(::XOpenDisplay(nullptr)) {}
  ~Probe() {
    if (_display != nullptr) {
      ::XCloseDisplay(_display);
    }
  }
  Display* get() const { return _display; }
  Atom atom(const char* name) const { return ::XInternAtom(_display, name, False); }
  std::vector<unsigned long> longs(Window window, const char* name, Atom type) const {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (::XGetWindowProperty(_display, window, atom(name), 0, 64, False, type, &actual, &format, &count, &after,
                             &data) == Success &&
        data != nullptr) {
      if (format == 32) {
        out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);
      }
      ::XFree(data);
    }
    return out;
  }
  std::string text(Window window, const char* name) const {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (::XGetWindowProperty(_display, window, atom(name), 0, 64, False, AnyPropertyType, &actual, &format, &count,
                             &after, &data) == Success &&
        data != nullptr) {
      out.assign(reinterpret_cast<char*>(data), count);
      ::XFree(data);
    }
    return out;
  }
  WindowId active() const {
    auto value = longs(DefaultRootWindow(_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return value.empty() ? 0 : static_cast<WindowId>(value[0]);
  }
  bool has_state(WindowId window, const char* state) const {
    for (unsigned long item : longs(static_cast<Window>(window), "_NET_WM_STATE", XA_ATOM)) {
      if (item == atom(state)) {
        return true;
      }
    }
    return false;
  }
  bool accepts_input(WindowId window) const {
    XWMHints* hints = ::XGetWMHints(_display, static_cast<Window>(window));
    bool accepts = hints == nullptr || (hints->flags & InputHint) == 0 || hints->input != False;
    if (hints != nullptr) {
      ::XFree(hints);
    }
    return accepts;
  }

 private:
  Display* _display;
};

enum class Kind { normal, dock, popup };

class WindowServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!linux_gui::gtk_in_use()) {
      return;
    }
    // The panel: a dock-type window along the bottom of monitor A that reserves its height there.
    _panel = make(Kind::dock, "panel", 0, 1080 - PANEL_HEIGHT, 960, PANEL_HEIGHT, [](Display* display, Window xid) {
      long strut[12] = {0, 0, 0, PANEL_HEIGHT, 0, 0, 0, 0, 0, 0, 0, 959};
      ::XChangeProperty(display, xid, ::XInternAtom(display, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(strut), 12);
    });
    gui([] { gtk_widget_show(_widgets[_panel]); });
  }

  void SetUp() override {
    if (!linux_gui::gtk_in_use()) {
      GTEST_SKIP() << "no X display";
    }
    // The window the user works in; the launcher's windows must not take the focus from it.
    _holder = made(Kind::normal, "holder", 1200, 600, 300, 200);
    gui([&] { gtk_window_present(GTK_WINDOW(_widgets[_holder])); });
    ASSERT_TRUE(eventually([&] { return probe.active() == _holder; })) << "the holder never got the focus";
  }

  void TearDown() override {
    gui([&] {
      for (WindowId id : _made) {
        gtk_widget_destroy(_widgets[id]);
        _widgets.erase(id);
      }
    });
    _made.clear();
  }

  using Prepare = std::function<void(Display*, Window)>;
  // A realised (not shown) GTK window at a place and size, like the host's before it shows one.
  static WindowId make(Kind kind, const std::string& title, int x, int y, int w, int h, Prepare prepare = {}) {
    WindowId id = 0;
    gui([&] {
      GtkWidget* window = gtk_window_new(kind == Kind::popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
      gtk_window_set_title(GTK_WINDOW(window), title.c_str());
      gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
      if (kind == Kind::dock) {
        gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
      }
      gtk_window_move(GTK_WINDOW(window), x, y);
      gtk_window_set_default_size(GTK_WINDOW(window), w, h);
      gtk_widget_realize(window);
      GdkWindow* gdk = gtk_widget_get_window(window);
      id = static_cast<WindowId>(GDK_WINDOW_XID(gdk));
      if (prepare) {
        prepare(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk));
      }
      _widgets[id] = window;
    });
    return id;
  }
  WindowId made(Kind kind, const std::string& title, int x = 300, int y = 300, int w = 200, int h = 150) {
    WindowId id = make(kind, title, x, y, w, h);
    _made.push_back(id);
    return id;
  }
  void show(WindowId id) {
    gui([&] { gtk_widget_show(_widgets[id]); });
  }

  Probe probe;
  std::unique_ptr<Screens> screens = make_screens();
  std::unique_ptr<WindowPlacement> placement = make_window_placement();
  std::unique_ptr<WindowChrome> chrome = make_window_chrome();

  static inline WindowId _panel = 0;
  static inline std::map<WindowId, GtkWidget*> _widgets;
  WindowId _holder = 0;
  std::vector<WindowId> _made;
};

// A task that threw on the GUI thread used to unwind through GLib's dispatch and leave its caller
// waiting; now the caller gets the exception and the GUI thread goes on.
TEST(GuiThread, WhatTheTaskThrowsReachesTheCaller) {
  if (!linux_gui::gtk_in_use()) {
    GTEST_SKIP() << "no X display";
  }
  EXPECT_THROW(linux_gui::run_on_gui_thread([] { throw std::runtime_error("the task failed"); }), std::runtime_error);
  bool ran = false;
  EXPECT_TRUE(linux_gui::run_on_gui_thread([&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST_F(WindowServicesTest, MonitorsComeFromXrandrAndEachWorkAreaLosesOnlyItsOwnPanel) {
  const MonitorInfo a{{0, 0, 960, 1080}, {0, 0, 960, 1080 - PANEL_HEIGHT}};
  const MonitorInfo b{{960, 0, 1920, 1080}, {960, 0, 1920, 1080}};
  ASSERT_TRUE(eventually([&] {
    return screens->monitors() == std::vector<MonitorInfo>{a, b};
  })) << "monitors: "
      << screens->monitors().size();
  EXPECT_EQ(screens->monitor_of(Point{1500, 20}), b);
  EXPECT_EQ(screens->monitor_of(Point{959, 1079}), a);
  // A point on no monitor gets the nearest one.
  EXPECT_EQ(screens->monitor_of(Point{-12000, -12000}), a);
  EXPECT_EQ(screens->monitor_of(Point{4000, 500}), b);

  WindowId window = made(Kind::normal, "on b");
  show(window);
  placement->move_resize(window, 1000, 100, 300, 200);
  ASSERT_TRUE(eventually([&] { return placement->rect(window) == Rect{1000, 100, 1300, 300}; }));
  EXPECT_EQ(screens->monitor_of(window), b);
  EXPECT_EQ(screens->dpi(window), 96);
  EXPECT_EQ(screens->scale(window), 1.0);
}

// Where the server itself says the pointer is, asked over the given connection.
Point pointer_on_server(Display* display) {
  Window root = None;
  Window child = None;
  int x = 0;
  int y = 0;
  int wx = 0;
  int wy = 0;
  unsigned int mask = 0;
  ::XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
  return Point{x, y};
}

TEST_F(WindowServicesTest, CursorAndLeftButtonAreReadFromTheServer) {
  xdotool("mousemove 1234 567");
  EXPECT_TRUE(eventually([&] { return screens->cursor_pos() == Point{1234, 567}; }));
  // An answer is kept until the pointer moves (a device's motion, which xdotool's relative move
  // makes through XTest), or for half a second at most: right after a question that renewed it,
  // each move must show well before then.
  Probe probe;
  auto server_says = [&] { return pointer_on_server(probe.get()); };
  for (const char* by : {"1 0", "400 300", "-20 -7"}) {
    Point before = screens->cursor_pos();
    xdotool(std::string("mousemove_relative -- ") + by);
    Point now = server_says();
    ASSERT_NE(now, before) << by;
    EXPECT_TRUE(eventually([&] { return screens->cursor_pos() == now; }, 250ms)) << by;
  }
  // A warp moves the pointer without any motion of a device: it shows once the kept answer is old.
  screens->cursor_pos();
  ::XWarpPointer(probe.get(), None, DefaultRootWindow(probe.get()), 0, 0, 0, 0, 300, 200);
  ::XSync(probe.get(), False);
  EXPECT_TRUE(eventually([&] { return screens->cursor_pos() == Point{300, 200}; }, 2000ms));
  EXPECT_FALSE(screens->lbutton_down());
  xdotool("mousedown 1");
  EXPECT_TRUE(eventually([&] { return screens->lbutton_down(); }));
  xdotool("mouseup 1");
  EXPECT_TRUE(eventually([&] { return !screens->lbutton_down(); }));
}

// The dock's idle thread blocks here until a device moves the pointer; motion another thread takes
// off the shared connection meanwhile, a wake, or the limit must end the wait, and motion the
// waiter took must still renew the kept pointer answer.
TEST_F(WindowServicesTest, WaitForPointerMotionEndsOnMotionWakeOrLimit) {
  using Wait = Screens::PointerWait;
  ASSERT_NE(screens->wait_for_pointer_motion(0ms), Wait::unknown) << "the session's server has XInput 2.1";
  Probe probe;
  auto server_says = [&] { return pointer_on_server(probe.get()); };

  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(screens->wait_for_pointer_motion(300ms), Wait::timed_out);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);

  // Each case blocks a wait far longer than the test runs, then does something from this thread.
  struct Case {
    const char* what;
    bool other_thread_reads;  // another thread asks for the pointer all the while
    std::function<void()> act;
    Wait expected;
  };
  const Case cases[] = {
      {"a device's motion", false, [] { xdotool("mousemove_relative -- 5 3"); }, Wait::moved},
      {"motion another thread took", true, [] { xdotool("mousemove_relative -- -4 2"); }, Wait::moved},
      {"a wake", false, [&] { screens->wake_pointer_wait(); }, Wait::woken},
  };
  for (const Case& c : cases) {
    while (screens->wait_for_pointer_motion(0ms) != Wait::timed_out) {
    }  // forget what came before
    screens->cursor_pos();
    std::atomic<bool> done{false};
    Wait result = Wait::unknown;
    std::thread waiter([&] {
      result = screens->wait_for_pointer_motion(60s);
      done = true;
    });
    std::thread reader;
    if (c.other_thread_reads) {
      reader = std::thread([&] {
        while (!done) {
          screens->cursor_pos();
          std::this_thread::sleep_for(1ms);
        }
      });
    }
    std::this_thread::sleep_for(200ms);  // let the waiter block first
    c.act();
    EXPECT_TRUE(eventually([&] { return done.load(); })) << c.what;
    if (!done) {
      screens->wake_pointer_wait();
    }
    waiter.join();
    if (reader.joinable()) {
      reader.join();
    }
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(screens->cursor_pos(), server_says()) << c.what;
  }

  // A wake that comes before the wait blocks is not lost.
  screens->wake_pointer_wait();
  EXPECT_EQ(screens->wait_for_pointer_motion(60s), Wait::woken);
}

TEST_F(WindowServicesTest, ExactGeometryOnScreenAndParkedFarOffIt) {
  struct Case {
    Kind kind;
    const char* title;
    Rect target;
    bool topmost;
  } cases[] = {
      {Kind::normal, "main", {30, 40, 30 + 900, 40 + 700}, false},
      {Kind::dock, "dock", {-12000, -12000, -12000 + 400, -12000 + 56}, true},
      {Kind::dock, "dock on b", {1200, 1012, 1600, 1068}, true},
      {Kind::popup, "preview", {-12000, -12000, -12000 + 300, -12000 + 200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WindowId window = made(c.kind, c.title);
    show(window);
    placement->move_resize(window, c.target.left, c.target.top, c.target.width(), c.target.height(), c.topmost);
    EXPECT_TRUE(eventually([&] { return placement->rect(window) == c.target; }))
        << ::testing::PrintToString(placement->rect(window));
    if (c.topmost && c.kind != Kind::popup) {
      EXPECT_TRUE(eventually([&] { return probe.has_state(window, "_NET_WM_STATE_ABOVE"); }));
    }
    // A move keeps the size.
    placement->move(window, c.target.left + 7, c.target.top + 5);
    EXPECT_TRUE(eventually([&] {
      return placement->rect(window) ==
             Rect{c.target.left + 7, c.target.top + 5, c.target.right + 7, c.target.bottom + 5};
    }));
  }
}

TEST_F(WindowServicesTest, ShownWithoutActivationTheFocusStaysWithTheUsersWindow) {
  WindowId dock = made(Kind::dock, "dock");
  WindowId main = made(Kind::normal, "main");
  WindowId preview = made(Kind::popup, "preview");
  for (WindowId window : {dock, main, preview}) {
    placement->show_no_activate(window);
    EXPECT_TRUE(eventually([&] { return placement->is_visible(window); }));
  }
  // The window manager had its chance to hand the focus over.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(probe.active(), _holder);

  placement->make_tool_window(dock);
  EXPECT_TRUE(eventually([&] {
    return probe.has_state(dock, "_NET_WM_STATE_SKIP_TASKBAR") && probe.has_state(dock, "_NET_WM_STATE_ABOVE");
  }));
  EXPECT_FALSE(probe.accepts_input(dock));
  EXPECT_EQ(probe.active(), _holder);

  placement->hide(main);
  EXPECT_TRUE(eventually([&] { return !placement->is_visible(main); }));
}

TEST_F(WindowServicesTest, NoActivateIsTheInputHintAndBringToFrontClearsIt) {
  WindowId main = made(Kind::normal, "main");
  show(main);
  ASSERT_TRUE(eventually([&] { return placement->is_visible(main); }));
  placement->set_noactivate(main, true);
  EXPECT_TRUE(eventually([&] { return !probe.accepts_input(main); }));
  gui([&] { gtk_window_present(GTK_WINDOW(_widgets[_holder])); });
  ASSERT_TRUE(eventually([&] { return probe.active() == _holder; }));

  // Copies of the request reach every client that listens on the root window.
  Probe listener;
  ::XSelectInput(listener.get(), DefaultRootWindow(listener.get()), SubstructureNotifyMask);
  ::XSync(listener.get(), False);
  EXPECT_TRUE(placement->bring_to_front(main));
  EXPECT_EQ(probe.active(), main);
  EXPECT_TRUE(probe.accepts_input(main));

  bool seen = false;
  Atom request = listener.atom("_NET_ACTIVE_WINDOW");
  while (::XPending(listener.get()) > 0) {
    XEvent event;
    ::XNextEvent(listener.get(), &event);
    if (event.type == ClientMessage && event.xclient.message_type == request &&
        static_cast<WindowId>(event.xclient.window) == main) {
      seen = true;
      EXPECT_EQ(event.xclient.data.l[0], 2) << "source indication";
      EXPECT_NE(event.xclient.data.l[1], 0) << "a server timestamp, not CurrentTime";
    }
  }
  EXPECT_TRUE(seen);

  // A minimised window comes back as well.
  placement->minimize(main);
  ASSERT_TRUE(eventually([&] { return probe.active() != main; }));
  EXPECT_TRUE(placement->bring_to_front(main));
  EXPECT_EQ(probe.active(), main);
  EXPECT_TRUE(eventually([&] { return !probe.has_state(main, "_NET_WM_STATE_HIDDEN"); }));
}

TEST_F(WindowServicesTest, ToggleMaximizeReportsTheStateAfterTheChange) {
  WindowId main = made(Kind::normal, "main");
  show(main);
  ASSERT_TRUE(eventually([&] { return placement->is_visible(main); }));
  EXPECT_FALSE(placement->is_maximized(main));
  EXPECT_TRUE(placement->toggle_maximize(main));
  EXPECT_TRUE(placement->is_maximized(main));
  EXPECT_FALSE(placement->toggle_maximize(main));
  EXPECT_FALSE(placement->is_maximized(main));
}

TEST_F(WindowServicesTest, FindOwnWindowMatchesTheWholeTitleOfThisProcessOnly) {
  WindowId dock = made(Kind::dock, "Plivek Dock");
  WindowId preview = made(Kind::popup, "Plivek Preview");
  // Another program with a window of the same title.
  std::string self = "/proc/self/exe";
  char path[4096] = {};
  ASSERT_GT(::readlink(self.c_str(), path, sizeof path - 1), 0);
  std::vector<std::string> argv_text = {path, "--foreign-window", "Plivek Launcher v2.1"};
  std::vector<char*> argv;
  for (auto& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, path, nullptr, nullptr, argv.data(), environ), 0);
  bool foreign_shown = eventually(
      [&] {
        auto clients = probe.longs(DefaultRootWindow(probe.get()), "_NET_CLIENT_LIST", XA_WINDOW);
        for (unsigned long client : clients) {
          if (probe.text(client, "_NET_WM_NAME") == "Plivek Launcher v2.1") {
            return true;
          }
        }
        return false;
      },
      10000ms);
  EXPECT_TRUE(foreign_shown);

  EXPECT_EQ(placement->find_own_window("Plivek Dock"), dock);
  EXPECT_EQ(placement->find_own_window("Plivek Preview"), preview);
  EXPECT_EQ(placement->find_own_window("plivek dock"), 0);
  EXPECT_EQ(placement->find_own_window("Plivek Launcher v2.1"), 0);
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST_F(WindowServicesTest, WindowsIdeasSaySoAndDarkModeIsTheThemeVariant) {
  WindowId main = made(Kind::normal, "main");
  show(main);
  EXPECT_EQ(placement->lock_foreground(true), NativeResult::not_supported());
  EXPECT_EQ(placement->lock_foreground(false), NativeResult::not_supported());
  EXPECT_FALSE(placement->get_exstyle(main).has_value());
  EXPECT_EQ(chrome->enable_custom_frame(main), NativeResult::not_supported());

  BackdropResults results = chrome->apply_backdrop(main, Backdrop::mica, true);
  EXPECT_EQ(results.dark_mode, NativeResult::done());
  for (const NativeResult& step :
       {results.extend_frame, results.nc_rendering, results.backdrop, results.round_corners}) {
    EXPECT_EQ(step, NativeResult::not_supported());
  }
  EXPECT_EQ(probe.text(static_cast<Window>(main), "_GTK_THEME_VARIANT"), "dark");
  EXPECT_TRUE(chrome->set_dark_mode(main, false).ok());
  EXPECT_EQ(probe.text(static_cast<Window>(main), "_GTK_THEME_VARIANT"), "light");
  // A window that is gone is a failure, not a success.
  EXPECT_EQ(chrome->set_dark_mode(0x1FFFFFF0, true).kind, NativeResult::Kind::failed);
}

TEST_F(WindowServicesTest, PopupMenuGivesTheChosenIdOrZeroWhenDismissed) {
  WindowId dock = made(Kind::dock, "dock");
  show(dock);
  const std::vector<MenuItem> items = {{10, "Open", 0}, {0, "", 0}, {11, "Auto-hide", MENU_CHECKED}};
  struct Case {
    const char* keys;
    std::uint32_t expected;
  } cases[] = {{"Down Return", 10}, {"Down Down Return", 11}, {"Escape", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::uint32_t chosen = 12345;
    std::thread menu([&] { chosen = chrome->popup_menu(dock, items, {500, 400}, true); });
    // The open menu holds the pointer and keyboard grabbed.
    EXPECT_TRUE(eventually([&] { return chrome->in_move_size_loop(dock); }));
    // Its window has its top-left corner at the point asked for.
    WindowId menu_window = 0;
    gui([&] {
      GList* all = gtk_window_list_toplevels();
      for (GList* item = all; item != nullptr; item = item->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child != nullptr && GTK_IS_MENU(child) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
          menu_window = static_cast<WindowId>(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(item->data))));
        }
      }
      g_list_free(all);
    });
    EXPECT_NE(menu_window, 0);
    EXPECT_TRUE(menu_window != 0 && eventually([&] {
                  Rect placed = placement->rect(menu_window);
                  return placed.left == 500 && placed.top == 400;
                }))
        << ::testing::PrintToString(placement->rect(menu_window));
    xdotool(std::string("key ") + c.keys);
    menu.join();
    EXPECT_EQ(chosen, c.expected);
  }
}

TEST_F(WindowServicesTest, TitleBarDragGoesToTheWindowManagersLoop) {
  WindowId main = made(Kind::normal, "main");
  show(main);
  placement->move_resize(main, 200, 200, 500, 400);
  ASSERT_TRUE(eventually([&] { return placement->rect(main) == Rect{200, 200, 700, 600}; }));
  WindowDrag drag(*screens, *placement, *chrome);

  // A click that ended before anything happened moves nothing.
  xdotool("mousemove 300 210");
  EXPECT_EQ(drag.begin_native_move(main, {880, 580}), MOVE_RELEASED);
  EXPECT_EQ(placement->rect(main), (Rect{200, 200, 700, 600}));

  xdotool("mousedown 1");
  ASSERT_TRUE(eventually([&] { return screens->lbutton_down(); }));
  EXPECT_EQ(drag.begin_native_move(main, {880, 580}), MOVE_NATIVE);
  // The window manager follows only the motion it sees after its grab, which a loaded machine
  // may take a while to make: the pointer keeps arriving at its place until the window follows.
  EXPECT_TRUE(eventually([&] {
    xdotool("mousemove 401 261");
    xdotool("mousemove 400 260");
    return placement->rect(main) == Rect{300, 250, 800, 650};
  })) << ::testing::PrintToString(placement->rect(main));
  xdotool("mouseup 1");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(placement->rect(main), (Rect{300, 250, 800, 650}));
}

}  // namespace
}  // namespace plivek::platform
