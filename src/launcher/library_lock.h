// The locks that keep several launcher processes on one install folder (the window and any number
// of `plivek` commands) from undoing each other's work:
//   - the library lock, `.plivek.lock` in the install folder, held by every step that changes the
//     library: the start-up repair, each change of the local index, a folder swap, the rename that
//     takes an uninstalled tool's folder away;
//   - one task lock per tool, `.plivek_tasks/<name>.lock`, held by an install, update or uninstall
//     of that tool for its whole run, so that other processes see the task and leave its staging,
//     backup and download alone.
// Both are OS file locks (platform/file_lock): a process that dies drops them.
//
// Threads: any. In one process the library lock is re-entrant and has one holder thread at a time.
// Lock order: the library lock before the engine lock, never the other way round.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/file_lock.h"

namespace plivek {

inline constexpr const char* LIBRARY_LOCK_FILE = ".plivek.lock";
inline constexpr const char* TASK_LOCKS_FOLDER = ".plivek_tasks";

// Thrown by a wait for a lock that was given up because the engine is stopping.
class LockWaitCancelled : public std::runtime_error {
 public:
  LockWaitCancelled() : std::runtime_error("the launcher is closing") {}
};

class LibraryLock {
 public:
  // `folder` gives the install folder of the moment; `cancel` ends waits when it turns true.
  LibraryLock(std::function<std::filesystem::path()> folder, const std::atomic<bool>& cancel)
      : _folder(std::move(folder)), _cancel(cancel) {}

  class Hold {
   public:
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold(Hold&& other) noexcept : _owner(std::exchange(other._owner, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    friend class LibraryLock;
    explicit Hold(LibraryLock* owner) : _owner(owner) {}
    LibraryLock* _owner;
  };

  // Waits until this thread holds the lock; throws LockWaitCancelled, or the OS's reason when the
  // lock file cannot be opened.
  Hold hold();

 private:
  std::function<std::filesystem::path()> _folder;
  const std::atomic<bool>& _cancel;
  std::recursive_mutex _mutex;
  int _depth = 0;  // under _mutex
  std::optional<platform::FileLock> _file;
};

// The task lock of a tool, when no one else holds it. The name must be a bare file name.
std::optional<platform::FileLock> try_lock_tool(const std::filesystem::path& install_folder, const std::string& name);
// Waits for it; throws LockWaitCancelled when `cancel` turns true first.
platform::FileLock wait_for_tool_lock(const std::filesystem::path& install_folder, const std::string& name,
                                      const std::atomic<bool>& cancel);

}  // namespace plivek
