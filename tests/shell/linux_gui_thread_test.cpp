// Work for the GUI thread: run by the loop that owns GLib's default context, or by the caller when no
// loop runs, also when another thread held the context for a moment as the call came. A binary of its
// own: the other shell tests keep a loop on the default context for their whole run.
#include "platform/shell/linux/gui_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace plivek::platform::linux_shell {
namespace {

using namespace std::chrono_literals;

// Calls run_on_gui_thread on a thread of its own; the thread that ran the work, or nothing when the
// call did not return within 10 s (the thread is then left behind: the test has failed).
std::optional<std::thread::id> call_from_another_thread() {
  auto ran_on = std::make_shared<std::promise<std::thread::id>>();
  auto answer = ran_on->get_future();
  std::thread([ran_on] {
    std::thread::id id;
    run_on_gui_thread([&] { id = std::this_thread::get_id(); });
    ran_on->set_value(id);
  }).detach();
  if (answer.wait_for(10s) != std::future_status::ready) {
    return std::nullopt;
  }
  return answer.get();
}

TEST(LinuxGuiThread, RunsOnTheLoopThatOwnsTheContext) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread gui([loop] { g_main_loop_run(loop); });
  while (!g_main_loop_is_running(loop)) {
    std::this_thread::sleep_for(1ms);
  }
  auto ran_on = call_from_another_thread();
  g_main_loop_quit(loop);
  const auto gui_id = gui.get_id();
  gui.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(ran_on.has_value()) << "the call did not return";
  EXPECT_EQ(*ran_on, gui_id);
}

// No loop, and the context held by another thread when the call came (as at exit, while a quitting
// thread still does GUI work): the call is queued, and the caller runs it once the holder lets go.
TEST(LinuxGuiThread, WithoutALoopTheCallerRunsTheWorkAlsoAfterTheContextWasHeld) {
  for (const auto hold : {0ms, 200ms}) {
    GMainContext* context = g_main_context_default();
    std::atomic<bool> held{false};
    std::atomic<bool> acquired{false};
    std::thread holder([&] {
      if (hold > 0ms) {
        acquired = g_main_context_acquire(context);
        held = true;
        std::this_thread::sleep_for(hold);
        if (acquired) {
          g_main_context_release(context);
        }
      }
    });
    while (hold > 0ms && !held) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(acquired.load(), hold > 0ms) << "no other loop may run in this process";
    auto ran_on = call_from_another_thread();
    holder.join();
    EXPECT_TRUE(ran_on.has_value()) << "the call did not return after a hold of " << hold.count() << " ms";
  }
}

}  // namespace
}  // namespace plivek::platform::linux_shell
