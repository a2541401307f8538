/*
 * Keeps the interface preferences in memory between a ConfigManager and the threads that use them.
 * The constructor runs load and then import_legacy, so usable legacy values win over stored ones.
 * After that the getters hand out copies made under `_lock`, and changes stay in memory until save
 * writes the whole set. Values read from the settings or the legacy file are checked, whereas
 * set_theme, set_dock and update_dock accept what they are given.
 */
#include "launcher/prefs.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ini.h"
#include "base/text.h"
#include "launcher/logger.h"
#include "platform/environment.h"

namespace plivek {

namespace {

template <size_t N>
bool one_of(const std::string_view (&names)[N], std::string_view name) {
  // The comparison is exact, so "Nord" is not a theme.
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::optional<long long> coordinate(const Json& part) {
  if (part.is_string()) {
    long long out = 0;
    if (parse_int(part.get<std::string>(), out)) {
      return out;
    }
    return std::nullopt;
  }
  // Unsigned numbers also count as integers, so they are excluded here and get their own range
  // check below. A parsed -5 takes this branch, a parsed 5 the next.
  if (part.is_number_integer() && !part.is_number_unsigned()) {
    return part.get<long long>();
  }
  if (part.is_number_unsigned()) {
    auto value = part.get<unsigned long long>();
    if (value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
      return std::nullopt;
    }
    return static_cast<long long>(value);
  }
  if (part.is_number_float()) {
    // Truncation goes toward zero: -7.9 becomes -7.
    double value = std::trunc(part.get<double>());
    // Beyond this range the conversion would be undefined; no screen is that large.
    if (!std::isfinite(value) || std::fabs(value) >= 9.0e18) {
      return std::nullopt;
    }
    return static_cast<long long>(value);
  }
  return std::nullopt;
}

}  // namespace

bool is_theme(std::string_view name) { return one_of(THEMES, name); }
bool is_edge(std::string_view name) { return one_of(EDGES, name); }

std::filesystem::path legacy_prefs_path() {
  auto local = platform::get_env("LOCALAPPDATA");
  std::filesystem::path base = local && !local->empty() ? utf8_path(*local) : platform::home_dir();
  return base / "PlivekLauncher" / "poc_webview.json";
}

// Both accepted forms are brought to one list and then checked alike: "120,-40" becomes two texts
// and gives x 120, y -40, while "1,2,3" fails the count. One bad coordinate rejects the pair.
std::optional<DockPosition> parse_position(const Json& value) {
  Json parts;
  if (value.is_string()) {
    parts = Json::array();
    for (auto& part : split(value.get<std::string>(), ',')) {
      parts.push_back(part);
    }
  } else if (value.is_array()) {
    parts = value;
  } else {
    return std::nullopt;
  }
  if (parts.size() != 2) {
    return std::nullopt;
  }
  auto x = coordinate(parts[0]);
  auto y = coordinate(parts[1]);
  if (!x || !y) {
    return std::nullopt;
  }
  return DockPosition{*x, *y};
}

// The settings manager and the log are held by reference and must outlive this object.
Prefs::Prefs(ConfigManager& config, std::optional<std::filesystem::path> legacy_path, bool persist, Log* log)
    : _config(config), _log(log != nullptr ? *log : static_cast<Log&>(app_logger())), _persist(persist) {
  load();
  if (legacy_path) {
    import_legacy(*legacy_path);
  }
}

void Prefs::load() {
  // A stored value that cannot be expanded (a stray '%') counts as absent, like any other
  // unusable value here: the preferences must never keep the launcher from starting.
  auto read = [&](auto getter, auto fallback) {
    try {
      return getter();
    } catch (const IniError&) {
      return fallback;
    }
  };
  // The fallback is built as a std::string because both returns in `read` must have the same type.
  std::string theme = read([&] { return _config.get_theme(); }, std::string(DEFAULT_THEME));
  std::set<std::string> favorites = read([&] { return _config.get_favorites(); }, std::set<std::string>{});
  favorites.erase("");
  DockPrefs dock;
  dock.auto_hide = read([&] { return _config.get_auto_hide(); }, false);
  std::string edge = read([&] { return _config.get_auto_hide_edge(); }, std::string(DEFAULT_EDGE));
  dock.edge = is_edge(edge) ? edge : DEFAULT_EDGE;
  dock.pos = parse_position(read([&] { return _config.get("General", DOCK_POSITION_KEY, ""); }, std::string()));

  // Taken only now, so the settings are read without holding `_lock` and the fields change
  // together.
  std::lock_guard lock(_lock);
  _theme = is_theme(theme) ? theme : DEFAULT_THEME;
  _favorites = std::move(favorites);
  _dock = std::move(dock);
}

// Works field by field: a missing or unusable theme, edge or position leaves the loaded value in
// place. The file is removed only after a save that did not throw, so until then it remains the
// source for the next start.
void Prefs::import_legacy(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return;
  }
  Json data;
  try {
    data = read_json_file(path);
  } catch (const std::exception&) {
    return;  // kept, and looked at again at the next start
  }
  if (!data.is_object()) {
    return;
  }
  {
    // This lock ends with its block because save locks `_lock` again, and a std::mutex must not be
    // locked twice by one thread.
    std::lock_guard lock(_lock);
    if (auto theme = data.find("theme");
        theme != data.end() && theme->is_string() && is_theme(theme->get<std::string>())) {
      _theme = theme->get<std::string>();
    }
    if (auto favorites = data.find("favorites"); favorites != data.end() && favorites->is_array()) {
      // The legacy list replaces the loaded favourites rather than adding to them; an empty list
      // clears them.
      _favorites.clear();
      for (const auto& entry : *favorites) {
        if (json_truth(entry)) {
          std::string name = json_text(entry);
          if (!name.empty()) {
            _favorites.insert(std::move(name));
          }
        }
      }
    }
    if (auto dock = data.find("dock"); dock != data.end() && dock->is_object()) {
      if (auto auto_hide = dock->find("auto_hide"); auto_hide != dock->end()) {
        _dock.auto_hide = json_truth(*auto_hide);
      }
      if (auto edge = dock->find("edge");
          edge != dock->end() && edge->is_string() && is_edge(edge->get<std::string>())) {
        _dock.edge = edge->get<std::string>();
      }
      if (auto pos = dock->find("pos"); pos != dock->end()) {
        if (auto parsed = parse_position(*pos)) {
          _dock.pos = parsed;
        }
      }
    }
  }
  // Must come before the removal: save writes nothing in this mode, so deleting the file would
  // lose its values.
  if (!_persist) {
    return;
  }
  try {
    save();
  } catch (const std::exception& e) {
    // The imported values hold for this run; the file stays so that nothing is lost.
    _log.warning("Could not save the preferences imported from " + path_utf8(path) + ": " + e.what());
    return;
  }
  std::filesystem::remove(path, error);
  if (error) {
    _log.warning("Could not remove the imported preferences file " + path_utf8(path) + ": " + error.message());
  }
}

std::string Prefs::theme() const {
  std::lock_guard lock(_lock);
  return _theme;
}

void Prefs::set_theme(const std::string& theme) {
  std::lock_guard lock(_lock);
  _theme = theme;
}

std::set<std::string> Prefs::favorites() const {
  std::lock_guard lock(_lock);
  return _favorites;
}

bool Prefs::is_favorite(const std::string& name) const {
  std::lock_guard lock(_lock);
  return _favorites.contains(name);
}

bool Prefs::toggle_favorite(const std::string& name) {
  if (name.empty()) {
    return false;
  }
  std::lock_guard lock(_lock);
  // The test and the change share one lock, so two threads toggling the same name cannot both see
  // the old state.
  if (_favorites.erase(name) != 0) {
    return false;
  }
  _favorites.insert(name);
  return true;
}

void Prefs::set_favorites(std::set<std::string> names) {
  names.erase("");
  std::lock_guard lock(_lock);
  _favorites = std::move(names);
}

DockPrefs Prefs::dock() const {
  std::lock_guard lock(_lock);
  return _dock;
}

void Prefs::set_dock(DockPrefs dock) {
  std::lock_guard lock(_lock);
  _dock = std::move(dock);
}

// The callback runs with `_lock` held. It must not call methods of this object that take the lock,
// such as dock or save, or the thread would block on itself.
void Prefs::update_dock(const std::function<void(DockPrefs&)>& change) {
  std::lock_guard lock(_lock);
  change(_dock);
}

void Prefs::save() {
  if (!_persist) {
    return;
  }
  // Lock order is `_save_lock` first, then `_lock`. The second is released before the write, so
  // readers do not wait for the settings.
  std::lock_guard save_lock(_save_lock);
  std::string theme;
  std::set<std::string> favorites;
  DockPrefs dock;
  {
    std::lock_guard lock(_lock);
    theme = _theme;
    favorites = _favorites;
    dock = _dock;
  }
  // The format is the one parse_position reads back: x 120 and y -40 give "120,-40". No position
  // gives an empty text, which replaces the stored one and loads as no position.
  std::string position = dock.pos ? std::to_string(dock.pos->x) + "," + std::to_string(dock.pos->y) : std::string();
  // An unknown edge is replaced by the default in what is written, while the field in memory keeps
  // it; the theme is written as it stands, and load checks it.
  _config.set_many({
      {{"Appearance", "theme"}, theme},
      {{"General", "favorites"}, ConfigManager::favorites_text(favorites)},
      {{"General", "auto_hide"}, dock.auto_hide ? "True" : "False"},
      {{"General", "auto_hide_edge"}, is_edge(dock.edge) ? dock.edge : DEFAULT_EDGE},
      {{"General", DOCK_POSITION_KEY}, position},
  });
}

}  // namespace plivek
