#include <windows.h>

#include <stdexcept>
#include <utility>

#include "base/text.h"
#include "platform/file_lock.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

std::string error_text(DWORD code) {
  wchar_t* raw = nullptr;
  DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  win32::LocalMemory<wchar_t> buffer(raw);
  return length != 0 && buffer ? trim(path_utf8(std::filesystem::path(buffer.get()))) : "error " + std::to_string(code);
}

}  // namespace

std::optional<FileLock> FileLock::try_lock(const std::filesystem::path& path) {
  // Not inherited (no security attributes asking for it): a started tool must not keep the lock.
  win32::UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    DWORD code = ::GetLastError();
    throw std::runtime_error("Cannot open the lock file " + path_utf8(path) + ": " + error_text(code));
  }
  OVERLAPPED at{};
  if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD code = ::GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) {
      return std::nullopt;
    }
    throw std::runtime_error("Cannot lock " + path_utf8(path) + ": " + error_text(code));
  }
  return FileLock(reinterpret_cast<std::intptr_t>(file.release()));
}

void FileLock::release() noexcept {
  if (_handle != -1) {
    // Closing the handle drops its lock; the OS does the same for a process that ends.
    ::CloseHandle(reinterpret_cast<HANDLE>(_handle));
    _handle = -1;
  }
}

}  // namespace plivek::platform
