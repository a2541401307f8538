#include "launcher/dock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "fakes/fake_windowing.h"

namespace plivek {
namespace {

using platform::MonitorInfo;
using platform::Point;
using platform::Rect;
using namespace std::chrono_literals;

constexpr platform::WindowId DOCK = 42;

class FakeDockOwner : public DockOwner {
 public:
  DockPrefs prefs;
  int saves = 0;
  bool preview_shown = false;
  int preview_hides = 0;
  std::vector<std::string> pushes;

  DockPrefs dock_prefs() override { return prefs; }
  void save_dock_prefs(const DockPrefs& p) override {
    prefs = p;
    ++saves;
  }
  bool preview_visible() override { return preview_shown; }
  void hide_preview() override { ++preview_hides; }
  void push_to_dock(const std::string& event, const Json&) override { pushes.push_back(event); }
};

// Monitor A is primary (work area ends at 560), B stands to its right with a taller panel.
const MonitorInfo MONITOR_A{{0, 0, 800, 600}, {0, 0, 800, 560}};
const MonitorInfo MONITOR_B{{800, 0, 1600, 600}, {800, 0, 1600, 520}};

struct DockFixture : ::testing::Test {
  FakeDockOwner owner;
  test::FakeScreenDesktop desk;
  // A clock that only moves when the controller sleeps or the test says so.
  std::atomic<std::int64_t> ticks_ns{0};
  // A closed gate holds a drag in its first poll, so the test can act while it is under way.
  std::atomic<bool> drag_gate{true};
  std::unique_ptr<DockController> dock;

  DockFixture() { desk.monitor_list = {MONITOR_A, MONITOR_B}; }

  DockController& make() {
    DockController::Options options;
    options.autohide_thread = false;
    options.now = [this] { return DockController::Clock::time_point(std::chrono::nanoseconds(ticks_ns.load())); };
    options.sleep = [this](DockController::Clock::duration d) {
      if (d == DOCK_DRAG_POLL) {
        while (!drag_gate) {
          std::this_thread::sleep_for(1ms);
        }
        return;
      }
      ticks_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    };
    dock = std::make_unique<DockController>(owner, desk, desk, options);
    return *dock;
  }
  void pass(std::chrono::milliseconds d) { ticks_ns += std::chrono::nanoseconds(d).count(); }
  Point top_left() { return {desk.rects[DOCK].left, desk.rects[DOCK].top}; }
  void cursor(Point at) { desk.pointer_script = {{at, false}}; }
  // Ticks as the auto-hide thread would, for the given time.
  void run_ticks(std::chrono::milliseconds total) {
    for (auto t = 0ms; t < total; t += DOCK_TICK) {
      pass(DOCK_TICK);
      dock->tick();
    }
  }
  void shown_with_auto_hide(double length = 400) {
    owner.prefs.auto_hide = true;
    make().attach(DOCK);
    dock->set_content_length(length);
    dock->set_visible(true);
  }
};

struct GeometryCase {
  const char* name;
  std::string edge;
  int dpi;
  double length;
  std::optional<DockPosition> saved;
  DockSize size;
  Point anchor;
  Point collapsed;
};

class DockGeometry : public DockFixture, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(DockGeometry, AnchorsOnTheEdgeAndCollapsesToTheMonitorEdge) {
  const GeometryCase& c = GetParam();
  owner.prefs.edge = c.edge;
  owner.prefs.pos = c.saved;
  desk.dpis[DOCK] = c.dpi;
  shown_with_auto_hide(c.length);
  EXPECT_EQ(dock->size(), c.size);
  EXPECT_EQ(dock->anchor(), c.anchor);
  EXPECT_EQ(desk.rects[DOCK], (Rect{c.anchor.x, c.anchor.y, c.anchor.x + c.size.w, c.anchor.y + c.size.h}));
  EXPECT_TRUE(desk.topmost.contains(DOCK));

