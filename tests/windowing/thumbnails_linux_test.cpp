// Live thumbnails against a real X server (Xvfb with openbox): a plain X window of a known colour
// stands for a tool's window, a GTK popup of this process for the preview, and the screen's
// pixels, read back from the root window, say what the server drew.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/thumbnails.h"
#include "support/eventually.h"

// Xlib's macros collide with names in the headers above, so it comes last.
#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace plivek::platform {
namespace {

using namespace std::chrono_literals;

constexpr unsigned long RED = 0xff0000;
constexpr unsigned long BLUE = 0x0000ff;
constexpr unsigned long PAGE_GREEN = 0x00ff00;

using test::eventually;

class ThumbnailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!linux_gui::gtk_in_use() || _x == nullptr) {
      GTEST_SKIP() << "no X display";
    }
    // The tool's window: managed (so the window manager frames it), one solid colour.
    _target = XCreateSimpleWindow(_x, DefaultRootWindow(_x), 1000, 100, 400, 300, 0, 0, RED);
    XStoreName(_x, _target, "thumbnail target");
    XMapWindow(_x, _target);
    XFlush(_x);
    ASSERT_TRUE(eventually([&] { return viewable(_target) && framed(_target); }));
    // The preview popup at (100, 100), not managed by the window manager, as the host makes it.
    ASSERT_TRUE(linux_gui::run_on_gui_thread([&] {
      _popup = gtk_window_new(GTK_WINDOW_POPUP);
      // The page's own colour, so that what the server shows can be told apart.
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, "window { background: #00ff00; }", -1, nullptr);
      gtk_style_context_add_provider(gtk_widget_get_style_context(_popup), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      g_object_unref(css);
      gtk_window_move(GTK_WINDOW(_popup), 100, 100);
      gtk_window_set_default_size(GTK_WINDOW(_popup), 500, 300);
      gtk_widget_show(_popup);
      _popup_id = static_cast<WindowId>(GDK_WINDOW_XID(gtk_widget_get_window(_popup)));
    }));
    ASSERT_TRUE(eventually([&] { return pixel(100 + 140, 100 + 95) == PAGE_GREEN; }));
  }

  void TearDown() override {
    thumbs.reset();
    if (_popup != nullptr) {
      linux_gui::run_on_gui_thread([&] { gtk_widget_destroy(_popup); });
    }
    if (_target != 0) {
      XDestroyWindow(_x, _target);
      XFlush(_x);
    }
  }

  bool viewable(Window window) {
    XWindowAttributes attrs{};
    return XGetWindowAttributes(_x, window, &attrs) && attrs.map_state == IsViewable;
  }
  bool framed(Window window) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(_x, window, &root, &parent, &children, &count);
    if (children != nullptr) {
      XFree(children);
    }
    return parent != root;
  }
  // One pixel of the screen as the server shows it, 0xRRGGBB.
  unsigned long pixel(int x, int y) {
    XImage* image = XGetImage(_x, DefaultRootWindow(_x), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
      return 0xffffffff;
    }
    unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
  }
  void paint_target(unsigned long colour) {
    XSetWindowBackground(_x, _target, colour);
    XClearWindow(_x, _target);
    XFlush(_x);
  }

  Display* _x = XOpenDisplay(nullptr);
  Window _target = 0;
  GtkWidget* _popup = nullptr;
  WindowId _popup_id = 0;
  std::unique_ptr<Thumbnails> thumbs = make_thumbnails();

 public:
  ~ThumbnailsTest() override {
    if (_x != nullptr) {
      XCloseDisplay(_x);
    }
  }
};

TEST_F(ThumbnailsTest, LiveImageFollowsTheTargetAndGoesAwayWhenUnregistered) {
  ThumbnailId id = thumbs->register_thumbnail(_popup_id, static_cast<WindowId>(_target));
  ASSERT_NE(id, 0);
  // The whole frame: the window manager's decoration makes it larger than the client.
  ThumbnailSize size = thumbs->source_size(id);
  EXPECT_GE(size.cx, 400);
  EXPECT_GT(size.cy, 300);
  // A 240 x 150 box at (20, 20) of the popup: its centre is the target's centre, red.
  ASSERT_TRUE(thumbs->update_thumbnail(id, Rect{20, 20, 260, 170}));
  EXPECT_TRUE(eventually([&] { return pixel(100 + 140, 100 + 95) == RED; })) << std::hex << pixel(240, 195);
  EXPECT_EQ(pixel(100 + 300, 100 + 95), PAGE_GREEN);  // outside the box the page shows

  // Paint after paint, each shows: no damage report may be left waiting in the queue.
  for (int i = 0; i < 60; ++i) {
    unsigned long colour = i % 2 == 0 ? BLUE : RED;
    paint_target(colour);
    ASSERT_TRUE(eventually([&] { return pixel(100 + 140, 100 + 95) == colour; })) << "paint " << i;
  }

  // A resized target is drawn again from its new pixmap, still centred in the box.
  XResizeWindow(_x, _target, 200, 300);
  XFlush(_x);
  EXPECT_TRUE(eventually([&] { return thumbs->source_size(id).cx < 400; }));
  paint_target(RED);
  EXPECT_TRUE(eventually([&] { return pixel(100 + 140, 100 + 95) == RED; })) << std::hex << pixel(240, 195);

  thumbs->unregister_thumbnail(id);
  EXPECT_TRUE(eventually([&] { return pixel(100 + 140, 100 + 95) == PAGE_GREEN; })) << std::hex << pixel(240, 195);
  // The target is not redirected any more and still shows itself.
  EXPECT_TRUE(viewable(_target));
}

TEST_F(ThumbnailsTest, MinimisedGoneOrForeignHandlesAreRefused) {
  XIconifyWindow(_x, _target, DefaultScreen(_x));
  XFlush(_x);
  ASSERT_TRUE(eventually([&] { return !viewable(_target); }));
  EXPECT_EQ(thumbs->register_thumbnail(_popup_id, static_cast<WindowId>(_target)), 0);
  EXPECT_EQ(thumbs->register_thumbnail(_popup_id, 0x1fffff0), 0);  // names no window
  EXPECT_EQ(thumbs->register_thumbnail(_popup_id, -5), 0);
  EXPECT_FALSE(thumbs->update_thumbnail(12345, Rect{0, 0, 10, 10}));
  thumbs->unregister_thumbnail(12345);  // harmless
}

}  // namespace
}  // namespace plivek::platform
