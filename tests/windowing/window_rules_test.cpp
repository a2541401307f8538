// The portable rules of the window services: monitor choice, work areas from panel struts, the
// drag's geometry and outcomes, and the diagnostics records.
#include <gtest/gtest.h>

#include "fakes/fake_windowing.h"
#include "launcher/window_diagnostics.h"
#include "launcher/window_drag.h"
#include "platform/windowing/struts.h"

namespace plivek {
namespace {

using platform::MonitorInfo;
using platform::Point;
using platform::Rect;

// Two monitors side by side, as the GUI tests' session makes them.
const std::vector<MonitorInfo> TWO = {{{0, 0, 960, 1080}, {0, 0, 960, 1080}},
                                      {{960, 0, 1920, 1080}, {960, 0, 1920, 1080}}};

TEST(MonitorChoice, PointsOnAndOffTheMonitorsGoToTheHoldingOrNearestOne) {
  struct Case {
    Point point;
    int expected;
  } cases[] = {
      {{0, 0}, 0},           {{959, 1079}, 0}, {{960, 0}, 1},    {{1919, 500}, 1},
      {{-12000, -12000}, 0}, {{5000, 10}, 1},  {{950, -400}, 0}, {{970, 3000}, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::monitor_index_for_point(TWO, c.point), c.expected) << c.point.x << "," << c.point.y;
  }
  EXPECT_EQ(platform::monitor_index_for_point({}, {0, 0}), -1);
}

TEST(MonitorChoice, WindowsGoToTheMonitorWithMostOfThemElseTheNearest) {
  EXPECT_EQ(platform::monitor_index_for_rect(TWO, {900, 0, 1100, 100}), 1);  // 60 px on A, 140 on B
  EXPECT_EQ(platform::monitor_index_for_rect(TWO, {800, 0, 1000, 100}), 0);
  EXPECT_EQ(platform::monitor_index_for_rect(TWO, {-12000, -12000, -11700, -11800}), 0);  // parked
  EXPECT_EQ(platform::monitor_index_for_rect(TWO, {2500, 100, 2600, 200}), 1);
}

TEST(WorkArea, EachMonitorLosesOnlyTheStrutsThatReachIntoIt) {
  const Rect screen{0, 0, 1920, 1080};
  const Rect a = TWO[0].monitor;
  const Rect b = TWO[1].monitor;
  // A 30-pixel panel along the bottom of monitor A only.
  platform::Strut bottom_of_a;
  bottom_of_a.bottom = 30;
  bottom_of_a.bottom_start_x = 0;
  bottom_of_a.bottom_end_x = 959;
  // A 40-pixel panel on the right edge of the screen, which is monitor B's right edge.
  platform::Strut right_of_b;
  right_of_b.right = 40;
  right_of_b.right_start_y = 0;
  right_of_b.right_end_y = 1079;
  // A plain strut covers its whole edge, so a top bar reaches both monitors.
  platform::Strut top_bar = platform::Strut::whole_edges(0, 0, 24, 0, 1920, 1080);

  EXPECT_EQ(platform::work_area(a, screen, {bottom_of_a, right_of_b}), (Rect{0, 0, 960, 1050}));
  EXPECT_EQ(platform::work_area(b, screen, {bottom_of_a, right_of_b}), (Rect{960, 0, 1880, 1080}));
  EXPECT_EQ(platform::work_area(a, screen, {top_bar}), (Rect{0, 24, 960, 1080}));
  EXPECT_EQ(platform::work_area(b, screen, {top_bar}), (Rect{960, 24, 1920, 1080}));
  // A left strut wider than monitor A reaches into B as well.
  platform::Strut wide_left = platform::Strut::whole_edges(1000, 0, 0, 0, 1920, 1080);
  EXPECT_EQ(platform::work_area(a, screen, {wide_left}), (Rect{960, 0, 960, 1080}));
  EXPECT_EQ(platform::work_area(b, screen, {wide_left}), (Rect{1000, 0, 1920, 1080}));
}

TEST(DraggedRect, OppositeSideStaysAndTheMinimumHolds) {
  const Rect start{100, 100, 1100, 800};  // 1000 x 700
  struct Case {
    int hit;
    Point delta;
    Rect expected;
  } cases[] = {
      {platform::HIT_CAPTION, {30, -20}, {130, 80, 1130, 780}},
      {platform::HIT_LEFT, {50, 0}, {150, 100, 1100, 800}},
      {platform::HIT_LEFT, {400, 0}, {220, 100, 1100, 800}},  // stops at the 880 minimum
      {platform::HIT_RIGHT, {-500, 0}, {100, 100, 980, 800}},
      {platform::HIT_TOP, {0, 300}, {100, 220, 1100, 800}},  // 580 minimum
      {platform::HIT_BOTTOM, {0, -300}, {100, 100, 1100, 680}},
      {platform::HIT_TOPLEFT, {-10, -10}, {90, 90, 1100, 800}},
      {platform::HIT_BOTTOMRIGHT, {25, 35}, {100, 100, 1125, 835}},
      {platform::HIT_TOPRIGHT, {-900, 900}, {100, 220, 980, 800}},
      {platform::HIT_BOTTOMLEFT, {900, -900}, {220, 100, 1100, 680}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dragged_rect(start, c.hit, c.delta, 880, 580), c.expected) << "hit " << c.hit;
  }
}

TEST(EdgeNames, EveryEdgeHasItsCodeAndOthersNone) {
  EXPECT_EQ(edge_hit_test("left"), platform::HIT_LEFT);
  EXPECT_EQ(edge_hit_test("bottomright"), platform::HIT_BOTTOMRIGHT);
  EXPECT_EQ(edge_hit_test("topleft"), platform::HIT_TOPLEFT);
  EXPECT_FALSE(edge_hit_test("bottom-right"));
  EXPECT_FALSE(edge_hit_test("Left"));
  EXPECT_FALSE(edge_hit_test(""));
}

class WindowDragTest : public ::testing::Test {
 protected:
  static constexpr platform::WindowId MAIN = 7;
  void SetUp() override { fake.rects[MAIN] = {100, 100, 1100, 800}; }