  cursor({400, 150});
  run_ticks(DOCK_HIDE_DELAY + 2 * DOCK_TICK);
  EXPECT_TRUE(dock->collapsed());
  EXPECT_EQ(top_left(), c.collapsed);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, DockGeometry,
    ::testing::Values(
        GeometryCase{"bottom", "bottom", 96, 400, std::nullopt, {400, 56}, {200, 492}, {200, 596}},
        GeometryCase{"left", "left", 96, 400, std::nullopt, {56, 400}, {12, 80}, {-52, 80}},
        GeometryCase{"top", "top", 96, 400, std::nullopt, {400, 56}, {200, 12}, {200, -52}},
        GeometryCase{"right", "right", 96, 400, std::nullopt, {56, 400}, {732, 80}, {796, 80}},
        // 401 CSS pixels at 150 % are 601.5, truncated; margin 18, peek 6. The column is taller
        // than the work area and ends flush with its bottom.
        GeometryCase{"bottom_150", "bottom", 144, 401, std::nullopt, {601, 84}, {100, 458}, {100, 594}},
        GeometryCase{"left_150", "left", 144, 401, std::nullopt, {84, 601}, {18, -41}, {-78, -41}},
        // A saved place on B is taken as saved; the bar collapses to the edge of B itself.
        GeometryCase{"saved_on_b", "bottom", 96, 400, DockPosition{1000, 300}, {400, 56}, {1000, 300}, {1000, 596}},
        // A saved place on no monitor is dropped for the middle of the edge on the primary.
        GeometryCase{"saved_nowhere", "bottom", 96, 400, DockPosition{5000, 5000}, {400, 56}, {200, 492}, {200, 596}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// What showed of the dock window after each of the moves, resizes and visible parts the fake
// recorded from the `from`-th action on, replayed from the first.
std::vector<Rect> dock_shown_since(const test::FakeScreenDesktop& desk, size_t from) {
  std::vector<Rect> out;
  Rect r;
  std::optional<Rect> part;
  for (size_t i = 0; i < desk.actions.size(); ++i) {
    const char* action = desk.actions[i].c_str();
    int x = 0, y = 0, w = 0, h = 0;
    if (std::sscanf(action, "move_resize 42 %d,%d %dx%d", &x, &y, &w, &h) == 4) {
      r = {x, y, x + w, y + h};
    } else if (std::sscanf(action, "move 42 %d,%d", &x, &y) == 2) {
      r = {x, y, x + r.width(), y + r.height()};
    } else if (std::sscanf(action, "visible_part 42 %d,%d %dx%d", &x, &y, &w, &h) == 4) {
      part = Rect{x, y, x + w, y + h};
    } else if (desk.actions[i] == "visible_part 42 all") {
      part.reset();
    } else {
      continue;
    }
    if (i >= from) {
      out.push_back(part ? Rect{r.left + part->left, r.top + part->top, r.left + part->right, r.top + part->bottom}
                         : r);
    }
  }
  return out;
}

// A second monitor that continues the bar's edge: the collapsed bar shows only its strip inside
// its own monitor instead of sliding out into the next one, at no point of either slide does it
// show there, and only the strip's side of the edge brings it back. Outer edges stay as they are.
struct SharedEdgeCase {
  const char* name;
  std::vector<MonitorInfo> monitors;
  std::string edge;
  int dpi;
  double length;
  std::optional<DockPosition> saved;
  Rect expanded;
  Rect collapsed;                  // what shows of it
  Point reveal_at;                 // in the last rows of the bar's own monitor
  std::optional<Point> next_door;  // just across a shared edge: must not reveal
};

void PrintTo(const SharedEdgeCase& c, std::ostream* os) { *os << c.name; }

const MonitorInfo MONITOR_BELOW{{0, 600, 800, 1200}, {0, 600, 800, 1160}};

class DockSharedEdge : public DockFixture, public ::testing::WithParamInterface<SharedEdgeCase> {};

TEST_P(DockSharedEdge, CollapsedBarStaysOnItsOwnMonitor) {
  const SharedEdgeCase& c = GetParam();
  desk.monitor_list = c.monitors;
  owner.prefs.edge = c.edge;
  owner.prefs.pos = c.saved;
  desk.dpis[DOCK] = c.dpi;
  cursor({c.expanded.left + 20, c.expanded.top + 20});
  shown_with_auto_hide(c.length);
  ASSERT_EQ(desk.rects[DOCK], c.expanded);
  const Rect own = desk.monitor_of(Point{c.expanded.left, c.expanded.top}).monitor;
  auto shown = [&] {
    Rect r = desk.rects[DOCK];
    auto part = desk.visible_parts.find(DOCK);
    return part == desk.visible_parts.end() ? r
                                            : Rect{r.left + part->second.left, r.top + part->second.top,
                                                   r.left + part->second.right, r.top + part->second.bottom};
  };
  auto never_on_another_monitor = [&](size_t from) {
    for (const Rect& r : dock_shown_since(desk, from)) {
      for (const MonitorInfo& m : c.monitors) {
        if (m.monitor != own) {
          EXPECT_TRUE(intersection(r, m.monitor).empty())
              << r.left << "," << r.top << " " << r.width() << "x" << r.height();
        }
      }
    }
  };

  size_t before_collapse = desk.actions.size();
  cursor({own.left + 300, own.top + 300});
  run_ticks(DOCK_HIDE_DELAY + 2 * DOCK_TICK);
  ASSERT_TRUE(dock->collapsed());
  EXPECT_EQ(shown(), c.collapsed);
  EXPECT_EQ(desk.rects[DOCK].width(), c.expanded.width()) << "the window keeps its size";
  never_on_another_monitor(before_collapse);

  if (c.next_door) {
    cursor(*c.next_door);
    run_ticks(3 * DOCK_TICK);
    EXPECT_TRUE(dock->collapsed());
    EXPECT_EQ(shown(), c.collapsed);
  }
  size_t before_reveal = desk.actions.size();
  cursor(c.reveal_at);
  dock->tick();
  EXPECT_FALSE(dock->collapsed());
  EXPECT_EQ(shown(), c.expanded);
  EXPECT_FALSE(desk.visible_parts.contains(DOCK));
  never_on_another_monitor(before_reveal);

  // A new length while collapsed keeps only the strip showing; showing the bar again shows it whole.
  cursor({own.left + 300, own.top + 300});
  run_ticks(DOCK_HIDE_DELAY + 2 * DOCK_TICK);
  ASSERT_TRUE(dock->collapsed());
  dock->set_content_length(c.length + 40);
  auto longer = [&](Rect r) {
    const int grown = static_cast<int>(40 * c.dpi / 96.0);  // even in every case: both ends grow alike
    (dock->vertical() ? r.top : r.left) -= grown / 2;
    (dock->vertical() ? r.bottom : r.right) += grown / 2;
    return r;
  };
  EXPECT_EQ(shown(), longer(c.collapsed));
  dock->set_visible(false);
  dock->set_visible(true);
  EXPECT_EQ(shown(), longer(c.expanded));
  EXPECT_FALSE(desk.visible_parts.contains(DOCK));
}

INSTANTIATE_TEST_SUITE_P(Monitors, DockSharedEdge,
                         ::testing::Values(
                             // B to the right of A.
                             SharedEdgeCase{"a_right_inner",
                                            {MONITOR_A, MONITOR_B},
                                            "right",
                                            96,
                                            400,
                                            std::nullopt,
                                            {732, 80, 788, 480},
                                            {796, 80, 800, 480},
                                            {799, 100},
                                            Point{801, 300}},
                             SharedEdgeCase{"a_left_outer",
                                            {MONITOR_A, MONITOR_B},
                                            "left",
                                            96,
                                            400,
                                            std::nullopt,
                                            {12, 80, 68, 480},
                                            {-52, 80, 4, 480},
                                            {0, 300},
                                            std::nullopt},
                             // 300 CSS pixels at 150 %: 450 long, 84 thick, margin 18, peek 6.
                             SharedEdgeCase{"a_right_inner_150",
                                            {MONITOR_A, MONITOR_B},
                                            "right",
                                            144,
                                            300,
                                            std::nullopt,
                                            {698, 55, 782, 505},
                                            {794, 55, 800, 505},
                                            {797, 500},
                                            Point{800, 300}},
                             SharedEdgeCase{"b_left_inner",
                                            {MONITOR_A, MONITOR_B},
                                            "left",
                                            96,
                                            400,
                                            DockPosition{1000, 100},
                                            {1000, 100, 1056, 500},
                                            {800, 100, 804, 500},
                                            {802, 120},
                                            Point{799, 300}},
                             // A above the monitor below it.
                             SharedEdgeCase{"a_bottom_inner",
                                            {MONITOR_A, MONITOR_BELOW},
                                            "bottom",
                                            96,
                                            400,
                                            std::nullopt,
                                            {200, 492, 600, 548},
                                            {200, 596, 600, 600},
                                            {590, 597},
                                            Point{400, 601}},
                             SharedEdgeCase{"a_top_outer",
                                            {MONITOR_A, MONITOR_BELOW},
                                            "top",
                                            96,
                                            400,
                                            std::nullopt,
                                            {200, 12, 600, 68},
                                            {200, -52, 600, 4},
                                            {10, 1},
                                            std::nullopt},
                             SharedEdgeCase{"below_top_inner_150",
                                            {MONITOR_A, MONITOR_BELOW},
                                            "top",
                                            144,
                                            400,
                                            DockPosition{100, 700},
                                            {100, 700, 700, 784},
                                            {100, 600, 700, 606},
                                            {400, 602},
                                            Point{400, 599}},
                             SharedEdgeCase{"below_bottom_outer_150",
                                            {MONITOR_A, MONITOR_BELOW},
                                            "bottom",
                                            144,
                                            400,
                                            DockPosition{100, 700},
                                            {100, 700, 700, 784},
                                            {100, 1194, 700, 1278},
                                            {400, 1199},
                                            std::nullopt}),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST_F(DockFixture, LengthBeforeAttachIsAppliedAndAnUnchangedLengthMovesNothing) {
  make().set_content_length(300);
  dock->attach(DOCK);
  EXPECT_EQ(dock->size(), (DockSize{300, 56}));
  EXPECT_EQ(dock->anchor(), (Point{250, 492}));
  EXPECT_FALSE(desk.shown.contains(DOCK));
  size_t moves = desk.actions.size();
  dock->set_content_length(300.4);  // the same physical length
  EXPECT_EQ(desk.actions.size(), moves);
}

TEST_F(DockFixture, GrowingKeepsTheCentreAndStaysInTheWorkAreaOfTheCentresMonitor) {
  owner.prefs.pos = DockPosition{1100, 464};  // on B, centre at 1300
  make().attach(DOCK);
  dock->set_content_length(200);
  EXPECT_EQ(dock->anchor(), (Point{1200, 464}));  // shrinks around the centre
  dock->set_content_length(700);
  EXPECT_EQ(dock->anchor(), (Point{900, 464}));  // centre 1300 - 350 = 950, but B's work area ends at 1600
  // Longer than the work area: flush with its right side.
  dock->set_content_length(1000);
  EXPECT_EQ(dock->anchor(), (Point{600, 464}));
  EXPECT_EQ(owner.saves, 0);  // a resize does not save
}

TEST_F(DockFixture, EdgeSwitchSwapsTheExtentsOnlyForAChangeOfAxis) {
  make().attach(DOCK);
  dock->set_content_length(400);
  dock->set_edge("top");
  EXPECT_EQ(dock->size(), (DockSize{400, 56}));
  EXPECT_EQ(top_left(), (Point{200, 12}));
  dock->set_edge("left");
  EXPECT_EQ(dock->size(), (DockSize{56, 400}));
  EXPECT_EQ(desk.rects[DOCK], (Rect{12, 80, 68, 480}));
  EXPECT_TRUE(dock->vertical());
  EXPECT_EQ(owner.prefs.edge, "left");
  EXPECT_EQ(owner.prefs.pos, (DockPosition{12, 80}));
  dock->set_edge("middle");
  EXPECT_EQ(owner.prefs.edge, "left");
}

TEST_F(DockFixture, NoCollapseWhilePreviewMenuOrDragHoldsTheBar) {
  for (const char* blocker : {"preview", "menu", "drag"}) {
    SCOPED_TRACE(blocker);
    owner = FakeDockOwner{};
    desk.pointer_script = {{{400, 200}, true}};  // away from the bar, button held for the drag
    shown_with_auto_hide();
    if (std::string(blocker) == "preview") {
      owner.preview_shown = true;
    } else if (std::string(blocker) == "menu") {
      dock->set_suspended(true);
    } else {
      drag_gate = false;
      dock->begin_drag();
    }
    run_ticks(3s);
    EXPECT_FALSE(dock->collapsed());
    if (std::string(blocker) == "drag") {
      desk.pointer_script = {{{400, 200}, false}};
      drag_gate = true;
      while (dock->dragging()) {
        std::this_thread::sleep_for(1ms);
      }
    }
    dock->set_suspended(false);
    owner.preview_shown = false;
    run_ticks(DOCK_HIDE_DELAY + 2 * DOCK_TICK);
    EXPECT_TRUE(dock->collapsed());
  }
}

TEST_F(DockFixture, EdgeStripOfTheBarsOwnMonitorRevealsIt) {
  struct Case {
    Point cursor;
    bool reveals;
  };
  for (Case c : {Case{{5, 599}, true}, Case{{790, 597}, true}, Case{{700, 596}, false}, Case{{1200, 599}, false}}) {
    SCOPED_TRACE(testing::PrintToString(c.cursor));
    cursor({400, 100});
    shown_with_auto_hide();
    run_ticks(1s);
    ASSERT_TRUE(dock->collapsed());
    cursor(c.cursor);
    dock->tick();
    EXPECT_EQ(!dock->collapsed(), c.reveals);
    EXPECT_EQ(top_left(), (c.reveals ? Point{200, 492} : Point{200, 596}));
  }
}

TEST_F(DockFixture, RevealHoldsTheBarOutThenLetsItGo) {
  cursor({400, 100});
  shown_with_auto_hide();
  run_ticks(1s);
  ASSERT_TRUE(dock->collapsed());
  dock->reveal();
  EXPECT_EQ(top_left(), (Point{200, 492}));
  EXPECT_EQ(owner.pushes, std::vector<std::string>{"flash"});
  // The hold counts from the reveal, the slide out included.
  run_ticks(2200ms);
  EXPECT_FALSE(dock->collapsed());
  run_ticks(200ms);
  EXPECT_TRUE(dock->collapsed());
}

TEST_F(DockFixture, TurningAutoHideOffWhileCollapsedBringsTheBarOut) {
  cursor({400, 100});
  shown_with_auto_hide();
  run_ticks(1s);
  ASSERT_TRUE(dock->collapsed());
  owner.prefs.auto_hide = false;  // as the settings page may change it
  dock->tick();
  EXPECT_FALSE(dock->collapsed());
  EXPECT_EQ(top_left(), (Point{200, 492}));
  // Enabling drops a dragged place for the middle of the edge.
  owner.prefs.pos = DockPosition{10, 10};
  dock->set_auto_hide(true);
  EXPECT_TRUE(owner.prefs.auto_hide);
  EXPECT_EQ(owner.prefs.pos, (DockPosition{200, 492}));
}

TEST_F(DockFixture, HidingAHiddenDockTouchesNothing) {
  make().attach(DOCK);
  size_t actions = desk.actions.size();
  dock->set_visible(false);
  EXPECT_EQ(desk.actions.size(), actions);
  EXPECT_EQ(owner.preview_hides, 0);
  dock->set_visible(true);
  EXPECT_TRUE(desk.shown.contains(DOCK));
  dock->set_visible(false);
  EXPECT_FALSE(desk.shown.contains(DOCK));
  EXPECT_EQ(owner.preview_hides, 1);
}

TEST_F(DockFixture, DragFollowsTheCursorThenSnapsIntoTheWorkAreaAndSaves) {
  make().attach(DOCK);
  dock->set_visible(true);
  // Press at (300, 500), move by (+150, -100), then past B's bottom, then release there.
  desk.pointer_script = {{{300, 500}, true}, {{450, 400}, true}, {{1300, 700}, true}, {{1300, 700}, false}};
  drag_gate = false;
  dock->begin_drag();
  dock->begin_drag();  // a second press during the drag starts nothing
  drag_gate = true;
  while (dock->dragging()) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(std::find(desk.actions.begin(), desk.actions.end(), "move 42 350,392"), desk.actions.end());
  // Dropped at (1200, 692): clamped into B's work area, the edge stays "bottom".
  EXPECT_EQ(dock->anchor(), (Point{1200, 464}));
  EXPECT_EQ(top_left(), (Point{1200, 464}));
  EXPECT_EQ(owner.prefs.pos, (DockPosition{1200, 464}));
  EXPECT_EQ(owner.prefs.edge, "bottom");
  EXPECT_EQ(owner.saves, 1);
}

}  // namespace
}  // namespace plivek
