#include "platform/volumes.h"

#include <windows.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

bool on_disk(const std::filesystem::path& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::string volume_of(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path probe = std::filesystem::absolute(path, ec);
  if (ec) {
    return {};
  }
  std::filesystem::path lexical = probe.root_name() / probe.root_directory();
  // The volume path name of a folder that does not exist yet is not reliable; its nearest existing
  // ancestor lies on the volume it will be created on.
  while (!on_disk(probe) && probe.has_relative_path()) {
    probe = probe.parent_path();
  }
  if (on_disk(probe)) {
    std::vector<wchar_t> buffer(32768);
    if (::GetVolumePathNameW(probe.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()))) {
      return to_lower(win32::narrow(buffer.data()));
    }
  }
  return to_lower(path_utf8(lexical));
}

bool can_create_file_in(const std::filesystem::path& folder) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto probe = folder / (".plivek_write_test_" + std::to_string(::GetCurrentProcessId()) + "_" +
                           std::to_string(random()) + ".tmp");
    // Deleted by the system when the handle closes, even if this process dies first.
    win32::UniqueHandle file(::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
      DWORD error = ::GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        continue;  // someone else's file: never touch it, pick another name
      }
      return false;
    }
    file.reset();
    return !on_disk(probe);
  }
  return false;
}

void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  // CopyFileExW carries the attributes and the last-write time along.
  if (!::CopyFileExW(from.c_str(), to.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    DWORD error = ::GetLastError();
    throw std::runtime_error("Cannot copy " + path_utf8(from) + " to " + path_utf8(to) + ": " +
                             win32::error_text(error));
  }
}

}  // namespace plivek::platform
