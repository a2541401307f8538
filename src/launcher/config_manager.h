// Layered settings: an optional administrator file in the program folder, overridden key by key by
// the user's own settings.ini, which is the only file ever written.
//
// Threads: any. Reads take no lock and see a consistent snapshot (the merged view is replaced whole
// on every change); set_many and the save run under one re-entrant settings lock, so a batch is
// applied and written as one and two saves never interleave.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ini.h"

namespace plivek {

class Log;

class BaseConfigManager {
 public:
  using Key = std::pair<std::string, std::string>;  // section, key

  // Reads the chain at once; `write_file` defaults to the last file of the chain.
  explicit BaseConfigManager(std::vector<std::filesystem::path> config_files, std::filesystem::path write_file = {});
  virtual ~BaseConfigManager() = default;

  const std::vector<std::filesystem::path> config_files;
  const std::filesystem::path write_file;

  // The value after %-expansion, or the fallback when the section or key is missing.
  // Throws IniError when the stored text holds a '%' that cannot be expanded.
  std::string get(const std::string& section, const std::string& key, const std::string& fallback = "") const;
  void set(const std::string& section, const std::string& key, const std::string& value);
  // Stores every value, then saves once. A value that cannot be stored refuses the whole batch before
  // anything changes; a failed save reaches the caller and the in-memory view keeps the new values.
  void set_many(const std::map<Key, std::string>& values);

  // The merged view as it is now.
  std::shared_ptr<const IniDocument> snapshot() const;
  // Lines of the chain's files that could not be understood, with the file they came from.
  const std::vector<std::string>& load_problems() const { return _load_problems; }

 protected:
  // Lets a derived class rewrite values just before they are written (the password is stored protected).
  virtual void prepare_for_save(IniDocument& document) const;
  void save_locked(const IniDocument& document);

  mutable std::recursive_mutex _settings_lock;

 private:
  std::atomic<std::shared_ptr<const IniDocument>> _view;
  std::vector<std::string> _load_problems;
};

// Reads a chain of INI files with the settings rules into a fresh document (files that are missing
// or unreadable are skipped).
IniDocument read_ini_files(const std::vector<std::filesystem::path>& files,
                           std::vector<std::string>* problems = nullptr);

class ConfigManager : public BaseConfigManager {
 public:
  ConfigManager(std::vector<std::filesystem::path> config_files, std::filesystem::path write_file = {});

  // The standard chain: settings.ini in `program_folder`, then the user's file in local app data.
  static std::vector<std::filesystem::path> standard_files(const std::filesystem::path& program_folder);
  static std::filesystem::path user_settings_file();

  std::string get_theme() const;
  void set_theme(const std::string& theme);
  // The stored address; the default one when the stored text cannot be read (a stray '%'), which is
  // logged once and kept for server_url_problem.
  std::string get_server_url() const;
  void set_server_url(const std::string& url);
  // Why the stored address was passed over, once get_server_url has met it; nothing otherwise.
  std::optional<std::string> server_url_problem() const;
  std::string get_admin_username() const;
  void set_admin_username(const std::string& name);
  // The password in the clear for its one caller; empty when none is set or it cannot be unprotected
  // (a file copied from another account), which is logged without the value.
  std::string get_admin_password() const;
  void set_admin_password(const std::string& password);
  bool has_admin_password() const;
  std::string get_install_path() const;
  void set_install_path(const std::string& path);
  int get_check_interval() const;
  void set_check_interval(int seconds);
  bool get_close_to_tray() const;
  void set_close_to_tray(bool value);
  std::set<std::string> get_favorites() const;
  void set_favorites(const std::set<std::string>& names);
  // The `favorites` value for the names: sorted, each as the settings file can hold it, joined by ",".
  static std::string favorites_text(const std::set<std::string>& names);
  // Adds or removes the name, saves, and gives whether it is now a favourite.
  bool toggle_favorite(const std::string& name);
  bool get_auto_hide() const;
  void set_auto_hide(bool value);
  std::string get_auto_hide_edge() const;
  void set_auto_hide_edge(const std::string& edge);
  std::optional<std::pair<long long, long long>> get_dock_position() const;
  void set_dock_position(long long x, long long y);
  bool get_start_with_windows() const;
  bool get_start_minimized() const;
  // Stored text with "%%" turned back into "%"; empty for a tool without an entry.
  std::string get_launch_args(const std::string& tool_name) const;
  // `stored` is the text as it is kept in the file, every '%' already doubled.
  void set_launch_args(const std::string& tool_name, const std::string& stored);

  // Where warnings of this object go (an unreadable protected password). Defaults to app_logger().
  void set_log(Log* log) { _log = log; }

 protected:
  void prepare_for_save(IniDocument& document) const override;

 private:
  bool get_bool(const std::string& section, const std::string& key, bool fallback) const;
  Log& log() const;

  Log* _log = nullptr;
  mutable std::mutex _problem_lock;
  mutable std::optional<std::string> _server_url_problem;  // guarded by _problem_lock
};

// The process's settings object, created on first use with the standard chain.
ConfigManager& config_manager();

}  // namespace plivek
