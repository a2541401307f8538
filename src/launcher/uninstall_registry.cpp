/*
 * Walks the Windows Uninstall keys one subkey at a time and picks the entry that a key name or
 * display name points at. `begin` and each `++` call `advance`, which moves a cursor (the open key
 * and the next subkey number) and leaves the entry it read in `_current`. `find` makes one full
 * walk, sorts the hits into three ranks and hands the best rank that has any to `_pick`. The key
 * list is fixed when the reader is made; it may come from an override text or from the built-in
 * list.
 */
#include "launcher/uninstall_registry.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/text_case.h"

namespace plivek {

// Checked here because a range-for asks for less than these concepts: it would still compile after
// an edit that lost `value_type`.
static_assert(std::input_iterator<UninstallEntries::iterator>);
static_assert(std::ranges::input_range<UninstallEntries>);

// The order also settles ties: the walk follows it, and `_pick` takes the first hit that suits.
const std::vector<UninstallKey> UNINSTALL_KEYS = {
    {Hive::local_machine, std::string(UNINSTALL_PATH)},
    {Hive::local_machine, std::string(WOW_UNINSTALL_PATH)},
    {Hive::current_user, std::string(UNINSTALL_PATH)},
};

std::optional<Hive> hive_from_name(std::string_view name) {
  std::string wanted = trim(name);
  for (const auto& known : HIVES) {
    if (iequals(wanted, known.name)) {
      return known.hive;
    }
  }
  return std::nullopt;
}

namespace {

// Only a string counts, taken as stored: an expandable string keeps its %VARIABLES%, because the
// launcher compares and shows these texts and never runs them through the environment here.
std::optional<std::string> text_value(const platform::RegistryKey& key, const std::string& name) {
  auto value = key.query_value(name);
  if (!value || !value->is_text()) {
    return std::nullopt;
  }
  std::string text = trim(value->text);
  if (text.empty()) {
    return std::nullopt;
  }
  return text;
}

UninstallEntry read_entry(const platform::RegistryKey& key, std::string name, Hive hive) {
  UninstallEntry entry;
  entry.key = std::move(name);
  entry.hive = hive;
  entry.display_name = text_value(key, "DisplayName");
  entry.display_version = text_value(key, "DisplayVersion");
  entry.install_location = text_value(key, "InstallLocation");
  entry.uninstall_string = text_value(key, "UninstallString");
  entry.quiet_uninstall_string = text_value(key, "QuietUninstallString");
  return entry;
}

}  // namespace

// Opens nothing yet. An iterator points at the range object itself, so the range must not be moved
// once `begin` has been called.
UninstallEntries::UninstallEntries(const platform::Registry& registry, std::vector<UninstallKey> keys)
    : _registry(&registry), _keys(std::move(keys)) {}

// Moves the cursor, so a second call would drop the current entry and go on from the next one.
UninstallEntries::iterator UninstallEntries::begin() {
  advance();
  return iterator(this);
}

// Goes on from where the last call stopped. With two keys, the first missing and the second
// holding A (unreadable) and B, one call skips the first key, opens the second, passes over A and
// returns with B in `_current`.
void UninstallEntries::advance() {
  // Cleared first, so running out of keys leaves it null, which is what the iterator takes as the
  // end.
  _current.reset();
  while (_key_index < _keys.size()) {
    const UninstallKey& key = _keys[_key_index];
    if (!_open_key) {
      // A key that cannot be opened is skipped like an empty one; the other keys are still read.
      _open_key = _registry->open_for_reading(key.hive, key.path);
      _subkey_index = 0;
      if (!_open_key) {
        ++_key_index;
        continue;
      }
    }
    // The number moves on before the subkey is opened, so one that cannot be read is not tried
    // again.
    auto name = _open_key->subkey_name(_subkey_index++);
    if (!name) {
      // Dropping the open key makes the next round open the following one and count its subkeys
      // from 0.
      _open_key.reset();
      ++_key_index;
      continue;
    }
    // A subkey the user may not read is someone else's business; the rest of the list still counts.
    auto subkey = _open_key->open_subkey(*name);
    if (!subkey) {
      continue;
    }
    _current = read_entry(*subkey, std::move(*name), key.hive);
    return;
  }
}

UninstallRegistry::UninstallRegistry(const platform::Registry& registry, std::vector<UninstallKey> keys,
                                     WarningLog warn)
    : _registry(&registry), _keys(std::move(keys)), _warn(std::move(warn)) {}

// Each call gets its own cursor and its own copy of the key list, so walks on different threads do
// not disturb each other.
UninstallEntries UninstallRegistry::entries() const { return UninstallEntries(*_registry, _keys); }

std::optional<UninstallEntry> UninstallRegistry::find(std::string_view key_name, std::string_view display_name,
                                                      std::string_view wanted_version) const {
  std::string key = trim(key_name);
  std::string name = trim(display_name);
  if (key.empty() && name.empty()) {
    return std::nullopt;
  }
  // Three ranks, filled in one walk. For the name "Foo", an entry "Foo 2" met first goes to
  // `by_prefix` and a later "foo" to `by_name`, and the later one wins.
  std::vector<UninstallEntry> by_key;
  std::vector<UninstallEntry> by_name;
  std::vector<UninstallEntry> by_prefix;
  // `entry` refers to the slot that the next step overwrites, so hits are copied.
  for (const UninstallEntry& entry : entries()) {
    if (!key.empty() && platform::equal_ignoring_case(entry.key, key)) {
      by_key.push_back(entry);
    } else if (!name.empty() && entry.display_name) {
      if (platform::equal_ignoring_case(*entry.display_name, name)) {
        by_name.push_back(entry);
      } else if (platform::starts_with_ignoring_case(*entry.display_name, name)) {
        by_prefix.push_back(entry);
      }
    }
  }
  const std::string& looked_for = key.empty() ? name : key;
  for (const auto* matches : {&by_key, &by_name, &by_prefix}) {
    if (!matches->empty()) {
      // The reference points into a local vector; the optional return value copies the entry
      // before that vector goes.
      return _pick(*matches, looked_for, wanted_version);
    }
  }
  return std::nullopt;
}

// Needs at least one match and returns a reference into `matches`. The order is: wanted version,
// then machine-wide, then first found.
const UninstallEntry& UninstallRegistry::_pick(const std::vector<UninstallEntry>& matches, std::string_view looked_for,
                                               std::string_view wanted_version) const {
  if (matches.size() == 1) {
    return matches.front();
  }
  if (_warn) {
    std::vector<std::string> listed;
    for (const auto& match : matches) {
      listed.push_back(match.key + " (" + match.display_version.value_or("") + ")");
    }
    _warn(std::to_string(matches.size()) + " installed programs match '" + std::string(looked_for) +
          "': " + join(listed, ", "));
  }
  if (!wanted_version.empty()) {
    for (const auto& match : matches) {
      // Compared as plain text, so "1.2" does not match "1.2.0".
      if (match.display_version.value_or("") == wanted_version) {
        return match;
      }
    }
  }
  // A machine-wide install is the one an elevated installer run leaves behind, so it beats a per-user one.
  for (const auto& match : matches) {
    if (match.hive == Hive::local_machine) {
      return match;
    }
  }
  return matches.front();
}

std::vector<UninstallKey> parse_key_spec(std::string_view text) {
  std::vector<UninstallKey> keys;
  for (const std::string& raw : split(text, ';')) {
    std::string part = trim(raw);
    // Quotes are stripped from each part, so they may stand around the whole text or around single
    // parts.
    while (!part.empty() && part.front() == '"') {
      part.erase(part.begin());
    }
    while (!part.empty() && part.back() == '"') {
      part.pop_back();
    }
    // Forward slashes are accepted too: `HKLM/Software/Other` gives the local machine hive and the
    // path `Software\Other`.
    std::ranges::replace(part, '/', '\\');
    auto separator = part.find('\\');
    if (separator == std::string::npos) {
      continue;
    }
    auto hive = hive_from_name(std::string_view(part).substr(0, separator));
    std::string path = trim(std::string_view(part).substr(separator + 1));
    if (hive && !path.empty()) {
      keys.push_back({*hive, std::move(path)});
    }
  }
  return keys;
}

std::vector<UninstallKey> uninstall_keys_from_environment() {
  if (auto text = platform::get_env("PLIVEK_UNINSTALL_KEYS")) {
    auto keys = parse_key_spec(*text);
    if (!keys.empty()) {
      return keys;
    }
  }
  return UNINSTALL_KEYS;
}

// Looks only at the outer braces, so "{}" passes too. The size is tested first because `front` and
// `back` need a text that is not empty.
bool is_product_code(std::string_view key_name) {
  std::string name = trim(key_name);
  return name.size() >= 2 && name.front() == '{' && name.back() == '}';
}

}  // namespace plivek
