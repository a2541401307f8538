/*
 * Turns the engine's maps into JSON cards for the pages and passes the pages' launch, click and
 * stop requests back to the engine. A build takes one snapshot of the maps, the favourites and the
 * progress records, then fills each card from that snapshot plus the tool's icon, which comes from
 * the cache or from a file lookup. Icons and progress are the state shared between threads, each
 * under its own mutex. For an installed tool a cached icon, or the lack of one, stays until
 * forget_icons is called, so that call must follow a change of icon files.
 */
#include "launcher/store.h"

#include <algorithm>
#include <set>

#include "base/bare_name.h"
#include "base/parallel.h"
#include "base/text.h"
#include "launcher/icons.h"
#include "launcher/payload.h"
#include "launcher/update_manager.h"
#include "platform/markdown.h"
#include "platform/text_case.h"

namespace plivek {

namespace {

// Lets build_card bind a reference when a tool is missing from one of the two maps.
const Json EMPTY_ENTRY = Json::object();

// A null entry, a non-object, a missing key and a JSON null all give a null pointer, so the
// readers below need no checks of their own. The result points into the entry and lives only as
// long as it.
const Json* member(const Json* entry, const char* key) {
  if (entry == nullptr || !entry->is_object()) {
    return nullptr;
  }
  auto it = entry->find(key);
  if (it == entry->end() || it->is_null()) {
    return nullptr;
  }
  return &*it;
}

// The fallback stands in for a missing or null value only; an empty text that is present stays
// empty.
std::string text_or(const Json* entry, const char* key, const std::string& fallback = {}) {
  const Json* value = member(entry, key);
  return value == nullptr ? fallback : json_text(*value);
}

Json text_or_null(const Json* entry, const char* key) {
  const Json* value = member(entry, key);
  return value == nullptr ? Json() : Json(json_text(*value));
}

// Flags in the catalogue and the index are booleans; a number or a text reads by the one truth rule.
bool flag(const Json* entry, const char* key) { return entry != nullptr && field_truth(*entry, key); }

// The pointer leads into the map, so the caller must keep the snapshot that owns the map while
// using it.
const Json* find_entry(const AppMap& map, const std::string& name) {
  auto it = map.find(name);
  return it == map.end() ? nullptr : &it->second;
}

// A lookup result is either a data URL text or null, so testing for a text is enough.
bool is_data_url(const Json& value) { return value.is_string(); }

// Works in one pass over the input, so the ampersand of a replacement is not escaped again: "<b>"
// becomes "&lt;b&gt;". Both quote characters are covered too.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The catalogue's icon name joined to the tool's folder only when it is a bare file name: the
// name comes from the server and must not point the lookup at files elsewhere.
std::optional<BareName> bare_icon_name(const std::string& name) { return BareName::from(name); }

}  // namespace

// The lambdas hold the engine by reference, so it must outlive the returned calls.
AppStoreEngineCalls engine_calls(UpdateManager& engine) {
  AppStoreEngineCalls calls;
  calls.launch_app = [&engine](const std::string& name, const std::vector<std::string>& extra_args) {
    return engine.launch_app(name, extra_args);
  };
  calls.terminate_app = [&engine](const std::string& name) {
    engine.terminate_app(name);
    // Reports true whenever the engine's call returns; a failure shows only as an exception, which
    // stop catches.
    return true;
  };
  calls.icon_file = [&engine](const std::string& name) { return engine.icon_file(name); };
  calls.get_readme = [&engine](const std::string& name) { return engine.get_readme(name, true); };
  calls.can_upload_icon = [&engine](const std::string& name, const AppMap& catalogue) {
    return engine.can_upload_icon(name, catalogue);
  };
  return calls;
}

AppStore::AppStore(UpdateManager& engine, Prefs& prefs, AppStoreEngineCalls calls)
    : _engine(engine), _prefs(prefs), _calls(std::move(calls)) {}

// Collects the names, copies the shared state once, then builds the cards in parallel into slots
// fixed beforehand.
Json AppStore::apps() {
  const AppMaps maps = _engine.app_maps();
  const AppMap& listed = *maps.server;
  const AppMap& local = *maps.local;
  std::vector<std::pair<std::string, std::string>> names;  // case-folded key, name
  names.reserve(listed.size() + local.size());
  for (const auto& [name, entry] : listed) {
    names.emplace_back(platform::fold_case(name), name);
  }
  for (const auto& [name, entry] : local) {
    // A tool that is both listed and installed was already added by the loop above.
    if (listed.count(name) == 0) {
      names.emplace_back(platform::fold_case(name), name);
    }
  }
  // Pairs compare by folded key first and by the real name second, so names that differ only in
  // case still get a fixed order.
  std::sort(names.begin(), names.end());
  const std::set<std::string> favorites = _prefs.favorites();
  const std::map<std::string, Json> progress = all_progress();
  const CardSources sources{maps, favorites, progress};
  std::vector<CachedIcon> icons(names.size());
  {
    // One lock for all names; only shared pointers are copied here, and the icon texts are copied
    // later without the lock.
    std::lock_guard lock(_icons_lock);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (auto cached = _icons.find(names[i].second); cached != _icons.end()) {
        icons[i] = cached->second;
      }
    }
  }
  Json cards = Json::array();
  auto& built = cards.get_ref<Json::array_t&>();
  // Sized before the parts start: each writes only its own indexes, and the array must not
  // reallocate under them.
  built.resize(names.size());
  auto build_range = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      built[i] = build_card(names[i].second, sources, icons[i]);
    }
  };
  // A card whose icon is not cached yet asks the file system for it, and each card copies its
  // icon: a large library's cards are shared out among a few threads.
  std::size_t parts = parts_for(names.size(), 128, 8);
  // Rounded up so that no name is left over. With 5 names in 4 parts, per_part is 2 and the ranges
  // are 0-2, 2-4, 4-5 and 5-5; the min calls below cut the last two to the list's end. The
  // division needs parts to be at least 1.
  std::size_t per_part = (names.size() + parts - 1) / parts;
  run_in_parts(parts, [&](std::size_t part) {
    build_range(std::min(part * per_part, names.size()), std::min((part + 1) * per_part, names.size()));
  });
  return cards;
}

