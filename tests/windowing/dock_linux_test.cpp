// The dock controller on the real desktop services: a dock-type GTK window in Xvfb split into two
// monitors, openbox as the window manager, the pointer moved with xdotool, the auto-hide thread
// and the slides running on real time. Positions are read back from the X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "launcher/dock.h"
#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/window_placement.h"
#include "support/eventually.h"

// Xlib's macros collide with names in the headers above, so it comes last.
#include <gdk/gdkx.h>

namespace plivek::platform {
namespace {

using namespace std::chrono_literals;

using test::eventually;

void pointer_to(int x, int y) {
  std::string command = "/usr/bin/xdotool mousemove " + std::to_string(x) + " " + std::to_string(y);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

constexpr unsigned long BLACK = 0;

// The colour of one pixel of the screen as the server shows it; the session's root is black.
unsigned long root_pixel(int x, int y) {
  Display* display = gdk_x11_get_default_xdisplay();
  unsigned long value = 0;
  linux_gui::run_on_gui_thread([&] {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image != nullptr) {
      value = XGetPixel(image, 0, 0) & 0xffffff;
      XDestroyImage(image);
    }
  });
  return value;
}

class Owner : public DockOwner {
 public:
  std::mutex lock;
  DockPrefs prefs;
  DockPrefs dock_prefs() override {
    std::lock_guard guard(lock);
    return prefs;
  }
  void save_dock_prefs(const DockPrefs& p) override {
    std::lock_guard guard(lock);
    prefs = p;
  }
  bool preview_visible() override { return false; }
  void hide_preview() override {}
  void push_to_dock(const std::string&, const Json&) override {}
};

TEST(DockOnTheDesktop, AnchorsCollapsesToItsOwnMonitorAndComesBackAtThatEdge) {
  if (!linux_gui::gtk_in_use()) {
    GTEST_SKIP() << "no X display";
  }
  auto screens = make_screens();
  auto placement = make_window_placement();
  std::vector<MonitorInfo> monitors = screens->monitors();
  ASSERT_EQ(monitors.size(), 2u) << "the session splits the screen into monitors A and B";
  const MonitorInfo& a = monitors[0].monitor.left == 0 ? monitors[0] : monitors[1];
  const MonitorInfo& b = monitors[0].monitor.left == 0 ? monitors[1] : monitors[0];

  GtkWidget* window = nullptr;
  WindowId id = 0;
  ASSERT_TRUE(linux_gui::run_on_gui_thread([&] {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "dock under test");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 56);
    gtk_widget_realize(window);
    id = static_cast<WindowId>(GDK_WINDOW_XID(gtk_widget_get_window(window)));
  }));
  pointer_to(b.monitor.left + 400, 300);

