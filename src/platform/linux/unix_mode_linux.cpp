#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

#include "base/text.h"
#include "platform/unix_mode.h"

namespace plivek::platform {

std::uint32_t umask_allowed_bits() {
  // Read where the kernel shows it: setting the mask to learn it would, for a moment, give every
  // file that another thread creates the wrong mode.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return 07777 & ~static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
    }
  }
  return 0755;  // the usual mask, for a kernel that does not show it
}

void set_unix_mode(const std::filesystem::path& path, std::uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    throw std::runtime_error("Cannot set the permissions of " + path_utf8(path) + ": " + std::strerror(errno));
  }
}

}  // namespace plivek::platform
