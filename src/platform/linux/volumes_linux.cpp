/*
 * Answers which volume a path is on and whether a folder accepts new files, and copies a file
 * along with its mode and times. The two questions report failure through their return value,
 * while the copy throws with the path and the system's reason.
 */
#include "platform/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "base/text.h"
#include "platform/linux/posix.h"

namespace plivek::platform {

namespace {

std::runtime_error os_failure(const std::string& what, const std::filesystem::path& path, int err) {
  return std::runtime_error(what + " " + path_utf8(path) + ": " + std::strerror(err));
}

}  // namespace

std::string volume_of(const std::filesystem::path& path) {
  // Climbs to the nearest ancestor that can be examined, so a path not yet created still gets an
  // answer: if only /data exists, /data/new/file gives the device of /data.
  std::filesystem::path probe = std::filesystem::absolute(path);
  while (true) {
    struct stat info {};
    if (::stat(probe.c_str(), &info) == 0) {
      return "dev:" + std::to_string(static_cast<unsigned long long>(info.st_dev));
    }
    // The root is its own parent, so without this stop the loop would never end.
    if (!probe.has_relative_path()) {
      return {};
    }
    probe = probe.parent_path();
  }
}

bool can_create_file_in(const std::filesystem::path& folder) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto probe =
        folder / (".plivek_write_test_" + std::to_string(::getpid()) + "_" + std::to_string(random()) + ".tmp");
    // O_EXCL makes the open fail on an existing name, so the unlink below removes only a file
    // created here.
    posix::UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) {
        continue;  // someone else's file: never touch it, pick another name
      }
      return false;
    }
    fd.reset();
    return ::unlink(probe.c_str()) == 0;
  }
  return false;
}

void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  posix::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!source) {
    throw os_failure("Cannot open", from, errno);
  }
  struct stat info {};
  // Taken before the first read, which may itself change the source's access time.
  if (::fstat(source.get(), &info) != 0) {
    throw os_failure("Cannot read the details of", from, errno);
  }
  // An existing target is never overwritten, and only the owner can open the new file until the
  // real mode is set at the end.
  posix::UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!target) {
    throw os_failure("Cannot create", to, errno);
  }
  char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw os_failure("Cannot read", from, errno);
    }
    if (got == 0) {
      break;
    }
    const char* cursor = buffer;
    // A write may take less than it was given: if 40000 of 65536 bytes go out, the next round
    // starts at byte 40000 with 25536 left.
    while (got > 0) {
      ssize_t written = ::write(target.get(), cursor, static_cast<size_t>(got));
      if (written < 0) {
        if (errno == EINTR) {
          continue;
        }
        throw os_failure("Cannot write", to, errno);
      }
      cursor += written;
      got -= written;
    }
  }
  // The mode last but one and the times last: writing would change the times again.
  if (::fchmod(target.get(), info.st_mode & 07777) != 0) {
    throw os_failure("Cannot set the permissions of", to, errno);
  }
  // futimens expects the access time first and the modification time second.
  struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::futimens(target.get(), times) != 0) {
    throw os_failure("Cannot set the times of", to, errno);
  }
  // Closed explicitly because some file systems report a failed write only at close.
  if (target.close() != 0) {
    throw os_failure("Cannot write", to, errno);
  }
}

}  // namespace plivek::platform
