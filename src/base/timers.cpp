/*
 * Keeps jobs in a map sorted by due time and runs them on one thread. That thread sleeps until the
 * earliest job is due; a new job or a stop wakes it to look again, so a newcomer due sooner is not
 * missed. One mutex guards the jobs and the stop flag.
 */
#include "base/timers.h"

namespace plivek {

OneShotTimers::OneShotTimers(std::function<void()> on_thread_start) : _on_thread_start(std::move(on_thread_start)) {}

OneShotTimers::~OneShotTimers() {
  stop();
  if (_thread.joinable()) {
    _thread.join();
  }
}

void OneShotTimers::schedule(std::chrono::steady_clock::duration delay, std::function<void()> job) {
  {
    std::lock_guard lock(_lock);
    if (_stopped) {
      return;
    }
    _jobs.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
    if (!_thread.joinable()) {
      _thread = std::thread([this] { run(); });
    }
  }
  _changed.notify_all();
}

void OneShotTimers::stop() {
  {
    std::lock_guard lock(_lock);
    _stopped = true;
    _jobs.clear();
  }
  _changed.notify_all();
}

size_t OneShotTimers::pending() const {
  std::lock_guard lock(_lock);
  return _jobs.size();
}

void OneShotTimers::run() {
  if (_on_thread_start) {
    _on_thread_start();
  }
  std::unique_lock lock(_lock);
  while (!_stopped) {
    if (_jobs.empty()) {
      _changed.wait(lock);
      continue;
    }
    // A copy, since stop() may clear the map while the wait below has released the lock.
    auto due = _jobs.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      _changed.wait_until(lock, due);
      continue;
    }
    auto job = std::move(_jobs.begin()->second);
    _jobs.erase(_jobs.begin());
    // Unlocked so that the job can itself call schedule(), stop() or pending() without a deadlock.
    lock.unlock();
    try {
      job();
    } catch (...) {
      // Callers log their own failures; a stray one must not end the timer thread.
    }
    lock.lock();
  }
}

}  // namespace plivek
