/*
 * Reads and writes the Windows registry behind the Registry and RegistryKey interfaces.
 * Win32Registry opens a path under one of two hives and returns a Win32RegistryKey, which owns the
 * handle and lists subkeys, opens them, and reads, writes or deletes values. Raw value data passes
 * through to_value, which sorts it into text, number or bytes. Failed reads and opens for reading
 * come back as null or nothing, whereas failed writes throw a RegistryError that names the key.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {
namespace {

using win32::error_text;
using win32::narrow;
using win32::RegKey;
using win32::widen;

// Without this flag a 32-bit build would be redirected to Wow6432Node and see the 32-bit programs
// twice and the 64-bit ones never.
constexpr REGSAM VIEW = KEY_WOW64_64KEY;

// These are predefined handles, so the result is passed straight to the API and not put into a
// RegKey, which would close it.
HKEY root_of(Hive hive) { return hive == Hive::local_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// Converts the exact bytes of a value, so `data` must already be cut to the stored size. Types
// without a case of their own, REG_MULTI_SZ for one, become `other` with their bytes untouched.
RegistryValue to_value(DWORD type, const std::vector<BYTE>& data) {
  RegistryValue value;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      value.type = type == REG_SZ ? RegistryValueType::string : RegistryValueType::expand_string;
      // Stored strings need not end in NUL, and may hold data after one; the text ends at the first.
      std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
      if (!wide.empty()) {
        std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
      }
      // Without a NUL, find gives npos and substr keeps the whole text. An odd last byte was
      // already dropped by the division above: 5 bytes make 2 characters.
      auto end = wide.find(L'\0');
      value.text = narrow(std::wstring_view(wide).substr(0, end));
      return value;
    }
    case REG_DWORD:
    case REG_QWORD: {
      value.type = type == REG_DWORD ? RegistryValueType::dword : RegistryValueType::qword;
      // A short value (a careless writer) yields the bytes it has; memcpy of nothing is avoided.
      std::uint64_t number = 0;
      // The count is capped at the type's width, so longer data cannot overrun `number`. Bytes are
      // little-endian: a REG_DWORD holding only 01 02 reads as 0x0201, which is 513.
      size_t count = std::min(data.size(), type == REG_DWORD ? size_t{4} : size_t{8});
      if (count != 0) {
        std::memcpy(&number, data.data(), count);
      }
      value.number = number;
      return value;
    }
    case REG_BINARY:
      value.type = RegistryValueType::binary;
      break;
    default:
      value.type = RegistryValueType::other;
      break;
  }
  value.bytes.assign(data.begin(), data.end());
  return value;
}

class Win32RegistryKey final : public RegistryKey {
 public:
  Win32RegistryKey(RegKey key, std::string where) : _key(std::move(key)), _where(std::move(where)) {}

  // Callers count `index` up from 0 until nothing comes back; the end of the list and an error
  // look the same.
  std::optional<std::string> subkey_name(std::uint32_t index) const override {
    // Key names are limited to 255 characters; the loop only guards against a registry that says otherwise.
    std::wstring name(256, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
      // Set again on each pass because the call overwrites it: it goes in as the room including
      // the NUL and comes out as the length without it.
      DWORD length = static_cast<DWORD>(name.size());
      LSTATUS status = ::RegEnumKeyExW(_key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (status == ERROR_MORE_DATA) {
        name.resize(name.size() * 4);
        continue;
      }
      if (status != ERROR_SUCCESS) {
        return std::nullopt;
      }
      name.resize(length);
      return narrow(name);
    }
    return std::nullopt;
  }

  // The subkey is opened for reading only, even below a key that was opened for writing. Null
  // covers a missing key and a refused one alike.
  std::unique_ptr<RegistryKey> open_subkey(const std::string& name) const override {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(_key.get(), widen(name).c_str(), 0, KEY_READ | VIEW, &handle) != ERROR_SUCCESS) {
      return nullptr;
    }
    return std::make_unique<Win32RegistryKey>(RegKey(handle), _where + "\\" + name);
  }

  std::optional<RegistryValue> query_value(const std::string& name) const override {
    std::wstring wide_name = widen(name);
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Asks for the size alone. A missing value ends here.
    if (::RegQueryValueExW(_key.get(), wide_name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    // Another writer may grow the value between the two calls; ask again with the size it reports.
    std::vector<BYTE> data;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // The spare character keeps the buffer from being empty: with a null data pointer the call
      // would only report the size again. A 10-byte value gets a 12-byte buffer, cut back to 10
      // below.
      data.resize(size + sizeof(wchar_t));
      DWORD got = static_cast<DWORD>(data.size());
      LSTATUS status = ::RegQueryValueExW(_key.get(), wide_name.c_str(), nullptr, &type, data.data(), &got);
      if (status == ERROR_MORE_DATA) {
        size = got;
        continue;
      }
      if (status != ERROR_SUCCESS) {
        return std::nullopt;
      }
      data.resize(got);
      return to_value(type, data);
    }
    return std::nullopt;
  }

  void set_string(const std::string& name, const std::string& value) override {
    std::wstring wide = widen(value);
    // The stored size counts the closing NUL: "abc" takes (3 + 1) * 2 = 8 bytes.
    size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (bytes > std::numeric_limits<DWORD>::max()) {
      throw RegistryError("Cannot write the registry value " + name + " in " + _where + ": the text is too long.");
    }
    LSTATUS status = ::RegSetValueExW(_key.get(), widen(name).c_str(), 0, REG_SZ,
                                      reinterpret_cast<const BYTE*>(wide.c_str()), static_cast<DWORD>(bytes));
    if (status != ERROR_SUCCESS) {
      throw RegistryError("Cannot write the registry value " + name + " in " + _where + ": " +
                          error_text(static_cast<DWORD>(status)));
    }
  }

  // False means that the value was not there, so deleting twice is no error; other failures throw.
  bool delete_value(const std::string& name) override {
    LSTATUS status = ::RegDeleteValueW(_key.get(), widen(name).c_str());
    if (status == ERROR_FILE_NOT_FOUND) {
      return false;
    }
    if (status != ERROR_SUCCESS) {
      throw RegistryError("Cannot delete the registry value " + name + " in " + _where + ": " +
                          error_text(static_cast<DWORD>(status)));
    }
    return true;
  }

 private:
  RegKey _key;
  // Hive and path of the key, kept for error messages since a handle does not show its name.
  std::string _where;
};

class Win32Registry final : public Registry {
 public:
  std::unique_ptr<RegistryKey> open_for_reading(Hive hive, const std::string& path) const override {
    HKEY handle = nullptr;
    if (::RegOpenKeyExW(root_of(hive), widen(path).c_str(), 0, KEY_READ | VIEW, &handle) != ERROR_SUCCESS) {
      return nullptr;
    }
    return std::make_unique<Win32RegistryKey>(RegKey(handle), where(hive, path));
  }

  std::unique_ptr<RegistryKey> open_for_writing(Hive hive, const std::string& path) override {
    HKEY handle = nullptr;
    // Opens the key if it exists and otherwise creates it, missing parents included. Non-volatile
    // keys outlast a restart.
    LSTATUS status = ::RegCreateKeyExW(root_of(hive), widen(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE | VIEW, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS) {
      throw RegistryError("Cannot open the registry key " + where(hive, path) +
                          " for writing: " + error_text(static_cast<DWORD>(status)));
    }
    return std::make_unique<Win32RegistryKey>(RegKey(handle), where(hive, path));
  }

 private:
  static std::string where(Hive hive, const std::string& path) { return std::string(hive_name(hive)) + "\\" + path; }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry() { return std::make_unique<Win32Registry>(); }

}  // namespace plivek::platform