  test::FakeScreenDesktop fake;
  WindowDrag drag{fake, fake, fake};
};

TEST_F(WindowDragTest, SystemLoopThatTakesOverGivesNativeAndLeavesTheWindowToIt) {
  fake.system_loop_takes_over = true;
  fake.pointer_script = {{{500, 110}, true}};
  EXPECT_EQ(drag.begin_native_move(MAIN, {880, 580}), MOVE_NATIVE);
  EXPECT_EQ(fake.actions, (std::vector<std::string>{"system_move_size 7 2 500,110"}));
}

TEST_F(WindowDragTest, ButtonReleasedBeforeAnythingHappenedMovesNothing) {
  fake.pointer_script = {{{500, 110}, false}};
  EXPECT_EQ(drag.begin_native_move(MAIN, {880, 580}), MOVE_RELEASED);
  EXPECT_EQ(fake.rect(MAIN), (Rect{100, 100, 1100, 800}));
  EXPECT_TRUE(fake.actions.empty()) << "the system's loop must not get a button that is up";
}

TEST_F(WindowDragTest, WithoutTheSystemLoopTheLeftEdgeFollowsTheCursorDownToTheScaledMinimum) {
  // At 150 % the 880 logical minimum is 1320 physical pixels; the window is 1500 wide.
  fake.rects[MAIN] = {0, 0, 1500, 900};
  fake.dpis[MAIN] = 144;
  fake.pointer_script = {
      {{0, 10}, true},  // held when the drag starts
      {{0, 10}, true},  // still held after the wait: fall back
      {{0, 10}, true},  // the loop's first test
      {{100, 10}, true}, {{400, 10}, true}, {{400, 10}, false},
  };
  EXPECT_EQ(drag.begin_native_resize(MAIN, "left", {880, 580}), MOVE_FALLBACK);
  EXPECT_EQ(fake.rect(MAIN), (Rect{180, 0, 1500, 900}));
  EXPECT_EQ(fake.actions.back(), "move_resize 7 180,0 1320x900");
}

TEST_F(WindowDragTest, UnknownEdgeDoesNothing) {
  EXPECT_EQ(drag.begin_native_resize(MAIN, "lefft", {880, 580}), MOVE_UNKNOWN_EDGE);
  EXPECT_TRUE(fake.actions.empty());
}

TEST(WindowDiagnostics, ResultCodesAndUnsupportedStepsKeepTheirKeys) {
  platform::BackdropResults mixed{
      platform::NativeResult::done(), platform::NativeResult::done(), platform::NativeResult::done(),
      platform::NativeResult::failed(static_cast<std::int32_t>(0x80070057)), platform::NativeResult::not_supported()};
  EXPECT_EQ(
      backdrop_json(mixed).dump(),
      R"({"extend_frame":0,"dark_mode":0,"nc_rendering":0,"backdrop":-2147024809,"round_corners":"not supported"})");
  EXPECT_EQ(exstyle_json(0x08000080u).dump(), R"({"exstyle":"0x8000080","noactivate":true,"toolwindow":true})");
  EXPECT_EQ(exstyle_json(0x100u).dump(), R"({"exstyle":"0x100","noactivate":false,"toolwindow":false})");
  EXPECT_EQ(exstyle_json(std::nullopt).dump(),
            R"({"exstyle":"not supported","noactivate":"not supported","toolwindow":"not supported"})");
}

}  // namespace
}  // namespace plivek
