/*
 * Reads layered settings files into one merged document and writes changes back to a single file.
 * Readers take a shared snapshot that is not modified after it is published, so they need no lock.
 * Writers hold the settings lock, copy the current snapshot, change the copy, publish it and save
 * it. The typed getters and setters are thin layers over that path, adding defaults, the
 * protection of the stored password and the quoting of names that the file format could not hold
 * as they are.
 */
#include "launcher/config_manager.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/file_text.h"
#include "base/ini_names.h"
#include "base/text.h"
#include "build_config.h"
#include "launcher/identity.h"
#include "launcher/logger.h"
#include "launcher/settings_migration.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/secret.h"

namespace plivek {

namespace {

// Added to the document after loading, so they exist even when no file supplied them.
const char* const STANDARD_SECTIONS[] = {"Appearance", "Repository", "General"};
constexpr int SAVE_ATTEMPTS = 10;
constexpr std::chrono::milliseconds SAVE_RETRY_STEP{20};

}  // namespace

// Files are merged in list order, and one that cannot be read is skipped, so a missing user file
// is no error. Parse problems are prefixed with the file's path, because the merged document no
// longer tells where a line came from.
IniDocument read_ini_files(const std::vector<std::filesystem::path>& files, std::vector<std::string>* problems) {
  IniDocument document;
  for (const auto& file : files) {
    auto text = read_text_file(file);
    if (!text) {
      continue;
    }
    std::vector<std::string> file_problems;
    document.merge(*text, &file_problems);
    if (problems != nullptr) {
      for (auto& problem : file_problems) {
        problems->push_back(path_utf8(file) + " " + problem);
      }
    }
  }
  return document;
}

static std::filesystem::path last_or_empty(const std::vector<std::filesystem::path>& files) {
  return files.empty() ? std::filesystem::path() : files.back();
}

BaseConfigManager::BaseConfigManager(std::vector<std::filesystem::path> files, std::filesystem::path write)
    : config_files(std::move(files)), write_file(write.empty() ? last_or_empty(config_files) : std::move(write)) {
  auto document = std::make_shared<IniDocument>(read_ini_files(config_files, &_load_problems));
  for (const char* section : STANDARD_SECTIONS) {
    document->add_section(section);
  }
  _view.store(std::move(document));
}

// The returned pointer keeps its document alive, so a caller can go on reading it while a writer
// publishes a newer one.
std::shared_ptr<const IniDocument> BaseConfigManager::snapshot() const { return _view.load(); }

// The fallback stands in only for an absent value. An IniError from a value that cannot be
// expanded passes through to the caller.
std::string BaseConfigManager::get(const std::string& section, const std::string& key,
                                   const std::string& fallback) const {
  auto value = snapshot()->get(section, key);
  return value ? *value : fallback;
}

void BaseConfigManager::set(const std::string& section, const std::string& key, const std::string& value) {
  set_many({{{section, key}, value}});
}

// Several values given together cause one publication and one save, so readers see either none or
// all of them.
void BaseConfigManager::set_many(const std::map<Key, std::string>& values) {
  std::lock_guard lock(_settings_lock);
  // A full copy, because other threads may still be reading the published document.
  auto document = std::make_shared<IniDocument>(*snapshot());
  for (const auto& [where, value] : values) {
    document->set(where.first, where.second, value);
  }
  // Has to run before both the publication and the save, so that memory and file carry the same
  // protected password.
  prepare_for_save(*document);
  // Published before the file is written: if the save throws, the new values are still in the
  // view.
  _view.store(document);
  save_locked(*document);
}

// A hook for derived classes to adjust the document before it is saved; the base has nothing to
// change.
void BaseConfigManager::prepare_for_save(IniDocument&) const {}

// Called with _settings_lock held. It writes the whole merged document, so values that came from
// other layers end up in the write file as well.
void BaseConfigManager::save_locked(const IniDocument& document) {
  // A bare file name has no parent, and there is then no folder to create.
  if (write_file.has_parent_path()) {
    std::filesystem::create_directories(write_file.parent_path());
  }
  platform::AtomicWriteOptions options;
  // The temporary file lies beside the target and carries the process and thread ids, for example
  // settings.ini.4120.77.tmp, so two launchers saving at once do not write into the same one.
  options.temp_path = write_file;
  options.temp_path +=
      "." + std::to_string(platform::process_id()) + "." + std::to_string(platform::thread_id()) + ".tmp";
  options.attempts = SAVE_ATTEMPTS;
  options.retry_step = SAVE_RETRY_STEP;
  options.direct_write_fallback = true;
  platform::atomic_write(write_file, document.write(), options);
}

ConfigManager::ConfigManager(std::vector<std::filesystem::path> files, std::filesystem::path write)
    : BaseConfigManager(std::move(files), std::move(write)) {}

std::filesystem::path ConfigManager::user_settings_file() {
  return platform::local_app_data_dir() / "PlivekLauncher" / "settings.ini";
}

std::vector<std::filesystem::path> ConfigManager::standard_files(const std::filesystem::path& program_folder) {
  // The order matters: the user's file is last and so becomes the default write file, and
  // catalogue_trust tells the administrator's layer from the user's by that same path.
  return {program_folder / "settings.ini", user_settings_file()};
}

Log& ConfigManager::log() const { return _log != nullptr ? *_log : app_logger(); }

bool ConfigManager::get_bool(const std::string& section, const std::string& key, bool fallback) const {
  // Only the exact text "True" counts as true. "true" or "1" reads as false even where the
  // fallback is true, since the fallback covers only a missing key.
  return get(section, key, fallback ? "True" : "False") == "True";
}

static const char* bool_text(bool value) { return value ? "True" : "False"; }

std::string ConfigManager::get_theme() const { return get("Appearance", "theme", "nord"); }
void ConfigManager::set_theme(const std::string& theme) { set("Appearance", "theme", theme); }

std::string ConfigManager::get_server_url() const {
  try {
    return get("Repository", "server_url", build::DEFAULT_SERVER_URL);
  } catch (const IniError& e) {
    std::string fallback = default_server_url(*this);
    std::string problem = "[Repository] server_url in settings.ini cannot be read (" + std::string(e.what()) +
                          "); using " + fallback + " until it is corrected (write '%%' for a percent sign)";
    {
      // The lock covers just the comparison and the update; logging happens after it is released.
      // An unchanged problem returns early, so repeated calls log it once, and a different text is
      // logged anew.
      std::lock_guard lock(_problem_lock);
      if (_server_url_problem == problem) {
        return fallback;
      }
      _server_url_problem = problem;
    }
    log().warning(problem);
    return fallback;
  }
}

std::optional<std::string> ConfigManager::server_url_problem() const {
  std::lock_guard lock(_problem_lock);
  return _server_url_problem;
}

void ConfigManager::set_server_url(const std::string& url) { set("Repository", "server_url", url); }

std::string ConfigManager::get_admin_username() const { return get("Repository", "admin_username", "admin"); }
void ConfigManager::set_admin_username(const std::string& name) { set("Repository", "admin_username", name); }

std::string ConfigManager::get_admin_password() const {
  std::string stored = get("Repository", "admin_password", "");
  // A password typed into the file by hand is not in protected form and is returned as it stands.
  if (!platform::is_protected_secret(stored)) {
    return stored;
  }
  auto plain = platform::unprotect_secret(stored);
  if (!plain) {
    log().warning(
        "The admin password in settings.ini cannot be unprotected for this user (it was saved by another account "
        "or is damaged); type it into [Repository] admin_password again");
    // An empty password is returned and the stored text is left alone, so the account that can
    // unprotect it still finds it.
    return {};
  }
  return *plain;
}

// An empty password is stored as empty text, not as a protected empty secret; otherwise
// has_admin_password would report one.
void ConfigManager::set_admin_password(const std::string& password) {
  set("Repository", "admin_password", password.empty() ? std::string() : platform::protect_secret(password));
}

// Looks only at the stored text, so it is also true for a password that this user cannot
// unprotect.
bool ConfigManager::has_admin_password() const { return !get("Repository", "admin_password", "").empty(); }

void ConfigManager::prepare_for_save(IniDocument& document) const {
  // A password typed into the file in the clear is written back protected, so the clear form lives
  // at most until the next save.
  auto raw = document.raw("Repository", "admin_password");
  // Makes the step repeatable: it runs on every save of any setting, and protecting an already
  // protected value again would make it unreadable.
  if (!raw || raw->empty() || platform::is_protected_secret(*raw)) {
    return;
  }
  std::string plain;
  try {
    // The expanded value is what get_admin_password would have returned, so a password typed as
    // "50%%" is protected as "50%".
    plain = document.get("Repository", "admin_password").value_or("");
  } catch (const IniError&) {
    // A value with a stray percent sign cannot be expanded, so the text is taken literally as the
    // password.
    plain = *raw;
  }
  try {
    document.set("Repository", "admin_password", platform::protect_secret(plain));
  } catch (const std::exception& e) {
    // The file already holds it in the clear; leaving it so is no worse than refusing every save.
    log().warning(std::string("The admin password in settings.ini stays unprotected: ") + e.what());
  }
}

std::string ConfigManager::get_install_path() const {
  return get("General", "install_path", path_utf8(platform::default_install_dir()));
}
void ConfigManager::set_install_path(const std::string& path) { set("General", "install_path", path); }

int ConfigManager::get_check_interval() const {
  long long value = 0;
  // Parsed as a wider type first, so the range can be tested before narrowing: "3000000000" is a
  // number but exceeds INT32_MAX and gives 300, as does any text that is not a number.
  if (!parse_int(get("General", "auto_check_interval", "300"), value) || value < INT32_MIN || value > INT32_MAX) {
    return 300;
  }
  return static_cast<int>(value);
}
void ConfigManager::set_check_interval(int seconds) { set("General", "auto_check_interval", std::to_string(seconds)); }

bool ConfigManager::get_close_to_tray() const { return get_bool("General", "close_to_tray", true); }
void ConfigManager::set_close_to_tray(bool value) { set("General", "close_to_tray", bool_text(value)); }

std::set<std::string> ConfigManager::get_favorites() const {
  std::set<std::string> names;
  std::string text = get("General", "favorites", "");
  if (text.empty()) {
    return names;
  }
  for (auto& part : split(text, ',')) {
    // The text is split at commas before names are decoded, which is why favorites_text has to
    // store each name in its list item form. The set drops duplicates.
    std::string name = ini_names::load(trim(part));
    if (!name.empty()) {
      names.insert(name);
    }
  }
  return names;
}

std::string ConfigManager::favorites_text(const std::set<std::string>& names) {
  // std::set orders by character code already.
  std::vector<std::string> parts;
  for (const auto& name : names) {
    parts.push_back(ini_names::store(name, ini_names::Place::list_item));
  }
  // Only the quoted forms hold a '%', which the value's own expansion must give back.
  std::string text;
  // Doubling each percent sign balances the expansion done on reading: a part holding "%41" is
  // written as "%%41" and comes back as "%41".
  for (char c : join(parts, ",")) {
    text += c;
    if (c == '%') {
      text += '%';
    }
  }
  return text;
}

void ConfigManager::set_favorites(const std::set<std::string>& names) {
  set("General", "favorites", favorites_text(names));
}

bool ConfigManager::toggle_favorite(const std::string& name) {
  // Held from reading to writing, so two toggles cannot overwrite each other. set_favorites
  // reaches set_many, which takes the same lock again, so _settings_lock must be recursive.
  std::lock_guard lock(_settings_lock);
  auto names = get_favorites();
  // erase returns 0 when the name was not in the set, which means this call adds it; otherwise it
  // has just been removed.
  bool now_favorite = names.erase(name) == 0;
  if (now_favorite) {
    names.insert(name);
  }
  set_favorites(names);
  return now_favorite;
}

bool ConfigManager::get_auto_hide() const { return get_bool("General", "auto_hide", false); }
void ConfigManager::set_auto_hide(bool value) { set("General", "auto_hide", bool_text(value)); }

std::string ConfigManager::get_auto_hide_edge() const { return get("General", "auto_hide_edge", "bottom"); }
void ConfigManager::set_auto_hide_edge(const std::string& edge) { set("General", "auto_hide_edge", edge); }

std::optional<std::pair<long long, long long>> ConfigManager::get_dock_position() const {
  auto parts = split(get("General", "dock_position", ""), ',');
  long long x = 0;
  long long y = 0;
  // Exactly two whole numbers are required: "120,-40" gives (120, -40), while "120", "1,2,3" or an
  // unset value gives no position.
  if (parts.size() != 2 || !parse_int(parts[0], x) || !parse_int(parts[1], y)) {
    return std::nullopt;
  }
  return std::make_pair(x, y);
}
void ConfigManager::set_dock_position(long long x, long long y) {
  set("General", "dock_position", std::to_string(x) + "," + std::to_string(y));
}

bool ConfigManager::get_start_with_windows() const { return get_bool("General", "start_with_windows", false); }
bool ConfigManager::get_start_minimized() const { return get_bool("General", "start_minimized", false); }

std::string ConfigManager::get_launch_args(const std::string& tool_name) const {
  std::string key = ini_names::store(tool_name, ini_names::Place::key);
  // One snapshot serves both lookups, so a save in between cannot make the key found in the first
  // vanish from the second.
  auto view = snapshot();
  if (key != tool_name && !view->raw("LaunchArgs", key)) {
    // Earlier versions wrote every name as it is; of the names now quoted, those that read back then
    // still do.
    key = tool_name;
  }
  return view->get("LaunchArgs", key).value_or("");
}
// Writes only under the stored form of the name, which get_launch_args looks up first; an entry
// under the plain name is then no longer consulted.
void ConfigManager::set_launch_args(const std::string& tool_name, const std::string& stored) {
  set("LaunchArgs", ini_names::store(tool_name, ini_names::Place::key), stored);
}

// Built on the first call, which is when the settings files are read. The language guarantees that
// simultaneous first callers get one instance.
ConfigManager& config_manager() {
  // The administrator layer sits beside the program; in a development run, at the source root.
  static ConfigManager instance(ConfigManager::standard_files(identity().data_root));
  return instance;
}

}  // namespace plivek
