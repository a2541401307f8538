// Reader of Windows' list of installed programs (the Uninstall keys): the version Windows shows, where a
// program lives and how to remove it, for installer tools whose program the launcher did not place.
// It only reads. The keys it searches are given at creation, so a run or a test can point it at a
// subtree of its own.
//
// Threads: engine workers, the catalogue fetch and page threads call one reader at the same time. It
// keeps nothing but its key list, which never changes, and every call opens its own keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace plivek {

using platform::Hive;

struct UninstallKey {
  Hive hive = Hive::local_machine;
  std::string path;
  bool operator==(const UninstallKey&) const = default;
};

inline constexpr std::string_view UNINSTALL_PATH = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view WOW_UNINSTALL_PATH =
    "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Machine-wide 64-bit programs, machine-wide 32-bit programs, then the current user's own installs.
extern const std::vector<UninstallKey> UNINSTALL_KEYS;

struct HiveName {
  std::string_view name;
  Hive hive;
};

// The only hive names an override may use, compared trimmed and without regard to case.
inline constexpr std::array<HiveName, 4> HIVES{{
    {"HKCU", Hive::current_user},
    {"HKEY_CURRENT_USER", Hive::current_user},
    {"HKLM", Hive::local_machine},
    {"HKEY_LOCAL_MACHINE", Hive::local_machine},
}};

std::optional<Hive> hive_from_name(std::string_view name);

// One readable subkey of an Uninstall key. Each text is the trimmed string value, or null when the value
// is missing, blank or not a string.
struct UninstallEntry {
  std::string key;
  Hive hive = Hive::local_machine;
  std::optional<std::string> display_name;
  std::optional<std::string> display_version;
  std::optional<std::string> install_location;
  std::optional<std::string> uninstall_string;
  std::optional<std::string> quiet_uninstall_string;
  bool operator==(const UninstallEntry&) const = default;
};

// The entries of a key list as a single-pass input range: each step opens and reads one subkey, so a
// caller that stops early reads no further. Walk it once; it must not outlive the registry it reads.
class UninstallEntries {
 public:
  class iterator {
   public:
    using value_type = UninstallEntry;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    const UninstallEntry& operator*() const { return *_range->_current; }
    const UninstallEntry* operator->() const { return &*_range->_current; }
    iterator& operator++() {
      _range->advance();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it._at_end(); }

   private:
    friend class UninstallEntries;
    explicit iterator(UninstallEntries* range) : _range(range) {}
    bool _at_end() const { return _range == nullptr || !_range->_current; }
    UninstallEntries* _range = nullptr;
  };

  UninstallEntries(const platform::Registry& registry, std::vector<UninstallKey> keys);
  UninstallEntries(UninstallEntries&&) noexcept = default;
  UninstallEntries& operator=(UninstallEntries&&) noexcept = default;

  // Reads the first entry.
  iterator begin();
  std::default_sentinel_t end() const { return {}; }

 private:
  void advance();

  const platform::Registry* _registry;
  std::vector<UninstallKey> _keys;
  std::size_t _key_index = 0;
  std::unique_ptr<platform::RegistryKey> _open_key;
  std::uint32_t _subkey_index = 0;
  std::optional<UninstallEntry> _current;
};

class UninstallRegistry {
 public:
  // Receives the warning written when several programs match.
  using WarningLog = std::function<void(const std::string&)>;

  explicit UninstallRegistry(const platform::Registry& registry, std::vector<UninstallKey> keys = UNINSTALL_KEYS,
                             WarningLog warn = {});

  const std::vector<UninstallKey>& keys() const { return _keys; }

  // Every readable entry, key by key in list order and within a key in the registry's order.
  UninstallEntries entries() const;

  // The entry a manifest entry points at: by subkey name (`registry_key`), else by exact display name,
  // else by display name prefix (`registry_name`); the wanted version or the hive decides among several.
  // Blank arguments count as not given; nothing when both names are blank or nothing matches.
  std::optional<UninstallEntry> find(std::string_view key_name, std::string_view display_name,
                                     std::string_view wanted_version = {}) const;

 private:
  const UninstallEntry& _pick(const std::vector<UninstallEntry>& matches, std::string_view looked_for,
                              std::string_view wanted_version) const;

  const platform::Registry* _registry;
  std::vector<UninstallKey> _keys;
  WarningLog _warn;
};

// The keys an override text names ("HKCU\Software\Mine;HKLM\Software\Other"); parts with an unknown hive
// or no path are left out, so the result may be empty.
std::vector<UninstallKey> parse_key_spec(std::string_view text);

// The keys named by PLIVEK_UNINSTALL_KEYS when it names any, else UNINSTALL_KEYS.
std::vector<UninstallKey> uninstall_keys_from_environment();

// Whether a subkey name has the form of an msi product code ("{...}"), which msiexec /x accepts.
bool is_product_code(std::string_view key_name);

}  // namespace plivek
