// The X11 desktop service against a private Xvfb server, with windows made by the test itself.
// Where a window manager matters, the test plays that part on the root window.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "launcher/process_monitor.h"
#include "platform/desktop.h"
#include "support/test_support.h"

// Xlib's macros (None, Bool, Status) collide with names in the headers above, so it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// POSIX leaves it to the program to declare this variable; posix_spawn below takes the child's
// environment explicitly, and passing environ gives Xvfb the same variables as the test.
extern char** environ;

namespace plivek::platform {
namespace {

// An X server of this test's own, so nothing else on a shared display can disturb it.
class PrivateXServer {
 public:
  // With -displayfd the server picks a free display number itself and writes it to the given
  // descriptor, so tests running side by side cannot clash over a fixed number. The constructor
  // returns only once that number has arrived, and throws if it does not.
  PrivateXServer() {
    int fds[2];
    if (::pipe(fds) != 0) {
      throw std::runtime_error("pipe failed");
    }
    // The child inherits the write end under the same descriptor number, which is why the number
    // can simply be passed as text.
    std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> argv = {"/usr/bin/Xvfb", "-displayfd", fd_text, "-nolisten",
                                     "tcp",           "-screen",    "0",     "640x480x24"};
    // posix_spawn wants a null-terminated array of mutable pointers. These point into the strings
    // of argv, so argv must stay unchanged until the spawn is done.
    std::vector<char*> args;
    for (auto& arg : argv) {
      args.push_back(arg.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child has no use for the read end. The parent in turn closes the write end after the
    // spawn; otherwise the read below would never see end of file when the server exits without
    // writing.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // The error number is the return value here, not errno; zero means success.
    int error = posix_spawn(&_pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (error != 0) {
      ::close(fds[0]);
      throw std::runtime_error("cannot start Xvfb");
    }
    // The server writes its display number once it accepts connections.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The newline marks the number as complete. A pipe may deliver it in pieces: "1" followed by
    // "2\n" is display 12, not display 1.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd wait{fds[0], POLLIN, 0};
      // Waiting in steps of 200 ms lets the loop look at the deadline again. A timeout (0) and an
      // interrupted wait (-1) are both simply retried.
      if (::poll(&wait, 1, 200) <= 0) {
        continue;
      }
      char buffer[32];
      ssize_t got = ::read(fds[0], buffer, sizeof buffer);
      // Zero is end of file: the write end is closed everywhere, so no more of the number can come
      // and waiting out the deadline is pointless.
      if (got <= 0) {
        break;
      }
      number.append(buffer, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      throw std::runtime_error("Xvfb did not start");
    }
    // "7\n" becomes ":7", the form that both DISPLAY and XOpenDisplay take.
    _name = ":" + number.substr(0, number.find('\n'));
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  // The tests declare the server before their clients, so it is destroyed after them. Stopped
  // earlier, it would break open connections, and Xlib's default reaction to that is to end the
  // process. The waitpid keeps the child from staying behind as a zombie.
  ~PrivateXServer() {
    ::kill(_pid, SIGTERM);
    int status = 0;
    ::waitpid(_pid, &status, 0);
  }
  const std::string& name() const { return _name; }

 private:
  pid_t _pid = -1;
  std::string _name;
};

// The test's own client connection, making windows the way programs do.
class Client {
 public:
  explicit Client(const std::string& display) : _display(::XOpenDisplay(display.c_str())) {
    if (_display == nullptr) {
      throw std::runtime_error("cannot connect to " + display);
    }
    _root = DefaultRootWindow(_display);
  }
  // A copy would close the same connection a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client() { ::XCloseDisplay(_display); }

  Display* display() const { return _display; }
  Window root() const { return _root; }
  Atom atom(const char* name) const { return ::XInternAtom(_display, name, False); }

  // Creates a 100x100 child of the root that carries the given process id. The XSync at the end
  // matters: the service under test has a connection of its own, and the server keeps no order
  // between requests on different connections unless one is known to be finished. The setters
  // below sync for the same reason.
  Window make(std::uint32_t pid, bool map = true, bool override_redirect = false) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = override_redirect ? True : False;
    Window window = ::XCreateWindow(_display, _root, 0, 0, 100, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                                    CWOverrideRedirect, &attributes);
    // Xlib reads format 32 data as an array of long, even where long has 64 bits. Handing it the
    // address of the 32-bit pid would make it read past the variable.
    long value = pid;
    ::XChangeProperty(_display, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(&value), 1);
    if (map) {
      ::XMapWindow(_display, window);
    }
    ::XSync(_display, False);
    return window;
  }
  void set_utf8_name(Window window, const std::string& name) {
    ::XChangeProperty(_display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    ::XSync(_display, False);
  }
  void set_atoms(Window window, const char* property, const std::vector<const char*>& names) {
    // Format 32 again, hence long for each atom.
    std::vector<long> values;
    for (const char* name : names) {
      values.push_back(static_cast<long>(atom(name)));
    }
    ::XChangeProperty(_display, window, atom(property), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    ::XSync(_display, False);
  }
  // Replaces the whole list on each call. Passing {None} stores one entry of zero, which is not
  // the same as an empty list.
  void set_windows(Window window, const char* property, const std::vector<Window>& windows) {
    std::vector<long> values(windows.begin(), windows.end());
    ::XChangeProperty(_display, window, atom(property), XA_WINDOW, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    ::XSync(_display, False);
  }
  void set_wm_state(Window window, long state) {
    // WM_STATE holds two values, the state and the icon window; None says there is no icon window.
    // The property's type is the atom WM_STATE as well.
    long values[2] = {state, None};
    ::XChangeProperty(_display, window, atom("WM_STATE"), atom("WM_STATE"), 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(values), 2);
    ::XSync(_display, False);
  }

  // Waits a bounded time for the next event of one of the given types.
  bool next_event(XEvent& event, std::initializer_list<int> types) {
    // Events of other types met on the way are thrown away, so events must be asked for in the
    // order in which they arrive. On false, the event may hold one of those others.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      // Xlib may already have read events into its own queue, and these no longer make the socket
      // readable. The queue therefore has to be empty before the poll below, or the wait could
      // sleep on an event already here.
      while (::XPending(_display) > 0) {
        ::XNextEvent(_display, &event);
        if (std::find(types.begin(), types.end(), event.type) != types.end()) {
          return true;
        }
      }
      pollfd wait{ConnectionNumber(_display), POLLIN, 0};
      ::poll(&wait, 1, 50);
    }
    return false;
  }

 private:
  Display* _display;
  Window _root;
};

// Keeps the order of the first list, so the result still shows the stacking; the order of the
// second has no effect.
std::vector<TopLevelWindow> only(const std::vector<TopLevelWindow>& windows, const std::vector<Window>& ours) {
  std::vector<TopLevelWindow> out;
  for (const auto& window : windows) {
    if (std::find(ours.begin(), ours.end(), static_cast<Window>(window.handle)) != ours.end()) {
      out.push_back(window);
    }
  }
  return out;
}

std::string own_exe() { return std::filesystem::read_symlink("/proc/self/exe").filename().string(); }

// One service object goes through three settings of DISPLAY: no value, an empty one, and one that
// names no running server. The actions return nothing to compare, so they pass by coming back
// without an exception or a crash.
TEST(DesktopLinux, WithoutADisplayThereAreNoWindowsAndActionsDoNothing) {
  auto desktop = make_desktop();
  for (std::optional<std::string> display : {std::optional<std::string>{}, std::optional<std::string>("")}) {
    test::ScopedEnv env("DISPLAY", display);
    EXPECT_TRUE(desktop->top_level_windows().empty());
    EXPECT_EQ(desktop->foreground_window(), 0);
    EXPECT_EQ(desktop->window_process_id(42), 0u);
    desktop->show_window(42, ShowCommand::restore);
    desktop->set_foreground_window(42);
    desktop->request_close(42);
  }
  // A display that cannot be reached is the same as none.
  test::TempDir dir;
  test::ScopedEnv env("DISPLAY", (dir / "no-server").string() + ":0");
  EXPECT_TRUE(desktop->top_level_windows().empty());
  EXPECT_EQ(desktop->foreground_window(), 0);
}

// X puts each new window on top of its siblings, so the expected list is the order of creation
// reversed. The windows differ in one trait each, and the same set is then used for the process
// scan, activation, closing and windows that have vanished.
TEST(DesktopLinux, ListsTopLevelWindowsTopFirstWithoutAWindowManager) {
  PrivateXServer server;
  test::ScopedEnv env("DISPLAY", server.name());
  Client client(server.name());
  auto pid = static_cast<std::uint32_t>(::getpid());

  Window main = client.make(pid);
  client.set_utf8_name(main, "Wörk – Main");
  Window untitled = client.make(pid);
  // Never mapped. It is expected in the list as not visible, with process id 0 and no title, even
  // though make gave it a process id.
  Window hidden = client.make(pid, false);
  Window palette = client.make(pid);
  // The utility type accounts for the true in the last field of the expected entry, and the scan
  // below leaves this window out.
  client.set_atoms(palette, "_NET_WM_WINDOW_TYPE", {"_NET_WM_WINDOW_TYPE_UTILITY"});
  Window legacy = client.make(pid);
  ::XStoreName(client.display(), legacy, "L\xe9gacy");  // Latin-1, as WM_NAME is
  // Override-redirect marks a window that managers should leave alone. It is passed to the filter
  // below but not expected back, so listing it would fail the test.
  Window popup = client.make(pid, true, true);
  // Process 1 is not the test's own, which makes this window the counterexample when windows of
  // one process share the active state.
  Window foreign = client.make(1);
  client.set_utf8_name(foreign, "Foreign");
  ::XSync(client.display(), False);

  auto desktop = make_desktop();
  auto windows = only(desktop->top_level_windows(), {main, untitled, hidden, palette, legacy, popup, foreign});
  auto id = [](Window w) { return static_cast<WindowId>(w); };
  EXPECT_EQ(windows, (std::vector<TopLevelWindow>{
                         {id(foreign), true, "Foreign", 1, false},
                         {id(legacy), true, "Légacy", pid, false},
                         {id(palette), true, "", pid, true},
                         {id(hidden), false, "", 0, false},
                         {id(untitled), true, "", pid, false},
                         {id(main), true, "Wörk – Main", pid, false},
                     }));

  auto processes = make_process_table();
  ProcessMonitor monitor(*processes, *desktop);
  auto result = monitor.scan_processes({own_exe()});
  // The test's own process comes first; its Xvfb child follows as a descendant without windows.
  ASSERT_GE(result.at(own_exe()).size(), 1u);
  EXPECT_EQ(result.at(own_exe())[0].pid, pid);
  // Of the six listed windows three remain, still top first: foreign belongs to another process,
  // hidden is not visible and palette is a utility window. The blank title is replaced by a
  // placeholder.
  EXPECT_EQ(
      result.at(own_exe())[0].hwnds,
      (std::vector<WindowRecord>{{id(legacy), "Légacy"}, {id(untitled), "Unnamed Window"}, {id(main), "Wörk – Main"}}));

  // With nobody managing windows, activation is a raise and a focus change of our own.
  monitor.activate_window(id(main));
  EXPECT_EQ(desktop->foreground_window(), id(main));
  EXPECT_TRUE(monitor.is_window_active(id(main)));
  EXPECT_TRUE(monitor.is_window_active(id(untitled)));  // same process
  EXPECT_FALSE(monitor.is_window_active(id(foreign)));
  // A top-level window is its own root window; once destroyed, as below, the answer is 0.
  EXPECT_EQ(desktop->root_window(id(main)), id(main));

  // Closing asks the program through WM_DELETE_WINDOW, as a window manager would.
  Atom delete_window = client.atom("WM_DELETE_WINDOW");
  ::XSetWMProtocols(client.display(), main, &delete_window, 1);
  ::XSync(client.display(), False);
  monitor.close_window(id(main));
  XEvent event;
  // ClientMessage events cannot be masked out, so this connection receives one without having
  // selected any input.
  ASSERT_TRUE(client.next_event(event, {ClientMessage}));
  EXPECT_EQ(event.xclient.window, main);
  EXPECT_EQ(event.xclient.message_type, client.atom("WM_PROTOCOLS"));
  EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[0]), delete_window);

  // Vanished windows are harmless.
  ::XDestroyWindow(client.display(), untitled);
  ::XSync(client.display(), False);
  EXPECT_EQ(desktop->window_process_id(id(untitled)), 0u);
  EXPECT_FALSE(monitor.is_window_active(id(untitled)));
  // Requests on a destroyed window make the server answer with an error, and Xlib's default
  // handler ends the process on it. Getting past these two calls is part of the test.
  monitor.activate_window(id(untitled));
  monitor.close_window(id(untitled));
  EXPECT_EQ(desktop->root_window(id(untitled)), 0);
}

// The test's connection acts as the manager: it publishes the client list, then reads the requests
// the service sends to the root and compares them in order. It does not carry them out; the active
// window changes only when the test sets the property itself.
TEST(DesktopLinux, SpeaksEwmhToAWindowManager) {
  PrivateXServer server;
  test::ScopedEnv env("DISPLAY", server.name());
  Client wm(server.name());
  auto pid = static_cast<std::uint32_t>(::getpid());

  // Announce a window manager and take the root's redirection, as a real one does.
  Window check = wm.make(0, false);
  // EWMH wants the property on both the root and the child window, each naming that child. This
  // lets a client tell a running manager from a property left behind by one that has gone.
  wm.set_windows(check, "_NET_SUPPORTING_WM_CHECK", {check});
  wm.set_windows(wm.root(), "_NET_SUPPORTING_WM_CHECK", {check});
  ::XSelectInput(wm.display(), wm.root(), SubstructureRedirectMask | SubstructureNotifyMask);

  // Redirection applies to requests from other connections only. These windows are made by the
  // manager's own connection, so they are mapped at once and cause no MapRequest.
  Window bottom = wm.make(pid);
  Window middle = wm.make(pid);
  Window minimised = wm.make(pid, false);
  // 3 is IconicState in Xutil.h. Unmapped together with this state means minimised, unlike the
  // merely hidden window of the test before.
  wm.set_wm_state(minimised, 3);
  // Mapped, but not among the manager's clients: not a window the user knows.
  wm.make(pid);
  // Bottom of the stack first, as the window manager publishes it.
  wm.set_windows(wm.root(), "_NET_CLIENT_LIST_STACKING", {bottom, middle, minimised});

  auto desktop = make_desktop();
  auto id = [](Window w) { return static_cast<WindowId>(w); };
  std::vector<WindowId> order;
  for (const auto& window : desktop->top_level_windows()) {
    order.push_back(window.handle);
    // This includes the minimised window, although it is not mapped: being iconic does not make it
    // invisible in this sense.
    EXPECT_TRUE(window.visible) << window.handle;
  }
  EXPECT_EQ(order, (std::vector<WindowId>{id(minimised), id(middle), id(bottom)}));
  EXPECT_TRUE(desktop->is_iconic(id(minimised)));
  EXPECT_FALSE(desktop->is_iconic(id(middle)));

  ProcessMonitor monitor(*make_process_table(), *desktop);
  // The three calls are read back below in this same order, so moving one means moving its checks
  // too.
  monitor.activate_window(id(minimised));
  monitor.minimize_window(id(bottom));
  monitor.close_window(id(middle));

  XEvent event;
  // The minimised window is unmapped, so activating it begins with a map, which the redirection
  // turns into a MapRequest. The activation message comes second. Other notifications from the
  // root are skipped by the type filter.
  ASSERT_TRUE(wm.next_event(event, {MapRequest, ClientMessage}));
  EXPECT_EQ(event.type, MapRequest);
  EXPECT_EQ(event.xmaprequest.window, minimised);
  ASSERT_TRUE(wm.next_event(event, {MapRequest, ClientMessage}));
  EXPECT_EQ(event.xclient.message_type, wm.atom("_NET_ACTIVE_WINDOW"));
  EXPECT_EQ(event.xclient.window, minimised);
  EXPECT_EQ(event.xclient.data.l[0], 2);  // from a pager
  ASSERT_TRUE(wm.next_event(event, {MapRequest, ClientMessage}));
  EXPECT_EQ(event.xclient.message_type, wm.atom("WM_CHANGE_STATE"));
  EXPECT_EQ(event.xclient.window, bottom);
  EXPECT_EQ(event.xclient.data.l[0], IconicState);
  ASSERT_TRUE(wm.next_event(event, {MapRequest, ClientMessage}));
  EXPECT_EQ(event.xclient.message_type, wm.atom("_NET_CLOSE_WINDOW"));
  EXPECT_EQ(event.xclient.window, middle);

  // The manager's word on the active window counts, and a sibling of the same process shares it.
  wm.set_windows(wm.root(), "_NET_ACTIVE_WINDOW", {middle});
  EXPECT_EQ(desktop->foreground_window(), id(middle));
  EXPECT_TRUE(monitor.is_window_active(id(bottom)));
  // With no active window there is no process to share the state with, so the sibling loses it as
  // well.
  wm.set_windows(wm.root(), "_NET_ACTIVE_WINDOW", {None});
  EXPECT_FALSE(monitor.is_window_active(id(bottom)));
}

}  // namespace
}  // namespace plivek::platform
