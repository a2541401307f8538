// The user's interface choices: colour theme, favourite tools and the dock's placement. Read once
// from the settings, kept in memory, written back together whenever one changes. A legacy
// preferences file is imported once and then removed.
//
// Threads: page-call threads, engine threads, and the dock's auto-hide and drag threads read and
// change the fields. `_lock` guards the fields; `save` copies them under it and writes outside it.
// Saves are serialised by `_save_lock` and copy inside it, so the last save always writes the
// newest values (two racing saves could otherwise leave the older copy in the file).
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/json.h"
#include "launcher/config_manager.h"

namespace plivek {

class Log;

// "ocean" is the only light theme.
inline constexpr std::string_view THEMES[] = {"nord", "cyber", "dracula", "ocean"};
inline constexpr std::string_view EDGES[] = {"top", "bottom", "left", "right"};
inline constexpr const char* DEFAULT_THEME = "nord";
inline constexpr const char* DEFAULT_EDGE = "bottom";
// In section General; physical pixels of the virtual screen. The older `dock_position` key holds
// DPI-scaled coordinates and is left alone.
inline constexpr const char* DOCK_POSITION_KEY = "dock_position_px";

bool is_theme(std::string_view name);
bool is_edge(std::string_view name);

// `poc_webview.json` in `PlivekLauncher` under LOCALAPPDATA (the home folder when that is not set).
std::filesystem::path legacy_prefs_path();

struct DockPosition {
  long long x = 0;
  long long y = 0;
  bool operator==(const DockPosition&) const = default;
};

// A text "x,y" or a list of two entries, each an integer text (sign and blanks allowed) or a
// number (truncated toward zero); anything else is no position.
std::optional<DockPosition> parse_position(const Json& value);

struct DockPrefs {
  bool auto_hide = false;
  std::string edge = DEFAULT_EDGE;
  std::optional<DockPosition> pos;  // the dock's top-left corner
  bool operator==(const DockPrefs&) const = default;
};

class Prefs {
 public:
  // Loads from the settings, then imports the legacy file when a path is given. With `persist`
  // false nothing is ever written and the legacy file stays. `log` defaults to app_logger().
  explicit Prefs(ConfigManager& config = config_manager(),
                 std::optional<std::filesystem::path> legacy_path = legacy_prefs_path(), bool persist = true,
                 Log* log = nullptr);
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  bool persist() const { return _persist; }

  std::string theme() const;
  // Any name is kept for the run; only the five known ones survive a restart.
  void set_theme(const std::string& theme);

  std::set<std::string> favorites() const;
  bool is_favorite(const std::string& name) const;
  // Adds or removes the name in memory (an empty name is never a favourite) and gives whether it
  // is a favourite now; the caller saves.
  bool toggle_favorite(const std::string& name);
  void set_favorites(std::set<std::string> names);

  DockPrefs dock() const;
  void set_dock(DockPrefs dock);
  // Changes the dock record in one step under the lock (the dock controller reads and writes it).
  void update_dock(const std::function<void(DockPrefs&)>& change);

  // Writes theme, favourites, auto-hide, edge and position in one settings write; nothing when
  // `persist` is false. A failed write throws as the settings manager does.
  void save();

 private:
  void load();
  void import_legacy(const std::filesystem::path& path);

  ConfigManager& _config;
  Log& _log;
  const bool _persist;

  mutable std::mutex _lock;
  std::string _theme = DEFAULT_THEME;
  std::set<std::string> _favorites;
  DockPrefs _dock;

  std::mutex _save_lock;
};

}  // namespace plivek
