// DWM thumbnails against the real dwmapi. Wine does not implement them and answers E_NOTIMPL:
// the registration must count as failed there, and the preview must still open.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_windowing.h"
#include "launcher/preview.h"
#include "platform/windowing/thumbnails.h"
#include "platform/windowing/win32/window_thread.h"

// Runs the thumbnail service on real windows, first directly and then through the preview
// controller. The fixture makes three hidden windows on the GUI window's thread and destroys them
// there after each test. Where the system's answer matters, the tests branch on whether they run
// under Wine: there a refused registration is the expected result. In the controller test the
// popup and thumbnails are real, while the desktop around them is a fake.
HWND test_gui_window();

namespace plivek::platform {
namespace {

WindowId id_of(HWND window) { return static_cast<WindowId>(reinterpret_cast<intptr_t>(window)); }

// Wine's own ntdll exports wine_get_version and the one in Windows does not, so finding the export
// tells them apart.
bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Owner : public PreviewOwner {
 public:
  std::vector<PreviewWindow> windows;
  std::vector<std::string> events;
  std::vector<PreviewWindow> windows_of(const std::string&) override { return windows; }
  std::optional<std::string> icon_of(const std::string&) override { return std::nullopt; }
  // The same id keys the dock's rectangle in desk.rects below, which is what the popup is placed
  // against.
  WindowId dock_window() override { return 7; }
  std::string dock_edge() override { return "bottom"; }
  void push_to_preview(const std::string& event, const Json&) override { events.push_back(event); }
};

class DwmThumbnailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::run_on_window_thread(test_gui_window(), [&] {
      // Hidden: registration does not need them shown, and Wine waits seconds on each shown one.
      auto make = [](const wchar_t* title, int x) {
        return CreateWindowExW(0, L"STATIC", title, WS_POPUP, x, 100, 320, 200, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
      };
      _popup = make(L"preview popup", 50);
      _first = make(L"first tool window", 400);
      _second = make(L"second tool window", 750);
    });
    ASSERT_NE(_popup, nullptr);
    ASSERT_NE(_first, nullptr);
  }
  void TearDown() override {
    // DestroyWindow works only on the thread that created the window, so this must go through the
    // same thread as SetUp.
    win32::run_on_window_thread(test_gui_window(), [&] {
      for (HWND window : {_popup, _first, _second}) {
        DestroyWindow(window);
      }
    });
  }

  HWND _popup = nullptr, _first = nullptr, _second = nullptr;
  std::unique_ptr<Thumbnails> thumbs = make_thumbnails();
};

TEST_F(DwmThumbnailsTest, RegistrationAnswersAsTheSystemDoes) {
  ThumbnailId id = thumbs->register_thumbnail(id_of(_popup), id_of(_first));
  if (under_wine()) {
    EXPECT_EQ(id, 0) << "Wine has no DWM thumbnails";
  } else {
    ASSERT_NE(id, 0);
    EXPECT_GT(thumbs->source_size(id).cx, 0);
    EXPECT_TRUE(thumbs->update_thumbnail(id, Rect{8, 8, 240, 138}, 255));
    thumbs->unregister_thumbnail(id);
  }
  // Id 0 means no window and no thumbnail, so these answers are the same on both systems.
  EXPECT_EQ(thumbs->register_thumbnail(id_of(_popup), 0), 0);
  EXPECT_FALSE(thumbs->update_thumbnail(0, Rect{0, 0, 10, 10}, 255));
  EXPECT_EQ(thumbs->source_size(0), (ThumbnailSize{}));
  thumbs->unregister_thumbnail(0);
}

TEST_F(DwmThumbnailsTest, RefusedThumbnailsAreCountedAndThePopupStillOpens) {
  Owner owner;
  owner.windows = {{id_of(_first), "first"}, {id_of(_second), "second"}};
  test::FakeScreenDesktop desk;
  desk.monitor_list = {{{0, 0, 800, 600}, {0, 0, 800, 560}}};
  desk.rects[7] = {200, 492, 600, 548};
  {
    // The inner block destroys the controller before the events are compared, so an extra event
    // from its destructor would show.
    PreviewController preview(owner, desk, desk, desk, *thumbs);
    preview.attach(id_of(_popup));
    preview.show("Tool", {100, 4, 48, 48});
    preview.layout(1, {{id_of(_first), 8, 8, 232, 130}, {id_of(_second), 248, 8, 232, 130}});
    EXPECT_TRUE(preview.visible());
    // The item's centre is 200 + 100 + 48 / 2 = 324, also the middle of 80 and 568. The width 488
    // is the second thumbnail's right edge, 248 + 232, plus 8. The bottom, 482, lies 10 above the
    // dock's top at 492.
    EXPECT_EQ(desk.rects[id_of(_popup)], (Rect{80, 302, 568, 482}));
    if (under_wine()) {
      EXPECT_EQ(preview.failed(), 2);
      EXPECT_EQ(preview.registered(), 0);
    } else {
      EXPECT_EQ(preview.registered(), 2);
    }
    preview.hide();
  }
  EXPECT_EQ(owner.events, (std::vector<std::string>{"render", "clear"}));
}

}  // namespace
}  // namespace plivek::platform
