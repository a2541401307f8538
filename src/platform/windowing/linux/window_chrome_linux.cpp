#include <gdk/gdkx.h>

#include <cstring>

#include "base/callback_guard.h"
#include "platform/linux/x_display.h"
#include "platform/windowing/geometry.h"
#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/window_chrome.h"

namespace plivek::platform {

namespace {

using linux_gui::own_gtk_window;
using linux_gui::run_on_gui_thread;
using linux_x::XDisplay;

// _NET_WM_MOVERESIZE directions.
constexpr long MOVERESIZE_MOVE = 8;

long moveresize_direction(int hit_test) {
  switch (hit_test) {
    case HIT_TOPLEFT:
      return 0;
    case HIT_TOP:
      return 1;
    case HIT_TOPRIGHT:
      return 2;
    case HIT_RIGHT:
      return 3;
    case HIT_BOTTOMRIGHT:
      return 4;
    case HIT_BOTTOM:
      return 5;
    case HIT_BOTTOMLEFT:
      return 6;
    case HIT_LEFT:
      return 7;
    default:
      return MOVERESIZE_MOVE;
  }
}

GdkWindowEdge gdk_edge(int hit_test) {
  switch (hit_test) {
    case HIT_TOPLEFT:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case HIT_TOP:
      return GDK_WINDOW_EDGE_NORTH;
    case HIT_TOPRIGHT:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case HIT_RIGHT:
      return GDK_WINDOW_EDGE_EAST;
    case HIT_BOTTOMRIGHT:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case HIT_BOTTOM:
      return GDK_WINDOW_EDGE_SOUTH;
    case HIT_BOTTOMLEFT:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    default:
      return GDK_WINDOW_EDGE_WEST;
  }
}

bool button1_down(const XDisplay& x) {
  Window root = None;
  Window child = None;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  ::XQueryPointer(x.get(), x.root(), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  return (mask & Button1Mask) != 0;
}

// One menu run: the id of the activated item, and the nested loop that waits for the menu.
struct MenuRun {
  GMainLoop* loop = nullptr;
  std::uint32_t chosen = 0;
};

void on_item_activate(GtkMenuItem* item, gpointer data) {
  guard_callback("a menu item's handler", [&] {
    static_cast<MenuRun*>(data)->chosen =
        static_cast<std::uint32_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "plivek-menu-id")));
  });
}

gboolean quit_loop(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

// GTK closes the menu before it activates the chosen item, so the loop ends on the next idle
// turn, once the activation ran.
void on_menu_deactivate(GtkMenuShell*, gpointer data) {
  guard_callback("the menu's close handler", [&] {
    g_idle_add_full(G_PRIORITY_LOW, quit_loop, g_main_loop_ref(static_cast<MenuRun*>(data)->loop),
                    reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  });
}

std::uint32_t run_menu(WindowId owner, const std::vector<MenuItem>& items, Point at, bool dark) {
  // Like the menu theme on Windows, the preference is the process's: every menu after this
  // one follows it too.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  MenuRun run;
  for (const MenuItem& item : items) {
    GtkWidget* widget = nullptr;
    if (item.id == 0) {
      widget = gtk_separator_menu_item_new();
    } else if ((item.flags & MENU_CHECKED) != 0) {
      widget = gtk_check_menu_item_new_with_label(item.label.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), TRUE);
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
    }
    if (item.id != 0) {
      g_object_set_data(G_OBJECT(widget), "plivek-menu-id", GUINT_TO_POINTER(item.id));
      gtk_widget_set_sensitive(widget, (item.flags & MENU_GRAYED) == 0);
      g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), &run);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);

  // The menu belongs to its owner, which keeps it on the owner's screen and stacks it above.
  GdkDisplay* display = gdk_display_get_default();
  if (GtkWindow* own = own_gtk_window(static_cast<unsigned long>(owner))) {
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(own), nullptr);
  }
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkRectangle point{at.x, at.y, 1, 1};

  run.loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_deactivate), &run);
  // The menu grabs the pointer through the event that opened it; the page's click reached us as a
  // call, so a press at the point stands for it.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  trigger->button.window = GDK_WINDOW(g_object_ref(root));
  trigger->button.button = 3;
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.x_root = at.x;
  trigger->button.y_root = at.y;
  gdk_event_set_device(trigger, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &point, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  if (gtk_widget_get_visible(menu)) {
    g_main_loop_run(run.loop);
  }
  g_signal_handlers_disconnect_by_data(menu, &run);
  gtk_container_foreach(
      GTK_CONTAINER(menu), [](GtkWidget* child, gpointer data) { g_signal_handlers_disconnect_by_data(child, data); },
      &run);
  g_main_loop_unref(run.loop);
  if (gtk_menu_get_attach_widget(GTK_MENU(menu)) != nullptr) {
    gtk_menu_detach(GTK_MENU(menu));
  }
  gtk_widget_destroy(menu);
  g_object_unref(menu);
  return run.chosen;
}

