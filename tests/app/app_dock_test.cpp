// The real dock and preview controllers wired into the Backend through their adapters, over the
// fake host, the fake desktop and fake thumbnails, with the real engine finding a running tool.
#include "launcher/app_dock.h"

#include <gtest/gtest.h>

#include "app/backend_rig.h"
#include "launcher/app.h"
#include "launcher/process_monitor.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The preview test's JSON repeats this handle as a plain 501, so the two must change together.
constexpr platform::WindowId TOOL_WINDOW = 501;
constexpr std::uint32_t TOOL_PID = 42;

// The Backend with the real dock and preview controllers, started, with one installed tool.
struct WiredRig : test::BackendRig {
  WiredRig() {
    // The exe_name has to match the process name in set_tool_running, or the engine would not
    // count the tool as running.
    test::write_file(install / "local_installed.json", R"({"Tool": {"exe_name": "tool.sh", "version": "1"}})");
    // The work area ends at 860, 40 above the monitor's bottom; the dock is measured from the
    // former.
    desk.monitor_list = {{{0, 0, 1600, 900}, {0, 0, 1600, 860}}};
    BackendServices s = services();
    s.make_dock = [](Backend& b) { return make_app_dock(b); };
    s.make_preview = [this](Backend& b) { return make_app_preview(b, thumbs); };
    backend = std::make_unique<Backend>(std::move(s), false, nullptr, true);
    // Also clears the scripts pushed during the start, so tests count only the events they cause.
    start_ready();
  }
  void set_tool_running(bool running) {
    if (running) {
      // The process and its window share TOOL_PID, which is what links the window to the tool.
      processes.processes = std::vector<platform::ProcessEntry>{{TOOL_PID, 1, "tool.sh"}};
      desk.windows = {{TOOL_WINDOW, true, "notes.txt", TOOL_PID}};
    } else {
      processes.processes = std::vector<platform::ProcessEntry>{};
      desk.windows.clear();
    }
    // Changing the fakes notifies nobody; this check makes the engine read them now.
    backend->engine().check_running_processes();
  }
};

TEST(WiredDock, MiniModeRevealsTheDockOnItsEdgeAndAnEdgeChangeIsSaved) {
  WiredRig rig;
  platform::WindowId dock = rig.handle(DOCK);
  EXPECT_FALSE(rig.backend->dock().visible()) << "attached hidden";
  EXPECT_FALSE(rig.desk.shown.contains(dock));

  rig.backend->switch_to_mini_mode();
  EXPECT_TRUE(rig.backend->dock().visible());
  EXPECT_TRUE(rig.desk.shown.contains(dock));
  EXPECT_EQ(rig.data_of(DOCK, "flash").size(), 1u);
  // Bottom edge by default: centred, its lower side a margin above the work area's bottom.
  platform::Rect at = rig.desk.rects.at(dock);
  EXPECT_EQ(at.bottom, 860 - DOCK_EDGE_MARGIN);
  EXPECT_EQ(at.bottom - at.top, DOCK_THICKNESS);
  // The sides add up to twice the centre, so 1600 means centred on 800 whatever the width: a dock
  // from 500 to 1100 would pass.
  EXPECT_EQ(at.left + at.right, 1600);

  rig.backend->dock().set_edge("left");
  EXPECT_EQ(rig.backend->dock().edge(), "left");
  EXPECT_EQ(rig.backend->prefs().dock().edge, "left") << "the controller saves through the Backend's prefs";
  // A second ConfigManager over the same settings shows that the edge was stored, not just held in
  // the Backend's memory.
  EXPECT_EQ(ConfigManager({rig.settings}).get_auto_hide_edge(), "left");
  at = rig.desk.rects.at(dock);
  EXPECT_EQ(at.left, DOCK_EDGE_MARGIN);
  // On a side edge the thickness is the dock's width; on the bottom edge it was the height.
  EXPECT_EQ(at.right - at.left, DOCK_THICKNESS);

  rig.backend->dock().set_auto_hide(true);
  EXPECT_TRUE(rig.backend->dock().auto_hide());

  rig.backend->dock().set_visible(false);
  EXPECT_FALSE(rig.desk.shown.contains(dock));
}

