/*
 * Checks the wording of the ready-made notices and that the manager hands toasts to the notifier
 * concurrently. The fake notifier holds its calls open, so two toasts can be inside it together
 * only if neither send waits for the other.
 */
#include "launcher/notifications.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/fake_notifier.h"

namespace plivek {
namespace {

TEST(SystemNotices, SayWhatTheLauncherShows) {
  // One pending update is announced by name, while several are announced by number: Alpha, Beta
  // and Gamma give "3 apps".
  struct Case {
    Notice notice;
    const char* title;
    const char* message;
  } cases[] = {
      {system_notices::ready("Paint Tool"), "Plivek Launcher", "Paint Tool is ready!"},
      {system_notices::reboot_required("Vendor Suite"), "Plivek Launcher",
       "Restart Windows to finish installing Vendor Suite"},
      {system_notices::updates_found({"Alpha"}), "Updates Found", "Update available for Alpha"},
      {system_notices::updates_found({"Alpha", "Beta", "Gamma"}), "Updates Found", "Updates available for 3 apps"},
      {system_notices::running_in_background(), "Plivek Launcher", "App is running in background."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.notice.title, c.title);
    EXPECT_EQ(c.notice.message, c.message);
  }
}

TEST(NotificationManager, ReturnsAtOnceAndTwoToastsRunSideBySide) {
  test::FakeNotifier notifier;
  NotificationManager manager(notifier);
  notifier.hold();
  manager.send_toast("First", "one", "PlivekLauncher");
  manager.send(system_notices::ready("Tool"), "PlivekLauncher.Dev");
  // Both are inside the notifier at once although neither can finish: no queue between them.
  auto shown = notifier.wait_for(2);
  ASSERT_EQ(shown.size(), 2u);
  // The two toasts may arrive in either order, so they are sorted by title before comparison;
  // "First" sorts ahead of "Plivek Launcher".
  std::sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.title < b.title; });
  EXPECT_EQ(shown[0].title, "First");
  EXPECT_EQ(shown[0].message, "one");
  EXPECT_EQ(shown[0].app_id, "PlivekLauncher");
  EXPECT_EQ(shown[1].title, "Plivek Launcher");
  EXPECT_EQ(shown[1].message, "Tool is ready!");
  EXPECT_EQ(shown[1].app_id, "PlivekLauncher.Dev");
  notifier.release();
  notifier.drain();
}

}  // namespace
}  // namespace plivek