class XWindowChrome final : public WindowChrome {
 public:
  // The frame and its backdrop belong to the window manager (or a compositor) on X.
  BackdropResults apply_backdrop(WindowId window, Backdrop, bool dark) override {
    BackdropResults out{NativeResult::not_supported(), set_dark_mode(window, dark), NativeResult::not_supported(),
                        NativeResult::not_supported(), NativeResult::not_supported()};
    return out;
  }

  // Window managers and compositors draw the frame of a window dark when its GTK theme variant
  // says so.
  NativeResult set_dark_mode(WindowId id, bool dark) override {
    Window window = linux_x::to_window(id);
    if (window == None) {
      return NativeResult::failed(BadWindow);
    }
    const char* variant = dark ? "dark" : "light";
    // GTK writes the variant of its own windows itself (it clears it when it realizes one), on its
    // own connection, whose requests may still be queued: ours could reach the server first and be
    // undone. Going through GTK keeps the two in order.
    bool own = false;
    if (linux_gui::gtk_in_use()) {
      run_on_gui_thread([&] {
        if (GtkWindow* gtk = own_gtk_window(window)) {
          if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk))) {
            gdk_x11_window_set_theme_variant(gdk, const_cast<char*>(variant));
            gdk_display_sync(gdk_window_get_display(gdk));
            own = true;
          }
        }
      });
    }
    if (own) {
      return NativeResult::done();
    }
    XDisplay x;
    if (!x) {
      return NativeResult::failed(BadWindow);
    }
    ::XChangeProperty(x.get(), window, x.atom("_GTK_THEME_VARIANT"), x.atom("UTF8_STRING"), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(variant), static_cast<int>(std::strlen(variant)));
    return x.sync_failed() ? NativeResult::failed(BadWindow) : NativeResult::done();
  }

  // A window without decorations already is all client area, and the window manager moves,
  // resizes and maximises it to the work area by itself.
  NativeResult enable_custom_frame(WindowId) override { return NativeResult::not_supported(); }

  // The window manager's loop holds the pointer grabbed; while another client has it, a grab of
  // our own is refused.
  bool in_move_size_loop(WindowId) override {
    XDisplay x;
    if (!x) {
      return false;
    }
    int result = ::XGrabPointer(x.get(), x.root(), False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, None, None,
                                CurrentTime);
    if (result == GrabSuccess) {
      ::XUngrabPointer(x.get(), CurrentTime);
      return false;
    }
    return result == AlreadyGrabbed;
  }

  void start_system_move_size(WindowId id, int hit_test, Point cursor) override {
    Window window = linux_x::to_window(id);
    XDisplay x;
    if (!x || window == None || !button1_down(x)) {
      // Unlike Windows' loop, a window manager's loop started without a held button would go on
      // moving the window after the click ended.
      return;
    }
    bool own = false;
    if (linux_gui::gtk_in_use()) {
      // GTK holds the grab of the press on its own window and must give it up itself.
      run_on_gui_thread([&] {
        GtkWindow* gtk = own_gtk_window(static_cast<unsigned long>(id));
        GdkWindow* gdk = gtk != nullptr ? gtk_widget_get_window(GTK_WIDGET(gtk)) : nullptr;
        if (gdk == nullptr) {
          return;
        }
        own = true;
        if (hit_test == HIT_CAPTION) {
          gdk_window_begin_move_drag(gdk, 1, cursor.x, cursor.y, GDK_CURRENT_TIME);
        } else {
          gdk_window_begin_resize_drag(gdk, gdk_edge(hit_test), 1, cursor.x, cursor.y, GDK_CURRENT_TIME);
        }
      });
    }
    if (own) {
      return;
    }
    ::XUngrabPointer(x.get(), CurrentTime);
    x.send_to_root(window, "_NET_WM_MOVERESIZE", cursor.x, cursor.y, moveresize_direction(hit_test), 1,
                   linux_x::SOURCE_PAGER);
  }

  std::uint32_t popup_menu(WindowId owner, const std::vector<MenuItem>& items, Point at, bool dark) override {
    if (!linux_gui::gtk_in_use()) {
      return 0;
    }
    std::uint32_t chosen = 0;
    run_on_gui_thread([&] { chosen = run_menu(owner, items, at, dark); });
    return chosen;
  }
};

}  // namespace

std::unique_ptr<WindowChrome> make_window_chrome() { return std::make_unique<XWindowChrome>(); }

}  // namespace plivek::platform
