/*
 * Reads and changes the placement of top-level X windows: position, size, shape, stacking,
 * visibility, maximised state and activation. Most changes take one of two routes: a window that
 * GTK owns in this process is changed through GTK on the GUI thread, and any other window gets
 * plain Xlib calls or EWMH requests over a connection opened for that call. Queries of the state
 * read the X server directly, for GTK's windows too. Requests to a window manager take effect
 * later, so the calls that report a result poll the server for a limited time.
 */
#include <gdk/gdkx.h>
#include <unistd.h>

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shapeconst.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/linux/outer_rect.h"
#include "platform/windowing/window_placement.h"

namespace plivek::platform {

namespace {

using linux_gui::own_gtk_window;
using linux_gui::run_on_gui_thread;
using linux_x::XDisplay;

// Values of the WM_STATE property as ICCCM defines them, compared with what wm_state() reads.
constexpr long NORMAL_STATE = 1;
constexpr long ICONIC_STATE = 3;
// Window managers answer state requests asynchronously; calls that report the state afterwards
// wait this long at most.
constexpr auto STATE_WAIT = std::chrono::milliseconds(1000);
// With a wait of 1000 ms and a poll of 10 ms, a test that never succeeds is tried about 100 times.
constexpr auto STATE_POLL = std::chrono::milliseconds(10);

// Runs `own` on the GUI thread when the window is one of this process's GTK windows; gives
// false (and `own` did not run) for every other window.
template <class Own>
bool on_own_window(WindowId id, Own own) {
  if (!linux_gui::gtk_in_use()) {
    return false;
  }
  // The lambda writes this local by reference and it is read right after the call, so
  // run_on_gui_thread must not return before the lambda has run. The same holds for everything the
  // callers' lambdas capture.
  bool done = false;
  run_on_gui_thread([&] {
    if (GtkWindow* window = own_gtk_window(static_cast<unsigned long>(id))) {
      own(window);
      done = true;
    }
  });
  return done;
}

// One _NET_WM_STATE message can carry two states. Passing both lets the window manager change them
// in a single step, as with the vertical and horizontal halves of maximising; 0 in the second
// place means there is none.
void change_state(const XDisplay& x, Window window, long action, const char* first, const char* second = nullptr) {
  x.send_to_root(window, "_NET_WM_STATE", action, static_cast<long>(x.atom(first)),
                 second != nullptr ? static_cast<long>(x.atom(second)) : 0, linux_x::SOURCE_PAGER);
}

// Both halves must be set. A window stretched only vertically counts as not maximised, so toggling
// it adds both states instead of removing one.
bool maximized(const XDisplay& x, Window window) {
  return x.has_state(window, "_NET_WM_STATE_MAXIMIZED_VERT") && x.has_state(window, "_NET_WM_STATE_MAXIMIZED_HORZ");
}

// Popups that bypass the window manager stay above by being raised; managed windows by state.
void keep_above_own(GtkWindow* window, bool topmost) {
  gtk_window_set_keep_above(window, topmost);
  // The GDK window is null until the widget is realized. In that case only the keep-above setting
  // is stored and nothing is raised.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (topmost && gdk != nullptr && gdk_window_get_window_type(gdk) == GDK_WINDOW_TEMP) {
    gdk_window_raise(gdk);
  }
}

// Changes only the input field: the hints already on the window are fetched, edited and written
// back whole, so its icon, group and other flags survive. A window without hints starts from a
// zeroed struct.
void set_input_hint(const XDisplay& x, Window window, bool accepts) {
  linux_x::XMemory<XWMHints> hints(::XGetWMHints(x.get(), window));
  XWMHints fresh{};
  XWMHints* use = hints ? hints.get() : &fresh;
  // A missing InputHint flag is read as accepting input. Asking such a window to accept therefore
  // writes nothing, while asking it to refuse sets the flag and the value.
  bool current = (use->flags & InputHint) == 0 || use->input != False;
  if (current != accepts) {
    use->flags |= InputHint;
    use->input = accepts ? True : False;
    ::XSetWMHints(x.get(), window, use);
  }
}

// Tests before it looks at the clock, so a condition that already holds returns at once and the
// test runs at least once. It sleeps on the calling thread, which is blocked for up to STATE_WAIT.
template <class Test>
bool wait_for(Test test) {
  auto deadline = std::chrono::steady_clock::now() + STATE_WAIT;
  while (!test()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(STATE_POLL);
  }
  return true;
}

// Adds no fields of its own: each call resolves the id afresh, so nothing here goes stale when a
// window disappears between calls.
class XWindowPlacement final : public WindowPlacement {
 public:
  Rect rect(WindowId id) override {
    XDisplay x;
    // All zeros stand for a failed connection as well as for a window that is gone.
    return x ? linux_x::window_outer_rect(x, linux_x::to_window(id)) : Rect{};
  }