Json AppStore::app(const std::string& name) {
  const AppMaps maps = _engine.app_maps();
  const std::set<std::string> favorites = _prefs.favorites();
  const std::map<std::string, Json> progress = all_progress();
  return build_card(name, CardSources{maps, favorites, progress}, cached_icon(name));
}

// The pointers and references taken here lead into the maps in `sources`, which the caller holds
// until the card is done. With neither entry the card is still complete, made of defaults and
// nulls.
Json AppStore::build_card(const std::string& name, const CardSources& sources, const CachedIcon& icon) {
  const AppMaps& maps = sources.maps;
  const Json* local = find_entry(*maps.local, name);
  const Json* listed = find_entry(*maps.server, name);
  const bool installed = local != nullptr;
  const Json& catalogue_entry = listed != nullptr ? *listed : EMPTY_ENTRY;
  const Json& local_entry = installed ? *local : EMPTY_ENTRY;

  Json latest = text_or_null(listed, "latest_version");
  Json version = latest;
  // An installed version wins over the listed one: with 1.2 installed and 1.3 listed, the card
  // says version 1.2 and latest 1.3. An installed tool without a recorded version shows the listed
  // one.
  if (std::string installed_version = text_or(local, "version"); installed && !installed_version.empty()) {
    version = installed_version;
  }
  const Json& payload_source = installed ? local_entry : catalogue_entry;
  std::string kind = payload::payload_kind(payload_source);
  Json windows = UpdateManager::app_windows(*maps.running, name);
  const Json* external_record = find_entry(*maps.external, name);
  std::string exe_path = text_or(local, "exe_path");

  // Appended in the order of the card's keys without the per-key search of operator[]: every
  // "apps" event builds every card, and the keys are distinct by construction.
  Json card = Json::object();
  auto& fields = card.get_ref<Json::object_t&>();
  // One slot for each of the 26 keys added below; keep it in step when a key is added, or the
  // storage has to grow.
  fields.reserve(26);
  auto add = [&fields](const char* key, Json value) {
    fields.Json::object_t::Container::emplace_back(key, std::move(value));
  };
  add("name", name);
  add("installed", installed);
  add("version", version);
  add("latest", latest);
  add("update", UpdateManager::has_update(*maps.local, *maps.server, name));
  add("available", listed != nullptr);
  add("category", text_or(listed, "category", "Other"));
  add("description", text_or(listed, "description"));
  add("author", text_or(listed, "author"));
  // Cuts the text to ten characters, which leaves just the day of a time written as YYYY-MM-DD
  // followed by the hour.
  add("updated", first_characters(text_or(listed, "last_updated"), 10));
  add("changelog", text_or(listed, "changelog"));
  add("admin", flag(installed ? local : listed, "admin_required"));
  add("favorite", sources.favorites.contains(name));
  add("running", maps.running->count(name) != 0);
  add("windows", windows.size());
  auto busy = sources.progress.find(name);
  add("busy", busy == sources.progress.end() ? Json() : busy->second);
  // A cached icon spares the file lookup; without one this call may read files and ask the engine,
  // with no store lock held.
  add("icon", icon ? *icon : look_up_icon(name, local, listed));
  add("can_upload_icon", _calls.can_upload_icon && _calls.can_upload_icon(name, *maps.server));
  add("payload", kind);
  add("installer", kind != payload::ZIP);
  // The catalogue entry comes first here, while the payload kind above prefers the local entry.
  add("silent", payload::is_silent(listed != nullptr ? catalogue_entry : local_entry));
  add("install_hint", install_hint(catalogue_entry, local_entry));
  add("exe_path", exe_path.empty() ? Json() : Json(exe_path));
  add("adopted", flag(local, "adopted"));
  add("external", external_record != nullptr ? *external_record : Json());
  // A portable tool's program deleted by hand: the card must say so before a launch fails.
  bool program_gone = false;
  if (installed && kind == payload::ZIP) {
    auto program = _engine.app_exe_path(name);
    std::error_code error;
    // Counts as gone only when the check itself worked: a path that cannot be examined sets
    // `error` and raises no warning.
    program_gone = program && !std::filesystem::exists(*program, error) && !error;
  }
  // A tool that is not installed passes null, for which warning gives null.
  add("warning", warning(name, installed ? local_entry : Json(), program_gone));
  return card;
}

