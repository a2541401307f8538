/*
 * Drives the preview popup controller against a fake owner, desktop and thumbnail source, and
 * checks placement, thumbnails and hiding. A show pushes a render with a token while the popup is
 * parked far off screen. The page's answer is played by a layout call that carries the same token,
 * and only then are thumbnails registered and the popup moved beside the dock. Order therefore
 * matters: a layout without a current render has no effect. Hiding can also come from a timer, so
 * some tests wait on real time, and the pushes are recorded under a lock.
 */
#include "launcher/preview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "fakes/fake_thumbnails.h"
#include "fakes/fake_windowing.h"

namespace plivek {
namespace {

using platform::MonitorInfo;
using platform::Point;
using platform::Rect;
using namespace std::chrono_literals;

constexpr platform::WindowId DOCK = 42;
constexpr platform::WindowId POPUP = 43;

class FakePreviewOwner : public PreviewOwner {
 public:
  std::map<std::string, std::vector<PreviewWindow>> windows;
  std::string edge = "bottom";

  // Indexing the map adds an empty list for an app that has none, so an unknown app reads as one
  // without windows.
  std::vector<PreviewWindow> windows_of(const std::string& app) override { return windows[app]; }
  std::optional<std::string> icon_of(const std::string&) override { return "data:image/png;base64,AA=="; }
  platform::WindowId dock_window() override { return DOCK; }
  std::string dock_edge() override { return edge; }
  // Pushes arrive from several threads in the hover test, hence the lock. pushes() returns a copy
  // so that callers can walk it without holding the lock.
  void push_to_preview(const std::string& event, const Json& data) override {
    std::lock_guard guard(_lock);
    _pushes.push_back({event, data});
  }
  std::vector<std::pair<std::string, Json>> pushes() {
    std::lock_guard guard(_lock);
    return _pushes;
  }

 private:
  std::mutex _lock;
  std::vector<std::pair<std::string, Json>> _pushes;
};

struct PreviewFixture : ::testing::Test {
  FakePreviewOwner owner;
  test::FakeScreenDesktop desk;
  test::FakeThumbnails thumbs;
  // Declared after the fakes it is built on, so it is destroyed before them. One desk fills three
  // parameters, which puts every window effect in a single record.
  PreviewController preview{owner, desk, desk, desk, thumbs};
  // Relative to the dock window, not the screen: with the dock at 200 the icon's centre is 200 +
  // 100 + 24 = 324, and a popup 488 wide starts at 324 - 244 = 80.
  const IconRect icon{100, 4, 48, 48};

