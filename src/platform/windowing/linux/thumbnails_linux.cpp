// X11 thumbnails, drawn by the X server: the target's frame is redirected (automatically, so it
// still shows on screen) and its pixmap named; XRender draws that pixmap scaled, with a bilinear
// filter, into a child window of the destination placed at the box. The child has an empty input
// shape, so clicks go through to the page under it. XDamage reports the target's paints; all
// damage that arrived together costs one repaint. One connection of our own serves every
// thumbnail; a thread waits on it for events, and a mutex keeps one thread at a time on it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/shapeconst.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/x_display.h"
#include "platform/windowing/geometry.h"
#include "platform/windowing/thumbnails.h"

namespace plivek::platform {

namespace {

using linux_x::XDisplay;

struct Thumb {
  Window destination = None;
  Window frame = None;  // the target's top-level window: its frame when a window manager framed it
  Window child = None;
  Pixmap pixmap = None;
  Picture source = None;
  Picture target = None;
  Damage damage = None;
  int width = 0;  // of the frame
  int height = 0;
  Rect box;    // as asked, in the destination
  Rect drawn;  // where the child stands now
  bool placed = false;
};

class XThumbnails : public Thumbnails {
 public:
  XThumbnails() {
    if (!_x) {
      return;
    }
    Display* d = _x.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    bool composite = XCompositeQueryExtension(d, &event_base, &error_base) &&
                     XCompositeQueryVersion(d, &major, &minor) && (major > 0 || minor >= 2);
    bool render = XRenderQueryExtension(d, &event_base, &error_base);
    bool fixes = XFixesQueryExtension(d, &event_base, &error_base);
    bool damage = XDamageQueryExtension(d, &_damage_event, &error_base);
    if (!composite || !render || !fixes || !damage) {
      return;
    }
    _wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (_wake < 0) {
      return;
    }
    _usable = true;
    _events = std::thread([this] { event_loop(); });
  }

  ~XThumbnails() override {
    if (_events.joinable()) {
      {
        std::lock_guard guard(_lock);
        _stopping = true;
      }
      wake();
      _events.join();
    }
    std::lock_guard guard(_lock);
    while (!_thumbs.empty()) {
      release(_thumbs.begin()->first);
    }
    if (_wake >= 0) {
      close(_wake);
    }
  }

  ThumbnailId register_thumbnail(WindowId destination, WindowId source) override {
    std::lock_guard guard(_lock);
    if (!_usable) {
      return 0;
    }
    Display* d = _x.get();
    Window dest = linux_x::to_window(destination);
    Window client = linux_x::to_window(source);
    Window frame = top_level(client);
    if (dest == None || frame == None) {
      return 0;
    }
    XWindowAttributes frame_attrs{};
    XWindowAttributes client_attrs{};
    XWindowAttributes dest_attrs{};
    bool readable = XGetWindowAttributes(d, frame, &frame_attrs) && XGetWindowAttributes(d, client, &client_attrs) &&
                    XGetWindowAttributes(d, dest, &dest_attrs);
    _x.sync_failed();
    // A minimised window is unmapped by the window manager (its frame may stay): no picture to show.
    if (!readable || frame_attrs.map_state != IsViewable || client_attrs.map_state != IsViewable) {
      return 0;
    }
    Thumb t;
    t.destination = dest;
    t.frame = frame;
    t.width = frame_attrs.width + 2 * frame_attrs.border_width;
    t.height = frame_attrs.height + 2 * frame_attrs.border_width;
    if (_redirects[frame]++ == 0) {
      XCompositeRedirectWindow(d, frame, CompositeRedirectAutomatic);
      XSelectInput(d, frame, StructureNotifyMask);
    }
    t.damage = XDamageCreate(d, frame, XDamageReportNonEmpty);
    XSetWindowAttributes child_attrs{};
    child_attrs.background_pixmap = None;
    t.child =
        XCreateWindow(d, dest, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &child_attrs);
    // Clicks fall through to the page's card under the thumbnail.
    XserverRegion empty = XFixesCreateRegion(d, nullptr, 0);
    XFixesSetWindowShapeRegion(d, t.child, ShapeInput, 0, 0, empty);
    XFixesDestroyRegion(d, empty);
    XRenderPictFormat* dest_format = XRenderFindVisualFormat(d, dest_attrs.visual);
    if (dest_format != nullptr) {
      t.target = XRenderCreatePicture(d, t.child, dest_format, 0, nullptr);
    }
    // The syncs below may read the target's first events into Xlib's queue, out of poll's sight.
    struct WakeAfter {
      XThumbnails* self;
      ~WakeAfter() { self->wake(); }
    } wake_after{this};
    ThumbnailId id = ++_next;
    _thumbs[id] = t;
    bool named = name_pixmap(_thumbs[id], frame_attrs.visual);
    if (_x.sync_failed() || !named || dest_format == nullptr) {
      release(id);
      _x.sync_failed();
      return 0;
    }
    return id;
  }