  Owner owner;
  owner.prefs.auto_hide = true;
  {
    DockController dock(owner, *screens, *placement);
    dock.attach(id);
    dock.set_content_length(400);
    dock.set_visible(true);
    const int x = (a.work.left + a.work.right) / 2 - 200;
    const int y = a.work.bottom - 56 - 12;
    EXPECT_TRUE(eventually([&] {
      return placement->rect(id) == Rect{x, y, x + 400, y + 56};
    })) << "at "
        << placement->rect(id).left << "," << placement->rect(id).top;

    // Away from the bar: it collapses to the bottom of monitor A itself, 4 pixels left showing.
    EXPECT_TRUE(eventually([&] { return placement->rect(id).top == a.monitor.bottom - 4; }))
        << "top " << placement->rect(id).top;
    EXPECT_EQ(placement->rect(id).left, x);

    // The bottom edge of monitor B does not bring it back; that of A does, anywhere along it.
    pointer_to(b.monitor.left + 400, b.monitor.bottom - 1);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(placement->rect(id).top, a.monitor.bottom - 4);
    pointer_to(a.monitor.left + 5, a.monitor.bottom - 1);
    EXPECT_TRUE(eventually([&] { return placement->rect(id).top == y; })) << "top " << placement->rect(id).top;

    // Turned into a column on the left edge of A: width and height swap, centred on the work area.
    pointer_to(b.monitor.left + 400, 300);
    {
      std::lock_guard guard(owner.lock);
      owner.prefs.auto_hide = false;
    }
    dock.set_edge("left");
    const int cy = (a.work.top + a.work.bottom) / 2 - 200;
    EXPECT_TRUE(eventually([&] {
      return placement->rect(id) == Rect{a.work.left + 12, cy, a.work.left + 68, cy + 400};
    })) << "at "
        << placement->rect(id).left << "," << placement->rect(id).top << " " << placement->rect(id).width() << "x"
        << placement->rect(id).height();

    // The right edge of A is shared with B: collapsed there, only the bar's strip inside A shows
    // instead of the bar sliding on into B, and only A's side of the edge brings it back.
    dock.set_edge("right");
    {
      std::lock_guard guard(owner.lock);
      owner.prefs.auto_hide = true;
    }
    const Rect slid{a.monitor.right - 4, cy, a.monitor.right - 4 + 56, cy + 400};
    EXPECT_TRUE(eventually([&] { return placement->rect(id) == slid; }))
        << "at " << placement->rect(id).left << "," << placement->rect(id).top << " " << placement->rect(id).width()
        << "x" << placement->rect(id).height();
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(root_pixel(a.monitor.right - 2, cy + 200), BLACK) << "the strip inside A shows";
    EXPECT_EQ(root_pixel(b.monitor.left + 2, cy + 200), BLACK) << "nothing of the bar shows on B";
    EXPECT_EQ(root_pixel(b.monitor.left + 40, cy + 200), BLACK) << "nothing of the bar shows on B";
    pointer_to(b.monitor.left + 2, cy + 200);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(placement->rect(id), slid);
    pointer_to(a.monitor.right - 1, cy + 10);
    const int right_x = a.work.right - 56 - 12;
    EXPECT_TRUE(eventually([&] {
      return placement->rect(id) == Rect{right_x, cy, right_x + 56, cy + 400};
    })) << "at "
        << placement->rect(id).left << "," << placement->rect(id).top << " " << placement->rect(id).width() << "x"
        << placement->rect(id).height();
    std::this_thread::sleep_for(100ms);
    EXPECT_NE(root_pixel(right_x + 40, cy + 200), BLACK) << "the whole bar shows again";
  }
  linux_gui::run_on_gui_thread([&] { gtk_widget_destroy(window); });
}

// Collapsed with nothing pending, the auto-hide thread waits for the pointer; the wait here is far
// longer than the test, so only a device's motion can bring the bar back, and only the stop wakes
// the thread for the end.
TEST(DockOnTheDesktop, CollapsedBarWaitingForThePointerComesBackWhenADeviceReachesTheEdge) {
  if (!linux_gui::gtk_in_use()) {
    GTEST_SKIP() << "no X display";
  }
  auto screens = make_screens();
  auto placement = make_window_placement();
  std::vector<MonitorInfo> monitors = screens->monitors();
  ASSERT_EQ(monitors.size(), 2u);
  const MonitorInfo& a = monitors[0].monitor.left == 0 ? monitors[0] : monitors[1];
  GtkWidget* window = nullptr;
  WindowId id = 0;
  ASSERT_TRUE(linux_gui::run_on_gui_thread([&] {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
    gtk_widget_realize(window);
    id = static_cast<WindowId>(GDK_WINDOW_XID(gtk_widget_get_window(window)));
  }));
  pointer_to(a.monitor.left + 100, 300);
  Owner owner;
  owner.prefs.auto_hide = true;
  DockController::Options options;
  options.idle_wait = 120s;
  auto dock = std::make_unique<DockController>(owner, *screens, *placement, options);
  dock->attach(id);
  dock->set_content_length(400);
  dock->set_visible(true);
  const int y = a.work.bottom - 56 - 12;
  ASSERT_TRUE(eventually([&] { return placement->rect(id).top == a.monitor.bottom - 4; }));

  // Put beside the edge without motion, then moved onto it by a device: the bar comes out.
  std::this_thread::sleep_for(200ms);
  pointer_to(a.monitor.left + 100, a.monitor.bottom - 20);
  std::string onto = "/usr/bin/xdotool mousemove_relative -- 0 19";
  ASSERT_EQ(std::system(onto.c_str()), 0);
  EXPECT_TRUE(eventually([&] { return placement->rect(id).top == y; })) << "top " << placement->rect(id).top;

  // Away again it collapses; the stop then ends the thread's wait at once.
  std::string away = "/usr/bin/xdotool mousemove_relative -- 0 -500";
  ASSERT_EQ(std::system(away.c_str()), 0);
  ASSERT_TRUE(eventually([&] { return placement->rect(id).top == a.monitor.bottom - 4; }));
  std::this_thread::sleep_for(200ms);
  auto t0 = std::chrono::steady_clock::now();
  dock.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s) << "the stop did not wake the waiting thread";
  linux_gui::run_on_gui_thread([&] { gtk_widget_destroy(window); });
}

}  // namespace
}  // namespace plivek::platform