  PreviewFixture() {
    desk.monitor_list = {{{0, 0, 800, 600}, {0, 0, 800, 560}}};
    desk.rects[DOCK] = {200, 492, 600, 548};
    owner.windows["Editor"] = {{501, "one.txt"}, {502, "two.txt"}};
    owner.windows["Idle"] = {};
    preview.attach(POPUP);
  }
  Json last_render() {
    for (auto& [event, data] : owner.pushes()) {
      if (event == "render") {
        return data;
      }
    }
    return {};
  }
  // Searches from the back because a hide adds a "clear" after the render. Gives -1 if nothing was
  // rendered.
  std::int64_t last_token() {
    auto pushes = owner.pushes();
    for (auto it = pushes.rbegin(); it != pushes.rend(); ++it) {
      if (it->first == "render") {
        return it->second["token"].get<std::int64_t>();
      }
    }
    return -1;
  }
  // Plays the page's part. Reading the token back, not assuming one, lets this work after earlier
  // renders and also when show() only moved the popup. The second box starts at 8 + 232 + 8 = 248.
  void open_editor() {
    preview.show("Editor", icon);
    preview.layout(last_token(), {{501, 8, 8, 232, 130}, {502, 248, 8, 232, 130}});
  }
  // Polls for up to about two seconds, so a slow machine delays the result instead of failing it.
  bool eventually_hidden() {
    for (int i = 0; i < 200 && preview.visible(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    return !preview.visible();
  }
};

TEST(PreviewTarget, StandsBesideTheIconWithinTheWorkArea) {
  struct Case {
    const char* name;
    std::string edge;
    Rect dock;
    int w, h;
    PreviewTarget want;
  };
  // The expected places keep 10 pixels from the dock: above is 492 - 10 - 180 = 302, and at a dock
  // top of 150 that would be -40, so the popup flips below to 206 + 10 = 216. Beside a vertical
  // dock it is centred on the icon's y: 80 + 100 + 24 - 90 = 114.
  const Case cases[] = {
      {"bottom", "bottom", {200, 492, 600, 548}, 488, 180, {80, 302, "above"}},
      {"top", "top", {200, 12, 600, 68}, 488, 180, {80, 78, "below"}},
      // Too close to the top of the work area for the popup to stand above.
      {"bottom_high", "bottom", {200, 150, 600, 206}, 488, 180, {80, 216, "below"}},
      // A right dock with no room on its left: the popup goes right of it and is fitted in.
      {"right_no_room", "right", {100, 80, 156, 480}, 488, 180, {166, 114, "right"}},
      {"left", "left", {12, 80, 68, 480}, 248, 180, {78, 114, "right"}},
      // A wide popup beside a left dock near the right side is pushed back inside the work area.
      {"left_fitted", "left", {500, 80, 556, 480}, 488, 180, {10, 114, "left"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePreviewOwner owner;
    owner.edge = c.edge;
    test::FakeScreenDesktop desk;
    test::FakeThumbnails thumbs;
    desk.monitor_list = {{{0, 0, 800, 600}, {0, 0, 800, 560}}};
    desk.rects[DOCK] = c.dock;
    PreviewController preview(owner, desk, desk, desk, thumbs);
    EXPECT_EQ(preview.target({100, 100, 48, 48}, c.w, c.h, 1.0), c.want);
  }
}

TEST_F(PreviewFixture, RendersOffscreenThenRegistersIntoTheBoxesAndMovesIntoPlace) {
  thumbs.sizes[501] = {464, 200};  // wider than its box: centred vertically
  // One refused thumbnail must only raise the failed count; the other is still registered and the
  // popup still appears.
  thumbs.refusing = {502};
  preview.show("Editor", icon);
  // Parked at its full size.
  EXPECT_EQ(desk.rects[POPUP], (Rect{-32000, -32000, -32000 + 488, -32000 + 180}));
  Json render = last_render();
  EXPECT_EQ(render["token"], 1);
  EXPECT_EQ(render["app"], "Editor");
  EXPECT_EQ(render["placement"], "above");
  EXPECT_EQ(render["icon"], "data:image/png;base64,AA==");
  EXPECT_EQ(render["windows"], Json::parse(R"([{"hwnd":501,"title":"one.txt"},{"hwnd":502,"title":"two.txt"}])"));
  EXPECT_FALSE(preview.visible());

  preview.layout(1, {{501, 8, 8, 232, 130}, {502, 248, 8, 232, 130}});
  ASSERT_EQ(thumbs.live.size(), 1u);
  EXPECT_EQ(thumbs.live.begin()->second.destination, POPUP);
  // 464 x 200 into 232 x 130: 232 x 100, 15 pixels down.
  EXPECT_EQ(thumbs.live.begin()->second.box, (Rect{8, 23, 240, 123}));
  EXPECT_EQ(preview.stats(), Json::parse(R"({"registered":1,"failed":1})"));
  EXPECT_EQ(desk.rects[POPUP], (Rect{80, 302, 568, 482}));
  EXPECT_TRUE(preview.visible());
  EXPECT_EQ(preview.app(), "Editor");
}

TEST_F(PreviewFixture, BoxesScaleWithThePopupAndAnUnknownSourceSizeFillsTheBox) {
  desk.dpis[POPUP] = 144;
  desk.dpis[DOCK] = 144;
  preview.show("Editor", icon);
  EXPECT_EQ(desk.rects[POPUP].width(), 732);  // (2 * 232 + 8 + 16) * 1.5
  // The fraction shows the rounding: 8.5 * 1.5 = 12.75 is cut to 12. No size is set for 501, so
  // nothing is known to fit by and the whole box is used.
  preview.layout(last_token(), {{501, 8.5, 8, 232, 130}});
  ASSERT_EQ(thumbs.live.size(), 1u);
  EXPECT_EQ(thumbs.live.begin()->second.box, (Rect{12, 12, 12 + 348, 12 + 195}));
}

TEST_F(PreviewFixture, SameToolAgainOnlyMovesAChangedWindowCountRenders) {
  open_editor();
  size_t pushes = owner.pushes().size();
  // The icon's centre is now 224, and 224 - 244 = -20 is pushed in to 10.
  desk.rects[DOCK] = {100, 492, 500, 548};
  preview.show("Editor", icon);
  EXPECT_EQ(owner.pushes().size(), pushes);
  EXPECT_EQ(desk.rects[POPUP].left, 10);  // follows the dock, kept inside the work area
  EXPECT_EQ(thumbs.live.size(), 2u);

  owner.windows["Editor"].push_back({503, "three.txt"});
  preview.show("Editor", icon);
  EXPECT_EQ(last_token(), 2);
  EXPECT_TRUE(thumbs.live.empty());  // a new render drops the old thumbnails first
  // Three cards: 3 * 232 + 2 * 8 + 16 = 728.
  EXPECT_EQ(desk.rects[POPUP].width(), 728);
  EXPECT_EQ(desk.rects[POPUP].top, 302);  // resized where it stands
}

TEST_F(PreviewFixture, OutdatedOrLateLayoutsChangeNothing) {
  preview.show("Editor", icon);
  owner.windows["Other"] = {{601, "x"}};
  preview.show("Other", icon);
  // Token 1 belongs to the Editor render, which the one for "Other" has replaced.
  preview.layout(1, {{501, 8, 8, 232, 130}});
  EXPECT_TRUE(thumbs.live.empty());
  EXPECT_FALSE(preview.visible());

  preview.hide();
  // Token 2 is the newest one, yet the hide has ended it; otherwise a slow page could bring back a
  // popup the user already left.
  preview.layout(2, {{601, 8, 8, 232, 130}});
  EXPECT_TRUE(thumbs.live.empty());
  EXPECT_FALSE(preview.visible());
  EXPECT_EQ(desk.rects[POPUP].left, -32000);
}

TEST_F(PreviewFixture, HideParksClearsAndUnregistersEvenWhenAlreadyParked) {
  preview.hide();
  EXPECT_EQ(owner.pushes().back().first, "clear");
  open_editor();
  preview.hide();
  EXPECT_TRUE(thumbs.live.empty());
  EXPECT_EQ(thumbs.unregistered, 2);
  EXPECT_EQ(desk.rects[POPUP], (Rect{-32000, -32000, -32000 + 488, -32000 + 180}));
  EXPECT_EQ(owner.pushes().back().first, "clear");
  EXPECT_FALSE(preview.app());
}

TEST_F(PreviewFixture, ActivateAndCloseActOnTheWindowThenHide) {
  // Minimized beforehand, so activation has to restore the window as well as bring it to the
  // front.
  desk.iconic.insert(502);
  open_editor();
  preview.activate(502);
  EXPECT_FALSE(desk.iconic.contains(502));
  EXPECT_EQ(desk.foreground, 502);
  EXPECT_FALSE(preview.visible());
  open_editor();
  preview.close_window(501);
  EXPECT_NE(std::find(desk.actions.begin(), desk.actions.end(), "close 501"), desk.actions.end());
  EXPECT_FALSE(preview.visible());
  EXPECT_TRUE(thumbs.live.empty());
}

TEST_F(PreviewFixture, AToolWithoutWindowsHidesAndAStoppedToolHides) {
  open_editor();
  preview.show("Idle", icon);
  EXPECT_FALSE(preview.visible());
  open_editor();
  preview.hide_unless_running({"Editor"});
  EXPECT_TRUE(preview.visible());
  preview.hide_unless_running({"Other"});
  EXPECT_FALSE(preview.visible());
}

TEST_F(PreviewFixture, TheLastHideTimerWinsAndShowOrCancelCallsItOff) {
  open_editor();
  preview.schedule_hide(0.02);
  EXPECT_TRUE(eventually_hidden());

  open_editor();
  preview.schedule_hide(0.02);
  // Replaces the 20 ms timer. Still being visible after 150 ms shows that the earlier one no
  // longer fires.
  preview.schedule_hide(60);
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(preview.visible());

  preview.schedule_hide(0.02);
  preview.cancel_hide();
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(preview.visible());

  preview.schedule_hide(0.02);
  // Same app and window count, so this takes the path that only moves the popup, and that path
  // must drop the timer too.
  preview.show("Editor", icon);  // hovering the icon again keeps it open
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(preview.visible());
}

TEST_F(PreviewFixture, HoverEnterAndLeaveFromManyThreadsLeaveAConsistentPopup) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Even threads open, odd ones schedule hides after 1 ms. What shows in between depends on
    // scheduling, so nothing is checked until all have joined. t is captured by value because the
    // loop goes on changing it.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) {
          open_editor();
          preview.cancel_hide();
        } else {
          preview.schedule_hide(0.001);
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // A timer may still be pending here. It could only hide again, so the checks below hold either
  // way.
  preview.hide();
  EXPECT_TRUE(thumbs.live.empty());
  EXPECT_FALSE(preview.visible());
}

}  // namespace
}  // namespace plivek

#if !defined(_WIN32)
namespace plivek {
namespace {

// A session without an X server (Wayland without XWayland) has no thumbnails: every registration
// fails, so the cards show icon and title, and the counters say so.
TEST(NoDisplay, EveryThumbnailFailsAndTheCountersSaySo) {
  // Copied before the variable is removed, since the pointer from getenv may not outlive that. It
  // is put back right after creation because the environment is shared with the other tests in the
  // process.
  std::string saved = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
  unsetenv("DISPLAY");
  auto thumbs = platform::make_thumbnails();
  if (!saved.empty()) {
    setenv("DISPLAY", saved.c_str(), 1);
  }
  FakePreviewOwner owner;
  owner.windows["Editor"] = {{501, "one"}, {502, "two"}};
  test::FakeScreenDesktop desk;
  desk.monitor_list = {{{0, 0, 800, 600}, {0, 0, 800, 560}}};
  desk.rects[DOCK] = {200, 492, 600, 548};
  PreviewController preview(owner, desk, desk, desk, *thumbs);
  preview.attach(POPUP);
  preview.show("Editor", {100, 4, 48, 48});
  preview.layout(1, {{501, 8, 8, 232, 130}, {502, 248, 8, 232, 130}});
  // Failed thumbnails must not keep the popup from moving into place.
  EXPECT_TRUE(preview.visible());
  EXPECT_EQ(preview.stats(), Json::parse(R"({"registered":0,"failed":2})"));
}

}  // namespace
}  // namespace plivek
#endif
