#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/text.h"
#include "platform/unix_mode.h"

namespace plivek::platform {

void set_unix_mode(const std::filesystem::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    throw std::runtime_error("Cannot set the permissions of " + path_utf8(path) + ": " + std::strerror(errno));
  }
}

}  // namespace plivek::platform
