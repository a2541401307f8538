// An in-memory registry for tests. Like Windows' registry, key and value names compare without regard to
// ASCII case; subkeys enumerate in the order they were created, so a test decides the order a reader
// meets them in. A key can be denied, standing for one the user may neither open nor change.
// Safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace plivek::test {

class FakeRegistry final : public platform::Registry {
 public:
  FakeRegistry();
  ~FakeRegistry() override;
  FakeRegistry(const FakeRegistry&) = delete;
  FakeRegistry& operator=(const FakeRegistry&) = delete;

  // Creates the key and any missing parent.
  void add_key(platform::Hive hive, const std::string& path);
  // Creates the key when needed and sets the value, replacing one of the same name.
  void set_value(platform::Hive hive, const std::string& path, const std::string& name, platform::RegistryValue value);
  void set_string(platform::Hive hive, const std::string& path, const std::string& name, const std::string& text);
  // From now on the key cannot be opened, for reading or writing; it still shows up among its parent's subkeys.
  void deny(platform::Hive hive, const std::string& path);

  // What a test asserts on after code under test wrote: the value, or nothing when it or its key is missing.
  std::optional<platform::RegistryValue> value(platform::Hive hive, const std::string& path,
                                               const std::string& name) const;
  // Keys opened so far, subkeys included.
  int opened_keys() const;

  std::unique_ptr<platform::RegistryKey> open_for_reading(platform::Hive hive, const std::string& path) const override;
  std::unique_ptr<platform::RegistryKey> open_for_writing(platform::Hive hive, const std::string& path) override;

  struct State;

 private:
  std::shared_ptr<State> _state;
};

// Shorthands for values of each type.
platform::RegistryValue reg_sz(std::string text);
platform::RegistryValue reg_expand_sz(std::string text);
platform::RegistryValue reg_dword(std::uint32_t number);
platform::RegistryValue reg_binary(std::vector<std::uint8_t> bytes);

}  // namespace plivek::test
