// A Notifier that shows nothing: it records each notification and can hold every show call until
// the test releases it, like a system that is slow to take one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/shell/notifications.h"

namespace plivek::test {

class FakeNotifier : public platform::Notifier {
 public:
  void show(const platform::Notification& notification) override {
    std::unique_lock lock(_lock);
    _shown.push_back(notification);
    _changed.notify_all();
    _changed.wait(lock, [&] { return !_held; });
    ++_returned;
    _changed.notify_all();
  }
  void hold() {
    std::lock_guard lock(_lock);
    _held = true;
  }
  void release() {
    std::lock_guard lock(_lock);
    _held = false;
    _changed.notify_all();
  }
  std::vector<platform::Notification> wait_for(std::size_t count) {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _shown.size() >= count; });
    return _shown;
  }
  // Until every show call that started has returned, so that no thread outlives the fake.
  void drain() {
    std::unique_lock lock(_lock);
    _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _returned == _shown.size(); });
  }

 private:
  std::mutex _lock;
  std::condition_variable _changed;
  std::vector<platform::Notification> _shown;
  std::size_t _returned = 0;
  bool _held = false;
};

}  // namespace plivek::test
