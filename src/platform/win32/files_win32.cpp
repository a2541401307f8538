#include "platform/files.h"

#include <stdexcept>

#include "base/text.h"
#include "platform/win32/handle.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

static std::runtime_error os_failure(const std::string& what, const std::filesystem::path& path, DWORD err) {
  return std::runtime_error(what + " " + path_utf8(path) + ": " + win32::error_text(err));
}

void write_file_durably(const std::filesystem::path& path, std::string_view data) {
  // Readers may keep the old file open; share everything so the write does not fail because of them.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    throw os_failure("Cannot open", path, ::GetLastError());
  }
  const char* cursor = data.data();
  size_t left = data.size();
  while (left > 0) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file.get(), cursor, chunk, &written, nullptr)) {
      throw os_failure("Cannot write", path, ::GetLastError());
    }
    cursor += written;
    left -= written;
  }
  if (!::FlushFileBuffers(file.get())) {
    throw os_failure("Cannot flush", path, ::GetLastError());
  }
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return {static_cast<int>(::GetLastError()), std::system_category()};
  }
  return {};
}

bool is_transient_lock_error(const std::error_code& error) {
  if (error.category() != std::system_category()) {
    return false;
  }
  auto value = static_cast<DWORD>(error.value());
  return value == ERROR_ACCESS_DENIED || value == ERROR_SHARING_VIOLATION || value == ERROR_LOCK_VIOLATION;
}

std::string error_message(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return win32::error_text(static_cast<DWORD>(error.value()));
  }
  return error.message();
}

FileInfo file_info(const std::filesystem::path& path, std::error_code& error) {
  namespace fs = std::filesystem;
  FileInfo info;
  fs::file_status status = fs::status(path, error);
  info.type = status.type();
  if (error || info.type != fs::file_type::regular) {
    return info;
  }
  info.size = fs::file_size(path, error);
  if (!error) {
    info.modified = fs::last_write_time(path, error);
  }
  if (error) {
    info.type = fs::file_type::none;
  }
  return info;
}

}  // namespace plivek::platform
