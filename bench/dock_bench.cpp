// The dock's and the previews' costs on a real X server (bench/run runs it in a private session):
//
//   dock_bench tick SECONDS JSON   CPU time of this process per second of an idle, collapsed dock
//                                  with auto-hide on (its thread waits for the pointer to move)
//   dock_bench thumb FRAMES JSON   a 1280 x 800 window shown as a 240 x 150 thumbnail: server time
//                                  per drawn frame, and the time from the target's paint to the
//                                  thumbnail's, for the launcher's thumbnails and for a bare
//                                  XComposite + XRender program written for the comparison,
//                                  interleaved
//
// It prints the figures and writes them to the JSON file; bench/run's table holds them against
// their goals. Exit status 1 only when a figure could not be measured.
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/dock.h"
#include "platform/windowing/linux/gui_thread.h"
#include "platform/windowing/screens.h"
#include "platform/windowing/thumbnails.h"
#include "platform/windowing/window_placement.h"

// Xlib's macros collide with names in the headers above, so it comes last.
#include <gdk/gdkx.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrender.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Measures in one of two modes that main picks. For tick, main runs the GTK loop while a second
// thread runs tick_bench, which builds a DockController over an Owner and reads the process's CPU
// time around a sleep. For thumb, thumb_bench opens X windows of its own, recolours the target and
// polls a screen pixel until the launcher's thumbnail, or the one drawn by Bare, has followed;
// draw_ms then times the scaling alone. Either mode prints its figures and passes them to
// write_json, whose success decides the exit status of a completed measurement.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Keeps the preferences in memory and reports no preview, so that previews add nothing to the idle
// figure. The lock lets the controller read and save preferences from any thread.
class Owner : public plivek::DockOwner {
 public:
  std::mutex lock;
  plivek::DockPrefs prefs;
  plivek::DockPrefs dock_prefs() override {
    std::lock_guard guard(lock);
    return prefs;
  }
  void save_dock_prefs(const plivek::DockPrefs& p) override {
    std::lock_guard guard(lock);
    prefs = p;
  }
  bool preview_visible() override { return false; }
  void hide_preview() override {}
  void push_to_dock(const std::string&, const plivek::Json&) override {}
};

bool write_json(const char* path, const std::string& text) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) {
    std::fprintf(stderr, "dock_bench: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fputs(text.c_str(), out) >= 0;
  // Buffered text may be written only at the close, so its result counts as well. The close stands
  // left of the && so that it also happens after a failed write.
  ok = std::fclose(out) == 0 && ok;
  if (!ok) {
    std::fprintf(stderr, "dock_bench: writing %s failed\n", path);
  }
  return ok;
}

int tick_bench(double seconds, const char* json) {
  using namespace plivek::platform;
  GtkWidget* window = nullptr;
  WindowId id = 0;
  // This function runs on the bench thread, so GTK calls are handed to the GUI thread. The lambda
  // fills locals by reference and id is used below, which relies on the call returning only once
  // the work is done.
  linux_gui::run_on_gui_thread([&] {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DOCK);
    // Realizing creates the X window without showing it, so there is an id to attach the dock to.
    gtk_widget_realize(window);
    id = static_cast<WindowId>(GDK_WINDOW_XID(gtk_widget_get_window(window)));
  });
  auto screens = make_screens();
  auto placement = make_window_placement();
  Owner owner;
  owner.prefs.auto_hide = true;
  // The pointer stays in the middle of the screen: the bar collapses, then idles.
  Display* x = XOpenDisplay(nullptr);
  XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0, 400, 300);
  // Xlib only buffers the warp; without the flush it could wait until the connection closes, after
  // the measurement.
  XFlush(x);
  double per_second = 0;
  {
    // The inner scope ends the controller before its window is destroyed below.
    plivek::DockController dock(owner, *screens, *placement);
    dock.attach(id);
    dock.set_visible(true);
    // Leaves time for the collapse, so that its cost stays out of the measured interval.
    std::this_thread::sleep_for(1500ms);
    if (!dock.collapsed()) {
      std::fprintf(stderr, "dock_bench: the dock did not collapse\n");
      return 1;
    }
    double cpu0 = cpu_seconds();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // Divides by the measured time, as a sleep may run long. The CPU time is that of all threads
    // of the process: 0.05 s over 10 s gives 0.005, printed as 0.500 % and 5.0 ms per second.
    per_second = (cpu_seconds() - cpu0) / wall;
  }
  std::printf("dock idle tick, auto-hide on: %.3f %% of one core (%.1f ms CPU per second)\n", per_second * 100,
              per_second * 1000);
  linux_gui::run_on_gui_thread([&] { gtk_widget_destroy(window); });
  XCloseDisplay(x);
  char text[128];
  std::snprintf(text, sizeof text, "{\"cpu_share\": %.6f, \"seconds\": %.1f}\n", per_second, seconds);
  return write_json(json, text) ? 0 : 1;
}

