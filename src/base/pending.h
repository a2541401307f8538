// A pending result: the handle every long operation gives back at once. The caller may wait for it,
// wait with a limit, or ask for a callback when it is done. Any thread may complete it, once;
// callbacks run on the completing thread (or at once on the registering thread if already done).
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace plivek {

class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("cancelled before it finished") {}
};

template <class T>
class Pending {
 public:
  using Callback = std::function<void(const Pending<T>&)>;

  Pending() : _state(std::make_shared<State>()) {}

  bool done() const {
    std::lock_guard lock(_state->mutex);
    return _state->done;
  }
  bool cancelled() const {
    std::lock_guard lock(_state->mutex);
    return _state->cancelled;
  }

  void wait() const {
    std::unique_lock lock(_state->mutex);
    _state->changed.wait(lock, [&] { return _state->done; });
  }
  // True when the result arrived within the limit.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) const {
    std::unique_lock lock(_state->mutex);
    return _state->changed.wait_for(lock, limit, [&] { return _state->done; });
  }

  // Waits, then gives the value or rethrows the task's failure (CancelledError when cancelled).
  T get() const {
    wait();
    std::lock_guard lock(_state->mutex);
    if (_state->cancelled) {
      throw CancelledError();
    }
    if (_state->error) {
      std::rethrow_exception(_state->error);
    }
    return *_state->value;
  }

  void then(Callback callback) const {
    {
      std::lock_guard lock(_state->mutex);
      if (!_state->done) {
        _state->callbacks.push_back(std::move(callback));
        return;
      }
    }
    callback(*this);
  }

  // Completion; each gives false when the result was already set.
  bool set_value(T value) const {
    return complete([&](State& s) { s.value.emplace(std::move(value)); });
  }
  bool set_error(std::exception_ptr error) const {
    return complete([&](State& s) { s.error = std::move(error); });
  }
  bool cancel() const {
    return complete([](State& s) { s.cancelled = true; });
  }

  bool same_as(const Pending& other) const { return _state == other._state; }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool cancelled = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<Callback> callbacks;
  };

  template <class Apply>
  bool complete(Apply apply) const {
    std::vector<Callback> callbacks;
    {
      std::lock_guard lock(_state->mutex);
      if (_state->done) {
        return false;
      }
      apply(*_state);
      _state->done = true;
      callbacks.swap(_state->callbacks);
    }
    _state->changed.notify_all();
    for (auto& callback : callbacks) {
      // A failing callback must not keep the others from learning the result.
      try {
        callback(*this);
      } catch (...) {
      }
    }
    return true;
  }

  std::shared_ptr<State> _state;
};

}  // namespace plivek