  ThumbnailSize source_size(ThumbnailId thumbnail) override {
    std::lock_guard guard(_lock);
    auto it = _thumbs.find(thumbnail);
    return it != _thumbs.end() ? ThumbnailSize{it->second.width, it->second.height} : ThumbnailSize{};
  }

  bool update_thumbnail(ThumbnailId thumbnail, const Rect& box, int /*opacity*/) override {
    // Opacity: the launcher only ever shows thumbnails opaque, so it is drawn as such.
    std::lock_guard guard(_lock);
    auto it = _thumbs.find(thumbnail);
    if (it == _thumbs.end() || box.empty()) {
      return false;
    }
    it->second.box = box;
    place(it->second, box);
    paint(it->second);
    XFlush(_x.get());
    bool ok = !_x.sync_failed();
    wake();
    return ok;
  }

  void unregister_thumbnail(ThumbnailId thumbnail) override {
    {
      std::lock_guard guard(_lock);
      release(thumbnail);
    }
    wake();
  }

 private:
  void wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(_wake, &one, sizeof one);
  }

  // The window below the root that holds `window`: the window manager's frame, or the window.
  Window top_level(Window window) {
    Window current = window;
    for (int depth = 0; current != None && depth < 64; ++depth) {
      auto place = _x.tree(current);
      if (!place) {
        _x.sync_failed();
        return None;
      }
      if (place->parent == place->root || place->parent == None) {
        return current;
      }
      current = place->parent;
    }
    return None;
  }

  bool name_pixmap(Thumb& t, Visual* visual) {
    Display* d = _x.get();
    t.pixmap = XCompositeNameWindowPixmap(d, t.frame);
    XRenderPictFormat* format = XRenderFindVisualFormat(d, visual);
    if (t.pixmap == None || format == nullptr) {
      return false;
    }
    XRenderPictureAttributes pa{};
    pa.subwindow_mode = IncludeInferiors;
    t.source = XRenderCreatePicture(d, t.pixmap, format, CPSubwindowMode, &pa);
    XRenderSetPictureFilter(d, t.source, FilterBilinear, nullptr, 0);
    return true;
  }

  void place(Thumb& t, const Rect& box) {
    Display* d = _x.get();
    if (t.placed && t.drawn != box) {
      // The page redraws what the thumbnail no longer covers.
      XClearArea(d, t.destination, t.drawn.left, t.drawn.top, static_cast<unsigned>(t.drawn.width()),
                 static_cast<unsigned>(t.drawn.height()), True);
    }
    XMoveResizeWindow(d, t.child, box.left, box.top, static_cast<unsigned>(box.width()),
                      static_cast<unsigned>(box.height()));
    if (!t.placed) {
      XMapRaised(d, t.child);
    }
    t.drawn = box;
    t.placed = true;
  }

  void paint(Thumb& t) {
    if (!t.placed || t.source == None || t.target == None || t.width <= 0 || t.height <= 0) {
      return;
    }
    Display* d = _x.get();
    // The transform maps the child's pixels to the source's.
    XTransform scale{{{XDoubleToFixed(static_cast<double>(t.width) / t.drawn.width()), 0, 0},
                      {0, XDoubleToFixed(static_cast<double>(t.height) / t.drawn.height()), 0},
                      {0, 0, XDoubleToFixed(1.0)}}};
    XRenderSetPictureTransform(d, t.source, &scale);
    XRenderComposite(d, PictOpSrc, t.source, None, t.target, 0, 0, 0, 0, 0, 0, static_cast<unsigned>(t.drawn.width()),
                     static_cast<unsigned>(t.drawn.height()));
  }

