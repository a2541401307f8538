#include "launcher/task_progress.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "platform/environment.h"

namespace plivek {

ByteProgress span_progress(ProgressReport report, stages::Span span) {
  return [report = std::move(report), span](std::uint64_t done, std::uint64_t total) {
    report(stages::span_percent(span, done, total), span.text);
  };
}

struct CreepingBars::Bar {
  // Held by a tick while it reports and by halt while it sets the flag, so the two exclude each other.
  std::mutex lock;
  std::condition_variable stopped_changed;
  bool stopped = false;
  // One joiner at a time: the task's halt and the owner's destructor may meet.
  std::mutex join_lock;
  std::thread thread;

  // A bar whose halt function was dropped unused (its task failed early) stops with it.
  ~Bar() { halt(); }

  void halt() {
    {
      std::lock_guard guard(lock);
      stopped = true;
    }
    stopped_changed.notify_all();
    std::lock_guard join(join_lock);
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
    }
  }
};

CreepingBars::~CreepingBars() {
  std::vector<std::weak_ptr<Bar>> bars;
  {
    std::lock_guard guard(_lock);
    bars.swap(_bars);
  }
  for (auto& weak : bars) {
    if (auto bar = weak.lock()) {
      bar->halt();
    }
  }
}

std::function<void()> CreepingBars::start(ProgressReport report, int start, int end, std::string stage,
                                          std::chrono::duration<double> period) {
  report(start, stage);
  auto bar = std::make_shared<Bar>();
  // The thread uses the bar through a plain pointer: whoever destroys the bar joins the thread first.
  Bar* raw = bar.get();
  {
    std::lock_guard join(bar->join_lock);
    bar->thread = std::thread([raw, report = std::move(report), start, end, stage = std::move(stage), period] {
      platform::set_current_thread_name("install-progress");
      int percent = start;
      std::unique_lock guard(raw->lock);
      for (;;) {
        if (raw->stopped_changed.wait_for(guard, period, [raw] { return raw->stopped; })) {
          return;
        }
        // The lock is held again here and the flag was checked under it: a halt that returned
        // before this point has been seen, and one that comes now waits for this report.
        percent = std::min(percent + std::max(1, (end - percent) / 3), end);
        report(std::min(percent, end - 1), stage);
      }
    });
  }
  {
    std::lock_guard guard(_lock);
    std::erase_if(_bars, [](const std::weak_ptr<Bar>& weak) { return weak.expired(); });
    _bars.push_back(bar);
  }
  // The halt function owns the bar: calling it, or dropping it, stops and joins the thread.
  return [bar] { bar->halt(); };
}

size_t CreepingBars::running() const {
  std::lock_guard guard(_lock);
  size_t count = 0;
  for (const auto& weak : _bars) {
    if (auto bar = weak.lock()) {
      std::lock_guard bar_guard(bar->lock);
      count += bar->stopped ? 0 : 1;
    }
  }
  return count;
}

}  // namespace plivek
