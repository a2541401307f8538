// Owners of POSIX handles for the Linux files: one type per kind, closed on every path out.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <memory>
#include <utility>

namespace plivek::platform::posix {

// A file descriptor; -1 means none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : _fd(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : _fd(std::exchange(other._fd, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other._fd, -1));
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return _fd; }
  explicit operator bool() const { return _fd >= 0; }
  int release() { return std::exchange(_fd, -1); }
  void reset(int fd = -1) {
    if (_fd >= 0) {
      ::close(_fd);
    }
    _fd = fd;
  }
  // Closes now, for a caller that must know whether the data reached the file: close's result (0
  // when there was nothing to close), errno set as close left it.
  int close() { return _fd >= 0 ? ::close(std::exchange(_fd, -1)) : 0; }

 private:
  int _fd = -1;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
// An open directory stream.
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace plivek::platform::posix