TEST(WiredPreview, HoverRendersLayoutRegistersAndTheToolStoppingHidesIt) {
  WiredRig rig;
  // The popup is later compared with the dock's rectangle, so the dock is brought to its edge
  // first.
  rig.backend->switch_to_mini_mode();
  rig.set_tool_running(true);
  ASSERT_TRUE(rig.backend->engine().is_running("Tool"));

  const Json icon = Json::parse(R"({"left": 100, "top": 4, "width": 48, "height": 48})");
  rig.window(DOCK).call("hover", Json::array({"Tool", icon}));
  auto renders = rig.data_of(PREVIEW, "render");
  // Stops the test here when nothing was rendered, since the lines below index the first element.
  ASSERT_EQ(renders.size(), 1u);
  EXPECT_EQ(renders[0]["app"], "Tool");
  EXPECT_EQ(renders[0]["windows"], Json::parse(R"([{"hwnd": 501, "title": "notes.txt"}])"));
  EXPECT_EQ(rig.backend->preview().app(), "Tool");
  Json token = renders[0]["token"];

  // An older token registers nothing; the render's own one does, into the popup.
  rig.window(PREVIEW).call("layout",
                           Json::array({token.get<std::int64_t>() - 1,
                                        Json::parse(R"([{"hwnd": 501, "x": 8, "y": 8, "w": 232, "h": 164}])")}));
  EXPECT_TRUE(rig.thumbs.live.empty());
  rig.window(PREVIEW).call("layout",
                           Json::array({token, Json::parse(R"([{"hwnd": 501, "x": 8, "y": 8, "w": 232, "h": 164}])")}));
  ASSERT_EQ(rig.thumbs.live.size(), 1u);
  EXPECT_EQ(rig.thumbs.live.begin()->second.source, TOOL_WINDOW);
  EXPECT_EQ(rig.thumbs.live.begin()->second.destination, rig.handle(PREVIEW));
  EXPECT_TRUE(rig.backend->preview().visible());
  // The layout with the older token counts neither as registered nor as failed.
  EXPECT_EQ(rig.backend->preview().stats(), Json::parse(R"({"registered": 1, "failed": 0})"));
  EXPECT_EQ(rig.backend->diag()["preview"]["registered"], 1);
  // Beside the icon, above the bottom dock.
  platform::Rect popup = rig.desk.rects.at(rig.handle(PREVIEW));
  // Screen y grows downwards, so a smaller bottom than the dock's top means the popup ends above
  // it.
  EXPECT_LT(popup.bottom, rig.desk.rects.at(rig.handle(DOCK)).top);

  // Drops the earlier events, so the single clear counted at the end comes from the tool stopping.
  rig.window(PREVIEW).clear_scripts();
  rig.set_tool_running(false);
  EXPECT_FALSE(rig.backend->preview().visible());
  EXPECT_EQ(rig.backend->preview().app(), "");
  EXPECT_TRUE(rig.thumbs.live.empty()) << "the thumbnails go with the popup";
  EXPECT_EQ(rig.data_of(PREVIEW, "clear").size(), 1u);
}

TEST(WiredPreview, PageValuesBecomeControllerArguments) {
  struct Case {
    const char* json;
    size_t boxes;
  };
  // A handle may be a number or a numeric string, and missing coordinates do not cost a box its
  // place. Entries without a handle, entries that are no object, and handles that are words or
  // fractions are skipped one by one; an object in place of the list gives no boxes.
  for (const Case& c : std::vector<Case>{
           {R"([{"hwnd": 5, "x": 1, "y": 2, "w": 3, "h": 4}])", 1},
           {R"([{"hwnd": "6", "x": 1}])", 1},
           {R"([{"x": 1}, 7, {"hwnd": "no"}, {"hwnd": 8.5}])", 0},
           {R"({"hwnd": 5})", 0},
       }) {
    EXPECT_EQ(preview_boxes_from_json(Json::parse(c.json)).size(), c.boxes) << c.json;
  }
  auto box = preview_boxes_from_json(Json::parse(R"([{"hwnd": "6", "x": 1, "y": "2", "w": 3.5, "h": 4}])"))[0];
  // Text is converted for the handle only: "6" becomes 6, while the y of "2" becomes 0.0. The
  // width keeps its fraction.
  EXPECT_EQ(std::tie(box.hwnd, box.x, box.y, box.w, box.h), std::make_tuple(6, 1.0, 0.0, 3.5, 4.0));
  IconRect r = icon_rect_from_json(Json::parse(R"({"left": 1.5, "top": "x", "width": 3, "height": 4})"));
  // One unusable value falls back to 0.0 without spoiling the other three.
  EXPECT_EQ(std::tie(r.left, r.top, r.width, r.height), std::make_tuple(1.5, 0.0, 3.0, 4.0));
}

}  // namespace
}  // namespace plivek
