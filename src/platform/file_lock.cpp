#include "platform/file_lock.h"

#include <utility>

namespace plivek::platform {

// The handle's kind is the OS's; only release() knows how to let it go.
FileLock::FileLock(FileLock&& other) noexcept : _handle(std::exchange(other._handle, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    _handle = std::exchange(other._handle, -1);
  }
  return *this;
}

FileLock::~FileLock() { release(); }

}  // namespace plivek::platform
