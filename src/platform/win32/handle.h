// RAII owner of a kernel HANDLE; both null and INVALID_HANDLE_VALUE mean "none".
#pragma once

#include <windows.h>

#include <utility>

namespace plivek::platform::win32 {

// Move-only, so one object at a time closes a handle.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : _handle(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : _handle(std::exchange(other._handle, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other._handle, nullptr));
    }
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return _handle; }
  // CreateFileW fails with INVALID_HANDLE_VALUE, other calls with null, hence both tests.
  explicit operator bool() const { return _handle != nullptr && _handle != INVALID_HANDLE_VALUE; }
  // From here on the caller has to close the handle.
  HANDLE release() { return std::exchange(_handle, nullptr); }
  // Closes the old handle before storing the new one, so it must not be given the handle it
  // already holds.
  void reset(HANDLE handle = nullptr) {
    if (*this) {
      ::CloseHandle(_handle);
    }
    _handle = handle;
  }

 private:
  HANDLE _handle = nullptr;
};

}  // namespace plivek::platform::win32
