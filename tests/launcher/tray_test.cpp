/*
 * Drives the tray icon through a fake tray service and a recording backend, so no real desktop is
 * needed. The service keeps the specs it was given and plays clicks, menu choices and theme
 * questions back into the icon, which passes them to the backend. Actions arrive on another
 * thread, so the tests wait for the recorded calls, and hold the backend where they must look at
 * an unfinished action.
 */
#include "launcher/tray.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fakes/fake_tray.h"

namespace plivek {
namespace {

using test::FakeTrayService;
using test::RecordingTrayActions;

// The limit counts UTF-8 characters: 62 letters plus a two-byte one give 64 bytes and 63
// characters, so nothing of that character is cut, while the "zz" behind it goes.
TEST(TrayTooltip, KeepsTheFirst63Characters) {
  const std::string sixty_two(62, 'a');
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {std::string(70, 'x'), std::string(63, 'x')},
      {std::string(63, 'y'), std::string(63, 'y')},
      {"Plivek Launcher", "Plivek Launcher"},
      {"", ""},
      // Characters, not bytes: a two- and a four-byte sequence each count once and are never split.
      {sixty_two + "\xC3\xA9" + "zz", sixty_two + "\xC3\xA9"},
      {sixty_two + "\xF0\x9F\x98\x80" + "z", sixty_two + "\xF0\x9F\x98\x80"},
      {std::string(63, 'b') + "\xC3\xA9", std::string(63, 'b')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut_tooltip(c.text), c.expected) << c.text;
  }
}

TEST(TrayIcon, CreateShowsTheIconWithItsMenuAndDisposeRemovesItOnce) {
  RecordingTrayActions backend;
  FakeTrayService service;
  {
    TrayIcon tray(backend, service, "/opt/plivek/PlivekLauncher.ico", std::string(70, 't'));
    EXPECT_FALSE(tray.visible());
    tray.create();
    // A second create must not add a second icon; the single recorded spec below shows it is
    // ignored.
    tray.create();
    ASSERT_EQ(service.specs().size(), 1u);
    const auto spec = service.specs()[0];
    EXPECT_EQ(spec.icon_path, "/opt/plivek/PlivekLauncher.ico");
    EXPECT_EQ(spec.tooltip, std::string(63, 't'));
    EXPECT_EQ(tray.tooltip(), std::string(63, 't'));
    ASSERT_EQ(spec.menu.size(), 4u);
    // The ids are what the service reports back on a choice, and the entry with id 0 and no text
    // sits between the modes and Quit.
    const std::pair<int, std::string> menu[] = {{1, "Show Launcher"}, {2, "Mini Mode"}, {0, ""}, {99, "Quit"}};
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(spec.menu[i].id, menu[i].first);
      EXPECT_EQ(spec.menu[i].text, menu[i].second);
    }
    EXPECT_TRUE(tray.visible());

    tray.dispose();
    EXPECT_FALSE(tray.visible());
    tray.dispose();
    EXPECT_EQ(service.removes(), 1);
  }
  // Destroying a disposed icon removes nothing more.
  EXPECT_EQ(service.removes(), 1);
  EXPECT_TRUE(backend.wait_for(0).empty());
}

TEST(TrayIcon, DestroyingACreatedIconRemovesIt) {
  RecordingTrayActions backend;
  FakeTrayService service;
  {
    TrayIcon tray(backend, service, "icon.ico");
    tray.create();
  }
  EXPECT_EQ(service.removes(), 1);
}

TEST(TrayIcon, LeftClickStartsTheToggleOnAnotherThreadWithoutWaitingForIt) {
  RecordingTrayActions backend;
  FakeTrayService service;
  TrayIcon tray(backend, service, "icon.ico");
  tray.create();
  backend.hold();
  service.left_click();  // returns although the toggle cannot finish yet
  auto calls = backend.wait_for(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "toggle");
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  // Still zero because the backend is held, which shows that the click returned before its action
  // ended.
  EXPECT_EQ(backend.finished(), 0u);
  backend.release();
  backend.drain();
}

TEST(TrayIcon, EachMenuChoiceStartsItsActionAndDismissalStartsNothing) {
  const std::pair<int, const char*> cases[] = {{1, "full"}, {2, "mini"}, {99, "quit"}};
  for (const auto& [id, action] : cases) {
    // Fresh objects for each id keep a call recorded for one choice from satisfying the wait of
    // the next.
    RecordingTrayActions backend;
    FakeTrayService service;
    TrayIcon tray(backend, service, "icon.ico");
    tray.create();
    backend.hold();
    service.choose(id);
    auto calls = backend.wait_for(1);
    ASSERT_EQ(calls.size(), 1u) << id;
    EXPECT_EQ(calls[0].action, action);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    backend.release();
    backend.drain();
  }

  RecordingTrayActions backend;
  FakeTrayService service;
  TrayIcon tray(backend, service, "icon.ico");
  tray.create();
  // Besides 0, these are neighbours of the valid ids 2 and 99 and a negative number, so a range
  // check in place of exact matches would fail.
  for (int id : {0, 3, 98, 100, -1}) {
    service.choose(id);
  }
  // A real action would have been recorded well within this time.
  EXPECT_TRUE(backend.wait_for(1, std::chrono::milliseconds(200)).empty());
}

TEST(TrayIcon, MenuFollowsTheBackendsTheme) {
  RecordingTrayActions backend;
  FakeTrayService service;
  TrayIcon tray(backend, service, "icon.ico");
  tray.create();
  EXPECT_TRUE(service.ask_dark());
  // The icon is not created again: the theme is asked for at each question, so a change shows at
  // once.
  backend.dark = false;
  EXPECT_FALSE(service.ask_dark());
}

}  // namespace
}  // namespace plivek