// Tries the recorded install location, then the folder of the declared program, then the declared
// text as it stands. A declared path that expands to /opt/tool/run gives /opt/tool.
Json AppStore::install_hint(const Json& catalogue_entry, const Json& local_entry) {
  if (std::string location = text_or(&local_entry, "install_location"); !location.empty()) {
    return location;
  }
  std::string declared = text_or(&catalogue_entry, "install_exe");
  if (declared.empty()) {
    declared = text_or(&local_entry, "install_exe");
  }
  if (auto path = payload::expand_path(declared)) {
    return path_utf8(path->parent_path());
  }
  return declared.empty() ? Json() : Json(declared);
}

// The two messages exclude each other: the first needs a non-installer entry, the second an
// installer entry whose exe_found is present and false.
Json AppStore::warning(const std::string& name, const Json& local_entry, bool program_gone) {
  if (program_gone && local_entry.is_object() && !payload::is_installer(local_entry)) {
    return name + "'s program is missing from its folder. Install it again to restore it; your files are kept.";
  }
  if (!local_entry.is_object() || !payload::is_installer(local_entry)) {
    return nullptr;
  }
  // An entry written before the flag existed counts as found.
  if (member(&local_entry, "exe_found") == nullptr || flag(&local_entry, "exe_found")) {
    return nullptr;
  }
  return name + " is installed, but its program is not where the manifest says it is.";
}

// Both map pointers are kept until the lookup returns, because find_entry points into their maps.
Json AppStore::icon(const std::string& name) {
  AppMapPtr listed = _engine.server_apps();
  AppMapPtr local = _engine.local_apps();
  return look_up_icon(name, find_entry(*local, name), find_entry(*listed, name));
}

// The shared pointer keeps the icon alive for the caller even if forget_icons drops it from the
// cache meanwhile.
AppStore::CachedIcon AppStore::cached_icon(const std::string& name) const {
  std::lock_guard lock(_icons_lock);
  auto cached = _icons.find(name);
  return cached == _icons.end() ? nullptr : cached->second;
}

// Checks the cache, then searches without the lock, then stores the answer if no forget came in
// between. Two threads may search for the same tool at once; that costs time, and the later one's
// answer stays.
Json AppStore::look_up_icon(const std::string& name, const Json* local, const Json* listed) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(_icons_lock);
    if (auto cached = _icons.find(name); cached != _icons.end()) {
      return *cached->second;
    }
    // Read under the same lock as the cache miss, so a forget that comes after the miss always
    // shows as a changed number.
    generation = _icons_generation;
  }

  std::string icon_name = text_or(local, "icon");
  if (icon_name.empty()) {
    icon_name = text_or(listed, "icon");
  }
  std::filesystem::path folder = _engine.app_dir(name);
  // Tried one after the other, so the engine is asked for its cached file only when the tool's
  // own folder has no named icon.
  Json result;
  auto try_file = [&result](const std::filesystem::path& candidate) {
    if (auto url = file_data_url(candidate)) {
      result = std::move(*url);
      return true;
    }
    return false;
  };
  // The search stops at the first candidate that yields a data URL: the named icon, the engine's
  // cached file, then the extracted icon. An unusable name skips straight to the second.
  if (auto bare = bare_icon_name(icon_name); !bare || !try_file(folder / *bare)) {
    std::optional<std::filesystem::path> cached = _calls.icon_file ? _calls.icon_file(name) : std::nullopt;
    if (!cached || !try_file(*cached)) {
      try_file(folder / "extracted_icon.png");
    }
  }
  // Last resort, and only for an installed tool, since a null `local` gives an empty exe_name.
  if (result.is_null() && !text_or(local, "exe_name").empty()) {
    if (auto exe = _engine.app_exe_path(name)) {
      std::error_code error;
      if (std::filesystem::is_regular_file(*exe, error)) {
        if (auto url = exe_icon_data_url(*exe)) {
          result = std::move(*url);
        }
      }
    }
  }

  // A listed-only tool is looked up again on the next build: its icon may still be on its way
  // into the cache. An installed tool without any icon is remembered as having none.
  if (is_data_url(result) || local != nullptr) {
    std::lock_guard lock(_icons_lock);
    // If the lookup began at generation 4 and a forget made it 5, the caller still gets this
    // result but the cache does not keep it.
    if (generation == _icons_generation) {
      _icons[name] = std::make_shared<const Json>(result);
    }
  }
  return result;
}

