// One-shot timers on one background thread owned by this object. Jobs run on that thread, one at a
// time, in order of their due time. The destructor drops the jobs not yet due and joins the thread,
// waiting only for a job that is running at that moment, so a timer never outlives its owner.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace plivek {

class OneShotTimers {
 public:
  explicit OneShotTimers(std::function<void()> on_thread_start = {});
  ~OneShotTimers();
  OneShotTimers(const OneShotTimers&) = delete;
  OneShotTimers& operator=(const OneShotTimers&) = delete;

  // Runs `job` once after `delay`. Ignored after stop().
  void schedule(std::chrono::steady_clock::duration delay, std::function<void()> job);
  // Drops every job not yet run; a running job finishes.
  void stop();
  size_t pending() const;

 private:
  void run();

  std::function<void()> _on_thread_start;
  mutable std::mutex _lock;
  std::condition_variable _changed;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> _jobs;
  bool _stopped = false;
  std::thread _thread;  // started on the first schedule
};

}  // namespace plivek