  void move(WindowId id, int left, int top) override {
    if (on_own_window(id, [&](GtkWindow* window) { gtk_window_move(window, left, top); })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      ::XMoveWindow(x.get(), window, left, top);
    }
  }

  // Here topmost only ever adds the state. Passing false leaves a window that is already above
  // where it is; set_topmost(id, false) is what removes it.
  void move_resize(WindowId id, int left, int top, int width, int height, bool topmost) override {
    if (width <= 0 || height <= 0) {
      return;  // X has no empty windows
    }
    if (on_own_window(id, [&](GtkWindow* window) {
          // GTK keeps the size it last asked for; a bare X resize would be undone by its hints.
          gtk_window_move(window, left, top);
          gtk_window_resize(window, width, height);
          if (topmost) {
            keep_above_own(window, true);
          }
        })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      ::XMoveResizeWindow(x.get(), window, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height));
      if (topmost) {
        change_state(x, window, linux_x::STATE_ADD, "_NET_WM_STATE_ABOVE");
      }
    }
  }

  // Limits both what is drawn and what takes clicks to the given part, in window coordinates. An
  // empty optional leaves the region at None, which removes the shape and makes the whole window
  // visible again.
  void set_visible_part(WindowId id, const std::optional<Rect>& part) override {
    // Straight on the X window, ours too: GDK does not pass a shape on to a toplevel's window, and
    // the window manager shapes its frame after the client's.
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      XserverRegion region = None;
      if (part) {
        // Negative sizes are clamped to 0, since the unsigned cast would turn -1 into 65535. A
        // part of zero size gives an empty region, which hides the window entirely; that is not
        // the same as passing no part.
        XRectangle r{static_cast<short>(part->left), static_cast<short>(part->top),
                     static_cast<unsigned short>(std::max(0, part->width())),
                     static_cast<unsigned short>(std::max(0, part->height()))};
        region = ::XFixesCreateRegion(x.get(), &r, 1);
      }
      for (int kind : {ShapeBounding, ShapeInput}) {
        ::XFixesSetWindowShapeRegion(x.get(), window, kind, 0, 0, region);
      }
      // The server copies the region into the window's shape, so it can be destroyed straight
      // away.
      if (region != None) {
        ::XFixesDestroyRegion(x.get(), region);
      }
    }
  }

  void set_topmost(WindowId id, bool topmost) override {
    if (on_own_window(id, [&](GtkWindow* window) { keep_above_own(window, topmost); })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      change_state(x, window, topmost ? linux_x::STATE_ADD : linux_x::STATE_REMOVE, "_NET_WM_STATE_ABOVE");
    }
  }

  void show_no_activate(WindowId id) override {
    if (on_own_window(id, [&](GtkWindow* window) {
          // A window mapped with a user time of 0 is not focused by the window manager.
          gtk_window_set_focus_on_map(window, FALSE);
          gtk_widget_show(GTK_WIDGET(window));
        })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      // Xlib takes format-32 property data as an array of long, whatever the size of long, so this
      // must not become a 32-bit integer. The property is written before the window is mapped
      // because the window manager reads it when deciding on focus.
      long zero = 0;
      ::XChangeProperty(x.get(), window, x.atom("_NET_WM_USER_TIME"), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&zero), 1);
      ::XMapWindow(x.get(), window);
    }
  }

  // Withdrawing does more than unmapping: it also sends the notice that ICCCM requires, so the
  // window manager lets go of a window that is minimised and hence already unmapped.
  void hide(WindowId id) override {
    if (on_own_window(id, [&](GtkWindow* window) { gtk_widget_hide(GTK_WIDGET(window)); })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      ::XWithdrawWindow(x.get(), window, DefaultScreen(x.get()));
    }
  }

  bool is_visible(WindowId id) override {
    XDisplay x;
    Window window = linux_x::to_window(id);
    XWindowAttributes attributes;
    if (!x || window == None || ::XGetWindowAttributes(x.get(), window, &attributes) == 0) {
      return false;
    }
    // A minimised window is unmapped but still counts as shown.
    long state = x.wm_state(window);
    // The map state answers for popups that bypass the window manager and so carry no WM_STATE.
    // The normal state covers windows that the manager keeps unmapped for now, for example on
    // another workspace.
    return attributes.map_state == IsViewable || state == NORMAL_STATE || state == ICONIC_STATE;
  }

  void make_tool_window(WindowId id) override {
    if (on_own_window(id, [&](GtkWindow* window) {
          gtk_window_set_skip_taskbar_hint(window, TRUE);
          gtk_window_set_skip_pager_hint(window, TRUE);
          gtk_window_set_accept_focus(window, FALSE);
          gtk_window_set_focus_on_map(window, FALSE);
          // The hints come first so that they are in place when the window is mapped.
          // keep_above_own comes after, because showing the window realizes it and raising a popup
          // needs its GDK window.
          gtk_widget_show(GTK_WIDGET(window));
          keep_above_own(window, true);
        })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      set_input_hint(x, window, false);
      change_state(x, window, linux_x::STATE_ADD, "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER");
      change_state(x, window, linux_x::STATE_ADD, "_NET_WM_STATE_ABOVE");
      ::XMapWindow(x.get(), window);
    }
  }

  // X's counterpart of a window that clicks do not activate is the input hint of WM_HINTS.
  void set_noactivate(WindowId id, bool enabled) override {
    if (on_own_window(id, [&](GtkWindow* window) {
          // Accepting focus is the opposite of noactivate, so equal values mean the setting is
          // wrong: with enabled true and focus accepted, it is switched to false. When they
          // differ, nothing is touched.
          if (gtk_window_get_accept_focus(window) == enabled) {
            gtk_window_set_accept_focus(window, !enabled);
          }
        })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      set_input_hint(x, window, !enabled);
    }
  }

  std::optional<std::uint32_t> get_exstyle(WindowId) override { return std::nullopt; }

  void minimize(WindowId id) override {
    if (on_own_window(id, [&](GtkWindow* window) { gtk_window_iconify(window); })) {
      return;
    }
    XDisplay x;
    if (Window window = linux_x::to_window(id); x && window != None) {
      ::XIconifyWindow(x.get(), window, DefaultScreen(x.get()));
    }
  }

  // Returns the state the window ends in, not whether the request succeeded. If the window manager
  // ignores it, the call waits out STATE_WAIT and gives the old state.
  bool toggle_maximize(WindowId id) override {
    XDisplay x;
    Window window = linux_x::to_window(id);
    if (!x || window == None) {
      return false;
    }
    bool was = maximized(x, window);
    if (!on_own_window(id, [&](GtkWindow* own) {
          if (was) {
            gtk_window_unmaximize(own);
          } else {
            gtk_window_maximize(own);
          }
        })) {
      change_state(x, window, was ? linux_x::STATE_REMOVE : linux_x::STATE_ADD, "_NET_WM_STATE_MAXIMIZED_VERT",
                   "_NET_WM_STATE_MAXIMIZED_HORZ");
    }
    // The window manager answers in its own time; the state read afterwards is the answer.
    wait_for([&] { return maximized(x, window) != was; });
    return maximized(x, window);
  }

  bool is_maximized(WindowId id) override {
    XDisplay x;
    Window window = linux_x::to_window(id);
    return x && window != None && maximized(x, window);
  }

  // No X window manager has a foreground lock; focus stealing is its own policy.
  NativeResult lock_foreground(bool) override { return NativeResult::not_supported(); }

  bool bring_to_front(WindowId id) override {
    XDisplay x;
    Window window = linux_x::to_window(id);
    if (!x || window == None) {
      return false;
    }
    // Undoes an earlier set_noactivate or make_tool_window, since a window whose input hint
    // refuses focus would not be given it.
    set_noactivate(id, false);
    // The own-window call does the restoring as a side effect of the condition, so XMapWindow runs
    // only for minimised windows that are not GTK's.
    if (x.wm_state(window) == ICONIC_STATE && !on_own_window(id, [&](GtkWindow* own) { gtk_window_deiconify(own); })) {
      ::XMapWindow(x.get(), window);
    }
    if (!x.has_window_manager()) {
      ::XRaiseWindow(x.get(), window);
      ::XSetInputFocus(x.get(), window, RevertToParent, x.server_time());
      ::XSync(x.get(), False);
      // With no window manager to ask, the focus is set directly and read back, so the result
      // tells whether the server really gave it to this window.
      Window focus = None;
      int revert = 0;
      ::XGetInputFocus(x.get(), &focus, &revert);
      return focus == window;
    }
    // Window managers weigh an activation by its time; CurrentTime reads as "no idea" and is
    // refused by the stricter ones, so the request carries the server's time now.
    auto active = x.longs(x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
    // The message carries the source, the time and the window active until now, or 0 if none is
    // known. The manager may still refuse, which shows as false after the wait.
    x.send_to_root(window, "_NET_ACTIVE_WINDOW", linux_x::SOURCE_PAGER, static_cast<long>(x.server_time()),
                   active.empty() ? 0 : static_cast<long>(active[0]));
    return wait_for([&] {
      auto now = x.longs(x.root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, 1);
      return !now.empty() && now[0] == window;
    });
  }

  WindowId find_own_window(const std::string& title) override {
    if (linux_gui::gtk_in_use()) {
      WindowId found = 0;
      run_on_gui_thread([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* item = all; item != nullptr && found == 0; item = item->next) {
          GtkWindow* window = GTK_WINDOW(item->data);
          const char* name = gtk_window_get_title(window);
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
          // The title must match exactly. A window not yet realized has no X id to return and is
          // passed over.
          if (name != nullptr && title == name && gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
            found = static_cast<WindowId>(GDK_WINDOW_XID(gdk));
          }
        }
        // Frees only the list; the windows in it still belong to GTK.
        g_list_free(all);
      });
      return found;
    }
    return find_by_pid(title);
  }

 private:
  // Without GTK: the top-level windows that carry this process's id.
  static WindowId find_by_pid(const std::string& title) {
    XDisplay x;
    if (!x) {
      return 0;
    }
    auto place = x.tree(x.root());
    if (!place) {
      return 0;
    }
    const auto& children = place->children;
    WindowId found = 0;
    auto pid = static_cast<unsigned long>(::getpid());
    for (std::size_t i = 0; i < children.size() && found == 0; ++i) {
      Window client = x.client_of(children[i]);
      if (client == None) {
        client = children[i];
      }
      auto owner = x.longs(client, "_NET_WM_PID", XA_CARDINAL, 1);
      // Windows that do not state a process id are skipped even if their title matches, so another
      // program's window of the same name is not returned.
      if (owner.empty() || owner[0] != pid) {
        continue;
      }
      char* raw_name = nullptr;
      ::XFetchName(x.get(), client, &raw_name);
      linux_x::XMemory<char> name(raw_name);
      if (name && title == name.get()) {
        found = static_cast<WindowId>(client);
      }
    }
    return found;
  }
};

}  // namespace

std::unique_ptr<WindowPlacement> make_window_placement() { return std::make_unique<XWindowPlacement>(); }

}  // namespace plivek::platform
