#include "launcher/library_lock.h"

#include <chrono>
#include <thread>

#include "base/text.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

// Holders keep the locks for short steps (an index write, a few renames) or, for a task lock, for
// a whole task, so a short poll answers promptly without costing anything worth measuring.
constexpr auto POLL = std::chrono::milliseconds(25);

template <class Try>
platform::FileLock wait_until(Try attempt, const std::atomic<bool>& cancel) {
  for (;;) {
    if (cancel.load()) {
      throw LockWaitCancelled();
    }
    if (auto lock = attempt()) {
      return std::move(*lock);
    }
    std::this_thread::sleep_for(POLL);
  }
}

fs::path tool_lock_file(const fs::path& install_folder, const std::string& name) {
  fs::path folder = install_folder / TASK_LOCKS_FOLDER;
  fs::create_directories(folder);
  return folder / utf8_path(name + ".lock");
}

}  // namespace

LibraryLock::Hold LibraryLock::hold() {
  _mutex.lock();
  if (_depth == 0) {
    try {
      fs::path file = _folder() / LIBRARY_LOCK_FILE;
      _file = wait_until([&] { return platform::FileLock::try_lock(file); }, _cancel);
    } catch (...) {
      _mutex.unlock();
      throw;
    }
  }
  ++_depth;
  return Hold(this);
}

LibraryLock::Hold::~Hold() {
  if (_owner == nullptr) {
    return;
  }
  if (--_owner->_depth == 0) {
    _owner->_file.reset();
  }
  _owner->_mutex.unlock();
}

std::optional<platform::FileLock> try_lock_tool(const fs::path& install_folder, const std::string& name) {
  return platform::FileLock::try_lock(tool_lock_file(install_folder, name));
}

platform::FileLock wait_for_tool_lock(const fs::path& install_folder, const std::string& name,
                                      const std::atomic<bool>& cancel) {
  fs::path file = tool_lock_file(install_folder, name);
  return wait_until([&] { return platform::FileLock::try_lock(file); }, cancel);
}

}  // namespace plivek
