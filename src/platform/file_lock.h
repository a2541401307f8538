// An exclusive lock on a file, seen by every process of the user: `flock` on Linux, `LockFileEx`
// on Windows. The OS drops it when the holder closes the file or ends, so a crashed process never
// blocks the next one. Two holders in one process exclude each other too: each lock is its own open
// file. Lock files are never deleted (deleting one that another process is about to lock would let
// two processes hold "the" lock at once); they are empty and tiny.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace plivek::platform {

class FileLock {
 public:
  // Tries once. Nothing when another holder has the lock; throws std::runtime_error with the OS's
  // reason when the file cannot be created or opened. The file's folder must exist.
  static std::optional<FileLock> try_lock(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(std::intptr_t handle) : _handle(handle) {}
  void release() noexcept;

  std::intptr_t _handle = -1;
};

}  // namespace plivek::platform
