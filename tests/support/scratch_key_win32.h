// A registry subtree of a test's own, written through the Windows API directly (so that what the code under
// test reads was not written by that code) and removed with everything in it at the end.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::test {

class ScratchKey {
 public:
  // `name` becomes HIVE\Software\<name>_<process id>, so runs in parallel do not meet.
  ScratchKey(HKEY hive, const std::string& name)
      : _hive(hive), _path("Software\\" + name + "_" + std::to_string(::GetCurrentProcessId())) {
    remove();
    create("");
  }
  ~ScratchKey() { remove(); }
  ScratchKey(const ScratchKey&) = delete;
  ScratchKey& operator=(const ScratchKey&) = delete;

  // Path below the hive, with "\" between parts.
  const std::string& path() const { return _path; }

  // Creates `subkey` (relative, may be empty for the scratch key itself) and its parents.
  platform::win32::RegKey create(const std::string& subkey) const {
    HKEY handle = nullptr;
    std::string full = subkey.empty() ? _path : _path + "\\" + subkey;
    LSTATUS status = ::RegCreateKeyExW(_hive, platform::win32::widen(full).c_str(), 0, nullptr, 0,
                                       KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
      throw std::runtime_error("cannot create test key " + full);
    }
    return platform::win32::RegKey(handle);
  }

  void set_raw(const std::string& subkey, const std::string& name, DWORD type, const void* data, size_t size) const {
    auto key = create(subkey);
    LSTATUS status = ::RegSetValueExW(key.get(), platform::win32::widen(name).c_str(), 0, type,
                                      static_cast<const BYTE*>(data), static_cast<DWORD>(size));
    if (status != ERROR_SUCCESS) {
      throw std::runtime_error("cannot set test value " + name);
    }
  }
  void set_text(const std::string& subkey, const std::string& name, const std::string& text,
                DWORD type = REG_SZ) const {
    std::wstring wide = platform::win32::widen(text);
    set_raw(subkey, name, type, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
  }
  void set_dword(const std::string& subkey, const std::string& name, DWORD number) const {
    set_raw(subkey, name, REG_DWORD, &number, sizeof(number));
  }

 private:
  void remove() const {
    HKEY software = nullptr;
    if (::RegOpenKeyExW(_hive, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &software) == ERROR_SUCCESS) {
      platform::win32::RegKey owner(software);
      ::RegDeleteTreeW(software, platform::win32::widen(_path.substr(sizeof("Software\\") - 1)).c_str());
    }
  }

  HKEY _hive;
  std::string _path;
};

}  // namespace plivek::test
