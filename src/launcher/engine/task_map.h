// The engine's tasks under way: one per key (a tool name, or the launcher's or the folder move's
// key), each a pending result on the engine's pool.
//
// Threads: any. Guarded by the engine lock (re-entrant), which a request holds from its checks
// until its task is stored, so even a task that ends at once cannot take its entry out before.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/pending.h"
#include "base/thread_pool.h"

namespace plivek {

class TaskMap {
 public:
  using Task = Pending<Json>;

  TaskMap(std::recursive_mutex& engine_lock, ThreadPool& pool) : _lock(engine_lock), _pool(pool) {}

  std::optional<Task> find(const std::string& key) const;
  // A task for the key is stored and has not finished.
  bool busy(const std::string& key) const;
  // The keys of every task that has not finished, in key order.
  std::vector<std::string> busy_keys() const;
  // Puts a task under the key, in place of any there.
  void store(const std::string& key, Task task);
  // Takes the task's own entry out: a newer task for the same key may already stand there.
  void remove(const std::string& key, const Task& task);
  // Queues `body` under `key`; the caller holds the engine lock. A failure of the body is the task's
  // failure. As its last step, under the engine lock, the task runs `finish` and takes its entry
  // out; when the pool is stopped the task never runs, and both happen at once.
  Task start(const std::string& key, std::function<Json()> body, std::function<void()> finish = {});

 private:
  std::recursive_mutex& _lock;
  ThreadPool& _pool;
  std::map<std::string, Task> _tasks;
};

}  // namespace plivek