// The bare program: one redirect, one picture, one damage, repaint on every damage report.
class Bare {
 public:
  // Sets everything up and paints once on the calling thread before the loop thread starts. After
  // that the loop thread alone uses the connection, until the destructor has joined it.
  Bare(Window dest, Window target, int box_w, int box_h) : _x(XOpenDisplay(nullptr)), _w(box_w), _h(box_h) {
    int event_base = 0, error_base = 0;
    XDamageQueryExtension(_x, &_damage_event, &error_base);
    XCompositeQueryExtension(_x, &event_base, &error_base);
    // A window has an off-screen pixmap to name only while it is redirected; in automatic mode the
    // server still shows the window on screen.
    XCompositeRedirectWindow(_x, target, CompositeRedirectAutomatic);
    XWindowAttributes attrs{};
    XGetWindowAttributes(_x, target, &attrs);
    _pixmap = XCompositeNameWindowPixmap(_x, target);
    _source = XRenderCreatePicture(_x, _pixmap, XRenderFindVisualFormat(_x, attrs.visual), 0, nullptr);
    XRenderSetPictureFilter(_x, _source, FilterBilinear, nullptr, 0);
    // The transform maps thumbnail pixels to source pixels, hence source size over box size: 1280
    // / 240 and 800 / 150 are both 5.33, so the box's centre (120, 75) reads from (640, 400).
    XTransform scale{{{XDoubleToFixed(static_cast<double>(attrs.width) / box_w), 0, 0},
                      {0, XDoubleToFixed(static_cast<double>(attrs.height) / box_h), 0},
                      {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(_x, _source, &scale);
    // attrs now describes dest, whose visual the simple window below inherits; its picture format
    // must match that visual.
    XGetWindowAttributes(_x, dest, &attrs);
    _child = XCreateSimpleWindow(_x, dest, 20, 20, static_cast<unsigned>(box_w), static_cast<unsigned>(box_h), 0, 0, 0);
    XMapWindow(_x, _child);
    _target = XRenderCreatePicture(_x, _child, XRenderFindVisualFormat(_x, attrs.visual), 0, nullptr);
    // This level reports once when the damage becomes non-empty, then stays silent until it is
    // subtracted.
    _damage = XDamageCreate(_x, target, XDamageReportNonEmpty);
    paint();
    XSync(_x, False);
    _loop = std::thread([this] {
      while (!_stop) {
        // Polls instead of blocking in XNextEvent, so that _stop is noticed even when no event
        // comes. The sleep is part of the latency measured for the bare program.
        while (XPending(_x) > 0) {
          XEvent event;
          XNextEvent(_x, &event);
          if (event.type == _damage_event + XDamageNotify) {
            // Clearing the damage before painting re-arms the report, so a change that comes
            // during the paint raises a new event.
            XDamageSubtract(_x, _damage, None, None);
            paint();
            XFlush(_x);
          }
        }
        std::this_thread::sleep_for(100us);
      }
    });
  }
  ~Bare() {
    _stop = true;
    // The loop must be over before its connection closes. Closing also makes the server free the
    // pictures, the pixmap, the damage and the child window.
    _loop.join();
    XCloseDisplay(_x);
  }
  // Only queues the request; the caller has to flush or sync.
  void paint() {
    XRenderComposite(_x, PictOpSrc, _source, None, _target, 0, 0, 0, 0, 0, 0, static_cast<unsigned>(_w),
                     static_cast<unsigned>(_h));
  }

 private:
  Display* _x;
  int _w, _h;
  int _damage_event = 0;
  Pixmap _pixmap = None;
  Picture _source = None, _target = None;
  Window _child = None;
  Damage _damage = None;
  std::atomic<bool> _stop{false};
  std::thread _loop;
};

// Sorts its own copy, so the caller's samples keep their order. An even count takes the upper
// middle value: 1, 2, 3, 4 gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

unsigned long pixel(Display* x, int px, int py) {
  // Reads from the root window, so the value is what the screen shows there, child windows
  // included. Each read is a round trip to the server, which limits how finely a latency is
  // resolved.
  XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
  unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return value;
}

// Milliseconds from the target's paint until the thumbnail's centre shows the new colour.
std::vector<double> latencies(Display* x, Window target, int frames, int probe_x, int probe_y) {
  std::vector<double> out;
  for (int i = 0; i < frames; ++i) {
    unsigned long colour = i % 2 == 0 ? 0x0000ff : 0xff0000;
    XSetWindowBackground(x, target, colour);
    // A new background colour alone repaints nothing; clearing the window fills it and causes the
    // damage that the thumbnails follow.
    XClearWindow(x, target);
    XFlush(x);
    auto t0 = Clock::now();
    while (pixel(x, probe_x, probe_y) != colour) {
      if (Clock::now() - t0 > 2s) {
        std::fprintf(stderr, "dock_bench: the thumbnail never showed the new colour\n");
        std::exit(1);
      }
    }
    out.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return out;
}

// Server time of one scaled draw: the same composite, repeated, each waited for.
double draw_ms(Window target, Window dest) {
  Display* x = XOpenDisplay(nullptr);
  XWindowAttributes attrs{};
  XGetWindowAttributes(x, target, &attrs);
  XCompositeRedirectWindow(x, target, CompositeRedirectAutomatic);
  Pixmap pixmap = XCompositeNameWindowPixmap(x, target);
  Picture source = XRenderCreatePicture(x, pixmap, XRenderFindVisualFormat(x, attrs.visual), 0, nullptr);
  XRenderSetPictureFilter(x, source, FilterBilinear, nullptr, 0);
  // The ratio is fixed, so it must change together with the target and box sizes in thumb_bench.
  XTransform scale{
      {{XDoubleToFixed(1280.0 / 240), 0, 0}, {0, XDoubleToFixed(800.0 / 150), 0}, {0, 0, XDoubleToFixed(1)}}};
  XRenderSetPictureTransform(x, source, &scale);
  XGetWindowAttributes(x, dest, &attrs);
  Picture picture = XRenderCreatePicture(x, dest, XRenderFindVisualFormat(x, attrs.visual), 0, nullptr);
  const int rounds = 200;
  // Waits for the set-up requests, so that they are not timed with the draws.
  XSync(x, False);
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    XRenderComposite(x, PictOpSrc, source, None, picture, 0, 0, 0, 0, 0, 0, 240, 150);
    // Waits until the server has handled this draw, so each round also includes one round trip.
    XSync(x, False);
  }
  double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
  XCloseDisplay(x);
  return ms;
}

int thumb_bench(int frames, const char* json) {
  Display* x = XOpenDisplay(nullptr);
  Window root = DefaultRootWindow(x);
  XSetWindowAttributes unmanaged{};
  // Keeps a window manager from moving or framing the windows, since the probes below use fixed
  // screen positions.
  unmanaged.override_redirect = True;
  unmanaged.background_pixel = 0x00ff00;
  auto make = [&](int px, int py, unsigned w, unsigned h) {
    Window window = XCreateWindow(x, root, px, py, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                  CWOverrideRedirect | CWBackPixel, &unmanaged);
    XMapWindow(x, window);
    return window;
  };
  // The target starts at x = 600, clear of both destination windows, which end at x = 280 and
  // would otherwise be covered at the probed points.
  Window target = make(600, 200, 1280, 800);
  Window ours_dest = make(0, 0, 280, 190);
  Window bare_dest = make(0, 400, 280, 190);
  XSync(x, False);
  std::this_thread::sleep_for(200ms);

  auto thumbnails = plivek::platform::make_thumbnails();
  auto id = thumbnails->register_thumbnail(static_cast<plivek::platform::WindowId>(ours_dest),
                                           static_cast<plivek::platform::WindowId>(target));
  if (id == 0) {
    std::fprintf(stderr, "dock_bench: no thumbnail\n");
    return 1;
  }
  // Gives a box of 240 x 150 at (20, 20), the same size and place as Bare's child window, so both
  // sides do equal scaling.
  thumbnails->update_thumbnail(id, {20, 20, 260, 170});
  Bare bare(bare_dest, target, 240, 150);
  std::this_thread::sleep_for(200ms);

  std::vector<double> ours, theirs;
  // Short alternating runs spread a drift in the machine's load over both sides. The division
  // drops the remainder: 103 frames give 5 runs of 20, so 100 samples a side.
  for (int round = 0; round < 5; ++round) {
    // The probe is the box's centre, 20 + 120 and 20 + 75; the bare program's window lies 400
    // lower.
    auto a = latencies(x, target, frames / 5, 140, 95);
    auto b = latencies(x, target, frames / 5, 140, 400 + 95);
    ours.insert(ours.end(), a.begin(), a.end());
    theirs.insert(theirs.end(), b.begin(), b.end());
  }
  double draw = draw_ms(target, bare_dest);
  std::printf("thumbnail draw, 1280 x 800 into 240 x 150, bilinear: %.3f ms per frame (server time)\n", draw);
  std::printf("paint to thumbnail, median of %zu: launcher %.2f ms, bare program %.2f ms, ratio %.2f\n", ours.size(),
              median(ours), median(theirs), median(ours) / median(theirs));
  thumbnails->unregister_thumbnail(id);
  XCloseDisplay(x);
  char text[256];
  std::snprintf(text, sizeof text, "{\"draw_ms\": %.4f, \"ours_ms\": %.4f, \"bare_ms\": %.4f, \"frames\": %zu}\n", draw,
                median(ours), median(theirs), ours.size());
  return write_json(json, text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "tick") != 0 && std::strcmp(argv[1], "thumb") != 0)) {
    std::fprintf(stderr, "usage: dock_bench tick SECONDS JSON | thumb FRAMES JSON\n");
    return 2;
  }
  const char* json = argv[3];
  if (std::strcmp(argv[1], "thumb") == 0) {
    // At least 5 frames, so that each of the five runs has one; text that is no number counts as 0
    // and is raised too.
    return thumb_bench(std::max(5, std::atoi(argv[2])), json);
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "dock_bench: no display\n");
    return 1;
  }
  int status = 0;
  double seconds = std::max(1.0, std::atof(argv[2]));
  std::thread bench([&] {
    status = tick_bench(seconds, json);
    // Quitting has to happen on the GUI thread, so it is queued there. The idle callback runs only
    // inside the loop, so even a bench that ends early cannot quit before gtk_main has begun.
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  // The join makes the status written by the bench thread visible here.
  bench.join();
  return status;
}
