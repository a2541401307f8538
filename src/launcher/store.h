// The pages' view of the engine: one app card per tool, built fresh from the engine's catalogue,
// local index, running processes and external installs and from the user's favourites; each
// tool's icon as a data URL, cached; a tool's README as HTML; favourites; and what a click on a
// tool's dock icon does.
//
// Threads: cards are built on page-call threads and engine threads at once, and the Backend
// writes the progress map from engine threads. The icon cache and the progress map each have
// their own mutex, never held while reading files, extracting icons or calling the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "launcher/prefs.h"

namespace plivek {

class UpdateManager;
struct AppMaps;

// Engine operations that the store calls by name. The Backend wires them to the engine's
// launch_app, terminate_app, icon_file, get_readme (with fetch) and can_upload_icon; one left empty
// behaves as "not possible": a launch fails, a stop does nothing, no cached icon file, no README,
// no upload button.
struct AppStoreEngineCalls {
  std::function<bool(const std::string& name, const std::vector<std::string>& extra_args)> launch_app{};
  std::function<bool(const std::string& name)> terminate_app{};
  std::function<std::optional<std::filesystem::path>(const std::string& name)> icon_file{};
  std::function<std::optional<std::string>(const std::string& name)> get_readme{};
  // Given the catalogue the card is built from.
  std::function<bool(const std::string& name, const std::map<std::string, Json>& catalogue)> can_upload_icon{};
};

// The calls made straight to the engine, as the program wires the store.
AppStoreEngineCalls engine_calls(UpdateManager& engine);

inline constexpr const char* NO_README_HTML = "<p class='muted'>No README available.</p>";
inline constexpr const char* NO_README_OFFLINE_HTML = "<p class='muted'>No README available (offline).</p>";

class AppStore {
 public:
  // Both must outlive the store.
  AppStore(UpdateManager& engine, Prefs& prefs, AppStoreEngineCalls calls = {});
  AppStore(const AppStore&) = delete;
  AppStore& operator=(const AppStore&) = delete;

  // Every tool of the catalogue or the local index once, ordered by name without regard to case.
  // The cards of a large library are built on other threads, which take the engine's lock: never
  // called with that lock held (the engine emits only refusals under it).
  Json apps();
  // The card of one tool (also of one that is neither listed nor installed; callers ask for
  // names they got from apps or from an engine event).
  Json app(const std::string& name);

  // Where an installer tool lives or will live; null when nothing says.
  static Json install_hint(const Json& catalogue_entry, const Json& local_entry);
  // The card's warning for an installed installer tool whose program is missing, or for an
  // installed portable tool whose program file is gone (`program_gone`); else null.
  static Json warning(const std::string& name, const Json& local_entry, bool program_gone = false);

  // A data URL or null (looked up, none found).
  Json icon(const std::string& name);
  // Forgets those tools' icons; no names empties the cache.
  void forget_icons(const std::vector<std::string>& names = {});

  // Always HTML: the README converted, or a message saying there is none.
  std::string readme_html(const std::string& name);

  // Toggles, saves the preferences and gives whether the tool is a favourite now. A failed
  // settings write throws, as the settings manager does.
  bool toggle_favorite(const std::string& name);

  // The windows (hwnd, title) of all the tool's processes, in the engine's order.
  Json windows_of(const std::string& name) const;
  // "ok" or "failed".
  std::string launch(const std::string& name, const std::vector<std::string>& extra_args = {});
  // Launches the tool when it has no window, minimises its only window when that is in front,
  // else brings its first window forward. "ok" or "failed".
  std::string click(const std::string& name);
  void stop(const std::string& name);

  // The progress of a tool's running install or update: percent 0 to 100 and the stage text.
  void set_progress(const std::string& name, int percent, const std::string& stage);
  void clear_progress(const std::string& name);
  // The progress record, or null.
  Json progress(const std::string& name) const;

 private:
  using CachedIcon = std::shared_ptr<const Json>;
  // What every card of one build reads, read once for all of them: cards are built on several
  // threads, and each lock taken per card would be contended by all of them.
  struct CardSources {
    const AppMaps& maps;
    const std::set<std::string>& favorites;
    const std::map<std::string, Json>& progress;
  };
  // `icon` is the tool's cached icon, when there is one; else it is looked up.
  Json build_card(const std::string& name, const CardSources& sources, const CachedIcon& icon);
  CachedIcon cached_icon(const std::string& name) const;
  std::map<std::string, Json> all_progress() const;
  Json look_up_icon(const std::string& name, const Json* local, const Json* listed);

  UpdateManager& _engine;
  Prefs& _prefs;
  AppStoreEngineCalls _calls;

  mutable std::mutex _icons_lock;
  // Shared so that a build copies each icon into its card without holding the lock.
  std::map<std::string, CachedIcon> _icons;
  // Bumped by every forget: a lookup that began before a forget does not store its older answer.
  std::uint64_t _icons_generation = 0;

  mutable std::mutex _progress_lock;
  std::map<std::string, Json> _progress;
};

}  // namespace plivek
