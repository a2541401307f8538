// The system registry as a service the launcher is given at construction, so tests can stand an
// in-memory registry in for it. On Windows it is the real registry, always in the 64-bit view
// (KEY_WOW64_64KEY) so that a 64-bit and a 32-bit launcher see the same keys; on Linux it is empty.
//
// Threads: a Registry may be used from any number of threads at once; each RegistryKey belongs to the
// thread that opened it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plivek::platform {

enum class Hive { local_machine, current_user };

// "HKEY_LOCAL_MACHINE" or "HKEY_CURRENT_USER", for messages.
std::string_view hive_name(Hive hive);

enum class RegistryValueType {
  string,         // REG_SZ
  expand_string,  // REG_EXPAND_SZ, never expanded here
  binary,         // REG_BINARY
  dword,          // REG_DWORD
  qword,          // REG_QWORD
  other,          // REG_MULTI_SZ, REG_NONE and the rest: raw bytes only
};

struct RegistryValue {
  RegistryValueType type = RegistryValueType::string;
  // string and expand_string: the UTF-8 text as stored, up to its first NUL.
  std::string text;
  // dword and qword.
  std::uint64_t number = 0;
  // binary and other: the stored bytes.
  std::vector<std::uint8_t> bytes;

  bool is_text() const { return type == RegistryValueType::string || type == RegistryValueType::expand_string; }
  bool operator==(const RegistryValue&) const = default;
};

// A write, create or delete that the registry refused; what() names the key and the OS's reason.
class RegistryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An open key; closing happens when the object goes away.
class RegistryKey {
 public:
  virtual ~RegistryKey() = default;

  // Name of the subkey at `index` in the registry's own order, or nothing once enumeration ends or fails.
  virtual std::optional<std::string> subkey_name(std::uint32_t index) const = 0;
  // A subkey opened for reading, or nothing when it does not exist or cannot be opened.
  virtual std::unique_ptr<RegistryKey> open_subkey(const std::string& name) const = 0;
  // The value with its type, or nothing when it is missing or cannot be read. An empty name is the
  // key's default value.
  virtual std::optional<RegistryValue> query_value(const std::string& name) const = 0;

  // Writes a REG_SZ value, replacing any value of that name. Throws RegistryError.
  virtual void set_string(const std::string& name, const std::string& value) = 0;
  // Removes a value: true when it was removed, false when there was none. Throws RegistryError.
  virtual bool delete_value(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // `path` is below the hive, with "\" between its parts. Nothing when the key does not exist or
  // cannot be opened: every reader in the launcher treats both as "no such key".
  virtual std::unique_ptr<RegistryKey> open_for_reading(Hive hive, const std::string& path) const = 0;
  // Opens the key for reading and writing, creating it and any missing parent. Throws RegistryError.
  virtual std::unique_ptr<RegistryKey> open_for_writing(Hive hive, const std::string& path) = 0;
};

// The registry of this machine: the real one on Windows, an empty one on Linux (no key exists there,
// and every write fails with a RegistryError that says so).
std::unique_ptr<Registry> make_system_registry();

}  // namespace plivek::platform
