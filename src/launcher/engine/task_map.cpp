/*
 * Runs keyed tasks on a pool and tracks them in a map until they end. `start` wraps the body so
 * that its entry leaves the map on success and failure alike, and returns the same task it stored;
 * the queries copy what they need out under the lock.
 */
#include "launcher/engine/task_map.h"

#include <exception>
#include <memory>
#include <utility>

namespace plivek {

std::optional<TaskMap::Task> TaskMap::find(const std::string& key) const {
  std::lock_guard lock(_lock);
  auto it = _tasks.find(key);
  if (it == _tasks.end()) {
    return std::nullopt;
  }
  return it->second;
}

bool TaskMap::busy(const std::string& key) const {
  auto task = find(key);
  return task && !task->done();
}

std::vector<std::string> TaskMap::busy_keys() const {
  std::lock_guard lock(_lock);
  std::vector<std::string> keys;
  for (const auto& [key, task] : _tasks) {
    if (!task.done()) {
      keys.push_back(key);
    }
  }
  return keys;
}

void TaskMap::store(const std::string& key, Task task) {
  std::lock_guard lock(_lock);
  _tasks.insert_or_assign(key, std::move(task));
}

void TaskMap::remove(const std::string& key, const Task& task) {
  std::lock_guard lock(_lock);
  auto it = _tasks.find(key);
  if (it != _tasks.end() && it->second.same_as(task)) {
    _tasks.erase(it);
  }
}

TaskMap::Task TaskMap::start(const std::string& key, std::function<Json()> body, std::function<void()> finish) {
  auto holder = std::make_shared<std::optional<Task>>();
  Task task = _pool.submit([this, key, body = std::move(body), finish, holder]() -> Json {
    Json result;
    std::exception_ptr failure;
    try {
      result = body();
    } catch (...) {
      // Held back so that `finish` and the removal below still run before it is rethrown.
      failure = std::current_exception();
    }
    {
      // Waits here until the caller of `start` lets go of the engine lock, by when `holder` is
      // filled and the entry stored. `remove` locks again, which the re-entrant mutex allows.
      std::lock_guard lock(_lock);
      if (finish) {
        finish();
      }
      if (*holder) {
        remove(key, **holder);
      }
    }
    if (failure) {
      std::rethrow_exception(failure);
    }
    return result;
  });
  *holder = task;
  store(key, task);
  if (task.cancelled()) {
    if (finish) {
      finish();
    }
    remove(key, task);
  }
  return task;
}

}  // namespace plivek
