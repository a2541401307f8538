#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/text.h"
#include "platform/linux/posix.h"

namespace plivek::platform {

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  // Close-on-exec: a tool or installer started while the lock is held must not keep it.
  posix::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    throw std::runtime_error("Cannot open the lock file " + path_utf8(path) + ": " + std::strerror(errno));
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error == EWOULDBLOCK) {
      return std::nullopt;
    }
    throw std::runtime_error("Cannot lock " + path_utf8(path) + ": " + std::strerror(error));
  }
  return FileLock(fd.release());
}

void FileLock::release() noexcept {
  if (_handle >= 0) {
    ::close(static_cast<int>(_handle));  // closing the only descriptor drops the lock
    _handle = -1;
  }
}

}  // namespace plivek::platform
