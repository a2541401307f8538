// RAII owner of an open registry key. The predefined hives (HKEY_CURRENT_USER, ...) are never held by
// it: they are not ours to close.
#pragma once

#include <windows.h>

#include <utility>

namespace plivek::platform::win32 {

class RegKey {
 public:
  RegKey() = default;
  explicit RegKey(HKEY key) : _key(key) {}
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : _key(std::exchange(other._key, nullptr)) {}
  RegKey& operator=(RegKey&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other._key, nullptr));
    }
    return *this;
  }
  ~RegKey() { reset(); }

  HKEY get() const { return _key; }
  explicit operator bool() const { return _key != nullptr; }
  void reset(HKEY key = nullptr) {
    if (_key != nullptr) {
      ::RegCloseKey(_key);
    }
    _key = key;
  }

 private:
  HKEY _key = nullptr;
};

}  // namespace plivek::platform::win32
