// A fixed set of named worker threads running queued jobs in order of submission.
// submit() and stop() may be called from any thread. The destructor stops the pool and joins its
// workers, so a job still running delays it until that job ends.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/pending.h"

namespace plivek {

class ThreadPool {
 public:
  // Workers are named `<prefix>_<n>`; `on_thread_start` runs first on each worker (to give the OS the name).
  ThreadPool(size_t workers, std::string name_prefix, std::function<void(const std::string&)> on_thread_start = {});
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues the job. After stop() the result is cancelled at once and the job never runs.
  template <class F>
  auto submit(F job) -> Pending<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    Pending<R> result;
    bool queued = enqueue(
        [job = std::move(job), result]() mutable {
          try {
            result.set_value(job());
          } catch (...) {
            result.set_error(std::current_exception());
          }
        },
        [result] { result.cancel(); });
    if (!queued) {
      result.cancel();
    }
    return result;
  }

  // Cancels every queued job and refuses new ones; jobs already running go on to their end.
  void stop();
  bool stopped() const;

  // The pool name of the calling worker thread, empty on threads that are not pool workers.
  static const std::string& current_thread_name();

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> cancel;
  };
  bool enqueue(std::function<void()> run, std::function<void()> cancel);
  void work(const std::string& name);

  mutable std::mutex _mutex;
  std::condition_variable _wake;
  std::deque<Job> _queue;
  bool _stopped = false;
  std::function<void(const std::string&)> _on_thread_start;
  std::vector<std::thread> _workers;
};

}  // namespace plivek
