// A tool's README and icon in the cache, their background prefetch, the administrator's icon
// upload, and the cache's size. The catalogue comes from the catalogue refresh, which this part
// asks for a new fetch after an upload; the refresh knows nothing of assets.
//
// Threads: the engine's pool (the prefetch) and callers' threads (a page's README or upload, which
// block). Nothing here holds the engine lock: every cache file is replaced whole through a temporary
// file of its writer, and the maps read are immutable once published.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/pending.h"
#include "base/thread_pool.h"
#include "launcher/engine/app_map.h"
#include "launcher/engine/catalogue_refresh.h"
#include "launcher/engine/event_registry.h"
#include "launcher/engine/local_index.h"
#include "launcher/logger.h"
#include "platform/http.h"

namespace plivek {

class ConfigManager;

class Assets {
 public:
  using Task = Pending<Json>;
  // The PNG of a program's embedded icon at `size` pixels, nothing when it has none.
  using IconPng = std::function<std::optional<std::string>(const std::filesystem::path& exe, int size)>;
  struct Hooks {
    std::function<std::string()> address;  // the current server
    std::function<std::filesystem::path()> cache_dir;
    // The installed tool's program, when the index names one.
    std::function<std::optional<std::filesystem::path>(const std::string& name)> exe_path;
    std::function<std::string(const std::string& name)> local_version;
  };

  Assets(Hooks hooks, IconPng icon_png, CatalogueRefresh& catalogue, const LocalIndex& index,
         platform::HttpClient& http, ConfigManager& config, const std::atomic<bool>& stopping, EventRegistry& events,
         Log& log, ThreadPool& pool);

  // Cache files of a tool's README and icon; nothing when a name part is not a bare file name.
  std::optional<std::filesystem::path> readme_file(const std::string& name) const;
  std::optional<std::filesystem::path> icon_file(const std::string& name) const;
  // The README text, fetched now (blocking, 5 s limit) when it is not cached and `fetch` is set.
  std::optional<std::string> readme(const std::string& name, bool fetch);
  // Queues the fetch of every missing README and icon; the result is the list of tools whose files arrived.
  Task prefetch();
  // One file of the tool's latest version folder into `target`; false on any failure, reported nowhere.
  bool fetch_asset(const std::string& name, const std::string& file_name, const std::filesystem::path& target);
  // Whether an icon upload is possible and where it would go; no network traffic.
  Json icon_target(const std::string& name) const;
  // The record's ok alone, with the catalogue already read.
  bool can_upload_icon(const std::string& name, const AppMap& catalogue) const;
  // Uploads the installed program's icon; blocks. Never puts the password in the record or the log.
  Json upload_icon(const std::string& name);
  std::uint64_t cache_size() const;

 private:
  std::filesystem::path readmes_dir() const { return _hooks.cache_dir() / "readmes"; }
  std::filesystem::path icons_dir() const { return _hooks.cache_dir() / "icons"; }
  platform::HttpTimeouts limits(platform::HttpTimeouts timeouts) const;
  bool fetch_file(const std::string& name, const std::string& version, const std::string& file_name,
                  const std::filesystem::path& target);
  Json fetch_missing(const AppMap& catalogue);
  // The installed program an icon upload would read, when it is there.
  std::optional<std::filesystem::path> icon_source_exe(const std::string& name) const;

  Hooks _hooks;
  IconPng _icon_png;
  CatalogueRefresh& _catalogue;
  const LocalIndex& _index;
  platform::HttpClient& _http;
  ConfigManager& _config;
  const std::atomic<bool>& _stopping;
  EventRegistry& _events;
  Log& _log;
  ThreadPool& _pool;
};

}  // namespace plivek
