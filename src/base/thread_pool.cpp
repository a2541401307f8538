/*
 * Runs jobs on worker threads that share one queue and a stop flag, both guarded by one mutex.
 * Workers sleep on a condition variable until a job or the stop arrives. A job carries a run and a
 * cancel function: a worker calls the first, while stopping the pool calls the second for jobs
 * still queued.
 */
#include "base/thread_pool.h"

namespace plivek {

static thread_local std::string g_thread_name;

ThreadPool::ThreadPool(size_t workers, std::string name_prefix, std::function<void(const std::string&)> on_thread_start)
    : _on_thread_start(std::move(on_thread_start)) {
  _workers.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    _workers.emplace_back([this, name = name_prefix + "_" + std::to_string(i)] { work(name); });
  }
}

ThreadPool::~ThreadPool() {
  stop();
  for (auto& worker : _workers) {
    if (worker.joinable()) {
      worker.join();
    }
  }
}

bool ThreadPool::enqueue(std::function<void()> run, std::function<void()> cancel) {
  {
    std::lock_guard lock(_mutex);
    if (_stopped) {
      return false;
    }
    _queue.push_back({std::move(run), std::move(cancel)});
  }
  _wake.notify_one();
  return true;
}

void ThreadPool::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(_mutex);
    _stopped = true;
    dropped.swap(_queue);
  }
  _wake.notify_all();
  // Cancelling runs callbacks, which may call back into the pool, so it happens after the mutex is
  // released.
  for (auto& job : dropped) {
    job.cancel();
  }
}

bool ThreadPool::stopped() const {
  std::lock_guard lock(_mutex);
  return _stopped;
}

const std::string& ThreadPool::current_thread_name() { return g_thread_name; }

void ThreadPool::work(const std::string& name) {
  g_thread_name = name;
  if (_on_thread_start) {
    _on_thread_start(name);
  }
  for (;;) {
    Job job;
    {
      std::unique_lock lock(_mutex);
      _wake.wait(lock, [&] { return _stopped || !_queue.empty(); });
      // An empty queue after the wait means the pool is stopped; no job can follow, so the worker
      // ends.
      if (_queue.empty()) {
        return;
      }
      job = std::move(_queue.front());
      _queue.pop_front();
    }
    job.run();
  }
}

}  // namespace plivek
