/*
 * Checks the result object Pending and the ThreadPool that hands it out. A Pending is completed
 * once, by a value, an error or cancellation, and its waiters and then callbacks see that outcome.
 * The pool tests cover worker names and what stop does to running, queued and later jobs.
 */
#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace plivek {
namespace {

using namespace std::chrono_literals;

TEST(Pending, ThenRunsOnCompletionOrAtOnceWhenAlreadyDone) {
  Pending<int> pending;
  int seen = 0;
  pending.then([&](const Pending<int>& p) { seen = p.get(); });
  EXPECT_EQ(seen, 0);
  EXPECT_FALSE(pending.wait_for(1ms));
  EXPECT_TRUE(pending.set_value(7));
  EXPECT_EQ(seen, 7);
  EXPECT_FALSE(pending.set_value(8)) << "a result is set once";
  int late = 0;
  // The result is already there, so the callback runs inside this call.
  pending.then([&](const Pending<int>& p) { late = p.get(); });
  EXPECT_EQ(late, 7);
}

TEST(Pending, ErrorsAndCancellationReachTheWaiter) {
  Pending<int> failed;
  failed.set_error(std::make_exception_ptr(std::runtime_error("SHA256 verification failed.")));
  EXPECT_THROW(
      {
        try {
          failed.get();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "SHA256 verification failed.");
          throw;
        }
      },
      std::runtime_error);
  Pending<int> cancelled;
  cancelled.cancel();
  EXPECT_TRUE(cancelled.cancelled());
  EXPECT_THROW(cancelled.get(), CancelledError);
}

TEST(ThreadPool, RunsJobsOnNamedWorkers) {
  ThreadPool pool(2, "update");
  auto name = pool.submit([] { return ThreadPool::current_thread_name(); });
  EXPECT_EQ(name.get().rfind("update_", 0), 0u) << name.get();
  // The test's own thread is no pool worker and has no name.
  EXPECT_TRUE(ThreadPool::current_thread_name().empty());
}

TEST(ThreadPool, StopCancelsQueuedJobsAndLetsRunningOnesFinish) {
  ThreadPool pool(1, "worker");
  std::promise<void> started;
  std::promise<void> release;
  auto release_future = release.get_future().share();
  auto running = pool.submit([&, release_future] {
    started.set_value();
    release_future.wait();
    return 1;
  });
  std::atomic<bool> queued_ran{false};
  auto queued = pool.submit([&] {
    queued_ran = true;
    return 2;
  });
  // Wait until the only worker is inside the first job: otherwise stop could cancel that job as
  // well. The second job then has to stay queued.
  started.get_future().wait();
  // This must return while the first job is still blocked, because release is set only further
  // down.
  pool.stop();
  EXPECT_TRUE(queued.cancelled());
  auto after = pool.submit([] { return 3; });
  EXPECT_TRUE(after.cancelled()) << "no job is queued after stop";
  release.set_value();
  EXPECT_EQ(running.get(), 1);
  EXPECT_FALSE(queued_ran);
}

}  // namespace
}  // namespace plivek