  // The target was resized: a new pixmap, and its new proportions centred in the same box.
  void resized(Thumb& t, int width, int height) {
    Display* d = _x.get();
    if (t.source != None) {
      XRenderFreePicture(d, t.source);
      t.source = None;
    }
    if (t.pixmap != None) {
      XFreePixmap(d, t.pixmap);
      t.pixmap = None;
    }
    t.width = width;
    t.height = height;
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, t.frame, &attrs) || !name_pixmap(t, attrs.visual)) {
      _x.sync_failed();
      return;
    }
    if (t.placed && width > 0 && height > 0) {
      const Rect& b = t.box;
      double k = std::min(static_cast<double>(b.width()) / width, static_cast<double>(b.height()) / height);
      int w = std::max(1, static_cast<int>(width * k));
      int h = std::max(1, static_cast<int>(height * k));
      int x = b.left + (b.width() - w) / 2;
      int y = b.top + (b.height() - h) / 2;
      place(t, Rect{x, y, x + w, y + h});
    }
  }

  void release(ThumbnailId id) {
    auto it = _thumbs.find(id);
    if (it == _thumbs.end()) {
      return;
    }
    Display* d = _x.get();
    Thumb& t = it->second;
    if (t.target != None) {
      XRenderFreePicture(d, t.target);
    }
    if (t.source != None) {
      XRenderFreePicture(d, t.source);
    }
    if (t.pixmap != None) {
      XFreePixmap(d, t.pixmap);
    }
    if (t.damage != None) {
      XDamageDestroy(d, t.damage);
    }
    if (t.child != None) {
      XDestroyWindow(d, t.child);
      if (t.placed) {
        XClearArea(d, t.destination, t.drawn.left, t.drawn.top, static_cast<unsigned>(t.drawn.width()),
                   static_cast<unsigned>(t.drawn.height()), True);
      }
    }
    if (auto r = _redirects.find(t.frame); r != _redirects.end() && --r->second == 0) {
      XCompositeUnredirectWindow(d, t.frame, CompositeRedirectAutomatic);
      XSelectInput(d, t.frame, NoEventMask);
      _redirects.erase(r);
    }
    _thumbs.erase(it);
    XFlush(d);
    // A target that vanished makes some of these fail; that is expected and forgotten here.
    _x.sync_failed();
  }

  void event_loop() {
    Display* d = _x.get();
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {_wake, POLLIN, 0}};
    for (;;) {
      {
        std::lock_guard guard(_lock);
        if (_stopping) {
          return;
        }
        // A repaint ends with a round trip, which may read new events into Xlib's queue where
        // poll cannot see them: drain until the queue stays empty.
        do {
          drain();
        } while (XEventsQueued(d, QueuedAlready) > 0);
      }
      if (poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] auto got = read(_wake, &count, sizeof count);
      }
    }
  }

  // Handles every queued event, then repaints each thumbnail whose target was damaged once.
  void drain() {
    Display* d = _x.get();
    std::map<Window, bool> damaged;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == _damage_event + XDamageNotify) {
        damaged[reinterpret_cast<XDamageNotifyEvent*>(&event)->drawable] = true;
      } else if (event.type == ConfigureNotify) {
        const XConfigureEvent& c = event.xconfigure;
        for (auto& [id, t] : _thumbs) {
          int w = c.width + 2 * c.border_width, h = c.height + 2 * c.border_width;
          if (t.frame == c.window && (w != t.width || h != t.height)) {
            resized(t, w, h);
            damaged[t.frame] = true;
          }
        }
      }
    }
    if (damaged.empty()) {
      return;
    }
    for (auto& [id, t] : _thumbs) {
      if (damaged.contains(t.frame)) {
        XDamageSubtract(d, t.damage, None, None);
        paint(t);
      }
    }
    XFlush(d);
    _x.sync_failed();
  }

  XDisplay _x;
  std::mutex _lock;
  bool _usable = false;
  bool _stopping = false;
  int _damage_event = 0;
  int _wake = -1;
  ThumbnailId _next = 0;
  std::map<ThumbnailId, Thumb> _thumbs;
  std::map<Window, int> _redirects;
  std::thread _events;
};

}  // namespace

std::unique_ptr<Thumbnails> make_thumbnails() { return std::make_unique<XThumbnails>(); }

}  // namespace plivek::platform