void AppStore::forget_icons(const std::vector<std::string>& names) {
  std::lock_guard lock(_icons_lock);
  // Bumped even when only some names are forgotten, so running lookups of other tools are not
  // stored either; they are simply repeated on the next build.
  ++_icons_generation;
  if (names.empty()) {
    _icons.clear();
    return;
  }
  for (const auto& name : names) {
    _icons.erase(name);
  }
}

std::string AppStore::readme_html(const std::string& name) {
  std::optional<std::string> text;
  if (_calls.get_readme) {
    try {
      text = _calls.get_readme(name);
    } catch (const std::exception& e) {
      // The page shows the no-README message either way; the reason belongs in the log.
      _engine.log().error("Reading the README of " + name + " failed: " + e.what());
    }
  }
  // An empty README is treated like a missing one.
  if (!text || text->empty()) {
    return _engine.is_online() ? NO_README_HTML : NO_README_OFFLINE_HTML;
  }
  if (auto html = platform::markdown_to_html(*text)) {
    return *html;
  }
  // When the conversion gives nothing, the raw text is shown; it must be escaped, or the page
  // would read its characters as markup.
  return "<pre>" + html_escape(*text) + "</pre>";
}

// If save throws, the toggle has already run and the caller does not learn the new state.
bool AppStore::toggle_favorite(const std::string& name) {
  bool now = _prefs.toggle_favorite(name);
  _prefs.save();
  return now;
}

Json AppStore::windows_of(const std::string& name) const { return _engine.get_app_windows(name); }

// An unset call, a false result and a standard exception all come out as "failed"; only the
// exception is logged.
std::string AppStore::launch(const std::string& name, const std::vector<std::string>& extra_args) {
  if (!_calls.launch_app) {
    return "failed";
  }
  try {
    return _calls.launch_app(name, extra_args) ? "ok" : "failed";
  } catch (const std::exception& e) {
    _engine.log().error("Launch of " + name + " failed: " + e.what());
    return "failed";
  }
}

std::string AppStore::click(const std::string& name) {
  Json windows = windows_of(name);
  if (windows.empty()) {
    return launch(name);
  }
  // A record that is not an object, or has no hwnd, gives a null handle, which is passed on to the
  // monitor.
  Json first = windows[0].is_object() ? windows[0].value("hwnd", Json()) : Json();
  const ProcessMonitor& monitor = _engine.process_monitor();
  // With two or more windows the first is activated even when it is already in front; only a lone
  // active window is minimised.
  if (windows.size() == 1 && monitor.is_window_active(first)) {
    monitor.minimize_window(first);
  } else {
    monitor.activate_window(first);
  }
  return "ok";
}

// The call's result is ignored and a standard exception is only logged, so the caller cannot tell
// whether the tool stopped.
void AppStore::stop(const std::string& name) {
  if (!_calls.terminate_app) {
    return;
  }
  try {
    _calls.terminate_app(name);
  } catch (const std::exception& e) {
    _engine.log().error("Stopping " + name + " failed: " + e.what());
  }
}

void AppStore::set_progress(const std::string& name, int percent, const std::string& stage) {
  // Out-of-range values are clamped: 130 becomes 100 and -5 becomes 0. The record is built before
  // the lock is taken to keep the locked part short.
  Json record = {{"percent", std::clamp(percent, 0, 100)}, {"stage", stage}};
  std::lock_guard lock(_progress_lock);
  _progress[name] = std::move(record);
}

// Erasing a name without a record does nothing, so this may be called more than once.
void AppStore::clear_progress(const std::string& name) {
  std::lock_guard lock(_progress_lock);
  _progress.erase(name);
}

// Gives a copy, so a build reads one fixed state while set_progress goes on changing the map.
std::map<std::string, Json> AppStore::all_progress() const {
  std::lock_guard lock(_progress_lock);
  return _progress;
}

Json AppStore::progress(const std::string& name) const {
  std::lock_guard lock(_progress_lock);
  auto it = _progress.find(name);
  return it == _progress.end() ? Json() : it->second;
}

}  // namespace plivek
