/*
 * Ties the launcher's engine together: it makes or borrows each part and gives the parts callbacks
 * that ask for the current address, folders and versions. A request to install or uninstall is
 * checked under the engine lock and then becomes a task keyed by the tool's name, which hands the
 * work to the portable or the installer side. A catalogue fetch comes back through
 * `_catalogue_hooks`, where the manifest is checked and new updates are announced. The index and
 * the catalogue are read as held snapshots, because another thread may swap the maps. `stop` has
 * to run before the parts are destroyed.
 */
#include "launcher/update_manager.h"

#include <future>

#include "base/text.h"
#include "base/wall_clock.h"
#include "build_config.h"
#include "launcher/catalogue_signature.h"
#include "launcher/config_manager.h"
#include "launcher/icons.h"
#include "launcher/logger.h"
#include "launcher/payload.h"
#include "launcher/settings_migration.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace plivek {

namespace {

// The task table, the catalogue refresh and the assets are all handed this one pool, so they share
// its four workers.
constexpr size_t POOL_WORKERS = 4;

// An absent value becomes a JSON null, so the key is still there for the reader.
Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

std::filesystem::path default_launcher_download_dir() {
  auto temp = platform::get_env("TEMP");
  // A TEMP that is set but empty counts as not set; otherwise the path would be relative to the
  // current folder.
  if (temp && !temp->empty()) {
    return utf8_path(*temp);
  }
  // The system's own: C:\Temp on Windows; on Linux TMPDIR or /tmp, where "C:\Temp" would be a
  // folder of that name in whatever folder the launcher was started from.
  return platform::temp_dir();
}

}  // namespace

// Each part that the options supply is borrowed; for the others an `_own_` member holds the object
// and the plain reference is bound to it, so the owner must be initialised first. Parts in this
// list also take references to `_timers` and `_pool`, which come last: their constructors may
// store these but must not use them. The same goes for the callbacks that capture `this`. Members
// are initialised in the order the class declares them, so moving a declaration can break this.
UpdateManager::UpdateManager(UpdateManagerOptions options)
    : _config(options.config != nullptr ? *options.config : config_manager()),
      _log(options.logger != nullptr ? *options.logger : static_cast<Log&>(app_logger())),
      _own_http(options.http != nullptr ? nullptr : platform::make_http_client()),
      _http(options.http != nullptr ? *options.http : *_own_http),
      _own_process_table(options.process_monitor != nullptr ? nullptr : platform::make_process_table()),
      _own_desktop(options.process_monitor != nullptr ? nullptr : platform::make_desktop()),
      _own_monitor(options.process_monitor != nullptr
                       ? nullptr
                       : std::make_unique<ProcessMonitor>(*_own_process_table, *_own_desktop)),
      _monitor(options.process_monitor != nullptr ? *options.process_monitor : *_own_monitor),
      _own_system_registry(options.registry != nullptr ? nullptr : platform::make_system_registry()),
      _own_registry(options.registry != nullptr
                        ? nullptr
                        : std::make_unique<UninstallRegistry>(*_own_system_registry, UNINSTALL_KEYS,
                                                              [this](const std::string& line) { _log.warning(line); })),
      _registry(options.registry != nullptr ? *options.registry : *_own_registry),
      _events(_log),
      _app_version(options.app_version.value_or(build::app_version())),
      _override_url(options.server_url),
      _server_url(strip_trailing_slashes(options.server_url ? *options.server_url : _config.get_server_url())),
      _install_path(options.install_path ? *options.install_path : utf8_path(_config.get_install_path())),
      _tasks(_lock, _pool),
      _library([this] { return install_path(); }, _stopping),
      _index([this] { return index_file(); }, _library, _lock),
      _running(_monitor, _log),
      _downloads(_http, _log, options.download_timeouts, _stopping),
      _self_update(options.launcher_download_dir.value_or(default_launcher_download_dir()), _downloads, _log),
      _programs(_registry, _lock),
      _catalogue(_catalogue_hooks(),
                 {options.fetch_delay, options.scan_interval, _config.get_check_interval(),
                  [this] { return server_index_file(); }},
                 _app_version, _relocating, _events, _log, _lock, _pool),
      _assets(
          {[this] { return server_url(); }, [this] { return cache_dir(); },
           [this](const std::string& name) { return app_exe_path(name); },
           [this](const std::string& name) { return get_local_version(name); }},
          options.exe_icon_png ? std::move(options.exe_icon_png)
                               : [](const std::filesystem::path& exe, int size) { return exe_icon_png(exe, size); },
          _catalogue, _index, _http, _config, _stopping, _events, _log, _pool),
      _relocation(_relocation_hooks(), _index, _running, _tasks, _config, _events, _log, _lock),
      _kit(_tool_task_hooks(), _index, _library, _events, _log, _stopping),
      _portable(_kit, _downloads, _assets, _catalogue, _log),
      _installers(
          {options.runner != nullptr || platform::runs_windows_installers(), options.timed_out_probe_delay},
          [this](const std::string& name) { return app_exe_path(name); }, _kit, _downloads, _programs, _catalogue,
          _registry, _creeping_bars, _timers,
          options.runner != nullptr ? *options.runner : platform::os_process_runner(), _log),
      _launching({[this](const std::string& name) { return app_exe_path(name); },
                  [this](const std::vector<double>& delays) { rescan_soon(delays); }},
                 _index, _running, _installers,
                 options.tool_processes != nullptr ? *options.tool_processes : platform::os_tool_processes(), _config,
                 _events, _log),
      _catalogue_signature(std::make_unique<CatalogueSignature>(
          catalogue_trust(_config), _config.write_file.parent_path() / "catalogue_state.json", _log)),
      _timers([] { platform::set_current_thread_name("rescan-timer"); }),
      _pool(POOL_WORKERS, "update", platform::set_current_thread_name) {
  try {
    prepare_install_folder();
  } catch (const std::exception& e) {
    // The engine still starts (the pages can show the catalogue and the settings to fix the path);
    // every task that needs the folder reports its own failure.
    _log.error("Cannot prepare the install folder " + path_utf8(_install_path) + ": " + e.what());
  }
  // The two files are independent, and a large catalogue takes a while to read. The repair reads
  // the cached catalogue to complete index entries, so both are in before it runs.
  auto catalogue = std::async(std::launch::async, [this] { load_server_index_cache(); });
  // Every thread of the engine is running now, and the first fetch is a moment away.
  _http.prepare();
  // Runs on this thread while the catalogue loads on the other. If it throws, the future's
  // destructor still waits for that thread, so the load does not go on in an object being torn
  // down.
  load_local_index();
  // Waits for the load and rethrows here whatever it threw.
  catalogue.get();
  _safe("_recover_interrupted_swaps", [this] { _portable.recover_interrupted_swaps(); });
}

// The catalogue's callbacks reach into this object, so its thread is joined while all members
// still exist.
UpdateManager::~UpdateManager() {
  stop();
  _catalogue.join();
}

// Returns a copy taken under the lock, because `update_server_url` may replace the text from
// another thread.
std::string UpdateManager::server_url() const {
  std::lock_guard lock(_lock);
  return _server_url;
}

// `clear_cache` calls this while it holds the engine lock, so that lock has to be one the same
// thread can take again.
std::filesystem::path UpdateManager::install_path() const {
  std::lock_guard lock(_lock);
  return _install_path;
}

// Runs at start, after a folder move and after the cache is cleared. Folders that exist are left
// as they are; one that cannot be made throws, and the callers deal with that.
void UpdateManager::prepare_install_folder() {
  for (const auto& dir : {install_path(), cache_dir(), readmes_dir(), icons_dir(), downloads_dir()}) {
    std::filesystem::create_directories(dir);
  }
  // Another process may have written the index a moment ago; the folder move runs this under the
  // engine lock, which the index's creation allows.
  _index.create_if_missing();
}

void UpdateManager::load_local_index() { _index.load(); }

void UpdateManager::load_server_index_cache() { _catalogue.load_cache(); }

void UpdateManager::save_local_index(const AppMap& index) { _index.save(index); }

void UpdateManager::update_local_index(const std::function<void(AppMap&)>& edit) { _index.update(edit); }

bool UpdateManager::is_installed(const std::string& name) const { return local_apps()->count(name) != 0; }

// "0.0.0" stands both for a tool missing from the index and for an entry without a version key. A
// key that is there is passed on as `field_text` reads it, even when that is empty.
std::string UpdateManager::get_local_version(const std::string& name) const {
  auto apps = local_apps();
  auto it = apps->find(name);
  if (it == apps->end()) {
    return "0.0.0";
  }
  std::string version = field_text(it->second, "version");
  if (!it->second.is_object() || !it->second.contains("version")) {
    return "0.0.0";
  }
  return version;
}

std::string UpdateManager::installed_version(const std::string& name) const {
  return installed_version(*local_apps(), name);
}

// Both snapshots live until the call returns, so a swap of either map meanwhile does no harm.
bool UpdateManager::has_update(const std::string& name) const {
  return has_update(*local_apps(), *server_apps(), name);
}

// Compares for difference, not for order: with 1.3.0 installed and 1.2.0 in the catalogue the
// answer is true, so a publisher can take a version back. A tool missing from either map has no
// update.
bool UpdateManager::has_update(const AppMap& local, const AppMap& server, const std::string& name) {
  auto it = server.find(name);
  if (local.count(name) == 0 || it == server.end()) {
    return false;
  }
  // An entry that publishes no version names no folder to update from.
  std::string latest = field_text(it->second, "latest_version");
  return !latest.empty() && latest != installed_version(local, name);
}

std::optional<std::filesystem::path> UpdateManager::app_exe_path(const std::string& name) const {
  auto apps = local_apps();
  auto it = apps->find(name);
  // Static, so that `entry` can refer to it after this statement when the tool is not in the
  // index.
  static const Json unlisted = Json::object();
  const Json& entry = it == apps->end() ? unlisted : it->second;
  // An installer decides for itself where its program goes, so the path comes from the index
  // entry. A blank one gives null, meaning the place is not known.
  if (payload::is_installer(entry)) {
    std::string exe_path = field_text(entry, "exe_path");
    if (trim(exe_path).empty()) {
      return std::nullopt;
    }
    return payload::expand_path(exe_path);
  }
  // A portable tool lives in its own folder under the install folder. The path is only put
  // together here; the file need not exist.
  return install_path() / utf8_path(name) / utf8_path(field_text(entry, "exe_name"));
}

// For an installer tool this is the folder of its program. When that is not known, the answer
// falls back to the folder a portable tool of that name would have, which need not exist.
std::filesystem::path UpdateManager::app_dir(const std::string& name) const {
  auto apps = local_apps();
  auto it = apps->find(name);
  if (it != apps->end() && payload::is_installer(it->second)) {
    if (auto exe = app_exe_path(name)) {
      return exe->parent_path();
    }
  }
  return install_path() / utf8_path(name);
}

void UpdateManager::start_auto_check() { _catalogue.start(); }

// The flag is set first so that downloads and requests that watch it can give up early. The
// catalogue and the timers, which bring in new work, are stopped before the pool.
void UpdateManager::stop() {
  _stopping.store(true);
  _catalogue.stop();
  _timers.stop();
  _pool.stop();
}

// True only for an address passed in the options, until `update_server_url` drops it.
bool UpdateManager::server_url_overridden() const {
  std::lock_guard lock(_lock);
  return _override_url.has_value();
}

std::set<std::string> UpdateManager::known_updates() const {
  std::lock_guard lock(_lock);
  return _known_updates;
}

// The flag is atomic for readers without the lock, yet it is set under the lock: `install_app` and
// `uninstall_app` test it and start their task under the same lock, so the flag cannot change
// between the two.
void UpdateManager::set_relocating(bool value) {
  std::lock_guard lock(_lock);
  _relocating.store(value);
}

// Sends one status event per tool that started or stopped, and the whole map of running tools only
// when the windows changed.
void UpdateManager::check_running_processes() {
  // Held for the scan: another swap of the index must not free the map under it.
  const auto index = local_apps();
  auto changes = _running.scan(*index, [this](const std::string& name) { return app_exe_path(name); });
  for (const auto& [name, now] : changes.started_or_stopped) {
    emit(engine_events::ProcessStatusChanged{name, now});
  }
  if (changes.windows_changed) {
    emit(engine_events::RunningChanged{app_map_to_json(*changes.published)});
  }
}

// Delays are in seconds and each gets its own timer: {0.2} means one scan after 200 ms. Several
// delays catch a program that takes a while to show up or go away.
void UpdateManager::rescan_soon(const std::vector<double>& delays) {
  for (double delay : delays) {
    _timers.schedule(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(delay)),
        [this] { _safe("check_running_processes", [this] { check_running_processes(); }); });
  }
}

// A tool that is not running gives an empty array, not null.
Json UpdateManager::get_app_instances(const std::string& name) const {
  auto running = running_processes();
  auto it = running->find(name);
  return it == running->end() ? Json::array() : it->second;
}

Json UpdateManager::get_app_windows(const std::string& name) const {
  return RunningTools::app_windows(*running_processes(), name);
}

// Works on its own copy of the limits and adds the stop flag, so that a request can end early when
// the engine stops. The pointer leads into this object, so the limits must not be used after it is
// gone.
platform::HttpTimeouts UpdateManager::_limits(platform::HttpTimeouts timeouts) const {
  timeouts.cancel = &_stopping;
  return timeouts;
}

std::filesystem::path UpdateManager::download(const std::string& url, const std::filesystem::path& target,
                                              const ByteProgress& progress, platform::Sha256* digest,
                                              std::optional<std::uint64_t> declared_size) {
  return _downloads.download(url, target, progress, digest, declared_size);
}

void UpdateManager::_download_verified(const std::string& url, const std::filesystem::path& target,
                                       const std::string& expected, const ByteProgress& progress,
                                       const std::string& mismatch, std::optional<std::uint64_t> declared_size) {
  _downloads.download_verified(url, target, expected, progress, mismatch, declared_size);
}

// Keep the returned function for as long as the bar should move, since dropping it stops the bar
// as well. From 65 towards 88 the steps are a third of what is left: 65, 72, 77, 80, 82 and so on,
// with 87 as the highest report.
std::function<void()> UpdateManager::creeping_progress(ProgressReport report, int start, int end,
                                                       const std::string& stage, std::chrono::duration<double> period) {
  return _creeping_bars.start(std::move(report), start, end, stage, period);
}

std::string UpdateManager::launcher_installer_url(const Json& record) const {
  return SelfUpdate::installer_url(record, server_url());
}

std::filesystem::path UpdateManager::launcher_installer_file(const std::string& url) const {
  return _self_update.installer_file(url);
}

// The lock covers both the search and the start, so two requests at once share one task instead of
// starting two downloads.
UpdateManager::Task UpdateManager::install_launcher_update(const Json& record) {
  std::lock_guard lock(_lock);
  if (auto running = _tasks.find(LAUNCHER_TASK); running && !running->done()) {
    return *running;
  }
  // The task runs on after this call returns, so it needs its own copy of the record.
  Json copy = record;
  return _start_task(LAUNCHER_TASK, [this, copy] { return _launcher_update_task(copy); });
}

// Gives the path of the fetched installer, or null on failure. Exceptions are caught here because
// `_start_task` would turn them into a bare `false` and the user would hear nothing.
Json UpdateManager::_launcher_update_task(const Json& record) {
  auto report = progress_reporter(stages::launcher_update::LAUNCHER_NAME);
  try {
    std::string path = path_utf8(_self_update.fetch(record, server_url(), report));
    _log.info("Launcher installer ready: " + path);
    emit(engine_events::LauncherReadyToInstall{path});
    return path;
  } catch (const std::exception& e) {
    _log.error(std::string("Launcher update failed: ") + e.what());
    emit_error(std::string("Launcher update failed: ") + e.what());
  } catch (...) {
    _log.error("Launcher update failed: unknown error");
    emit_error("Launcher update failed: unknown error");
  }
  return nullptr;
}

// Takes the tool out of the index only. False means it was not there, and then no event is sent.
bool UpdateManager::forget_app(const std::string& name) {
  bool removed = false;
  update_local_index([&](AppMap& index) {
    removed = index.erase(name) != 0;
    // Without this a later install of the same tool would get no notice of its first update.
    _known_updates.erase(name);
  });
  if (!removed) {
    return false;
  }
  _log.info("Removed " + name + " from the library; its files were left alone");
  // The files stay, so the tool may still be found on the machine; the probe runs before the new
  // list goes out.
  _safe("probe_external", [this] { probe_external(); });
  emit_app_list();
  return true;
}

// Takes an installer tool that is already on the machine into the index without running its
// installer. A tool that is unlisted or portable is refused without a message, one that is not
// detected with a message.
bool UpdateManager::adopt_app(const std::string& name) {
  auto catalogue = server_apps();
  auto it = catalogue->find(name);
  // The entry is copied, and an unlisted tool gets an empty object, so the test below handles both
  // cases.
  Json entry = it == catalogue->end() ? Json::object() : it->second;
  if (!payload::is_installer(entry)) {
    return false;
  }
  Detection detection = detect_installed(name, entry, field_text(entry, "latest_version"));
  if (!detection.detected) {
    emit_error(name + " does not look installed on this machine.");
    return false;
  }
  _record_installed(name, entry, detection, true);
  _log.info("Adopted the existing install of " + name + " (version " + detection.version + ")");
  emit_app_list();
  return true;
}

// Gives the new task, or the one already running under this name. Null means the request was
// refused, and an error event has then told the user why. The lock is held from the first check to
// the start, so nothing can change between them.
std::optional<UpdateManager::Task> UpdateManager::install_app(const std::string& name) {
  Task task;
  {
    std::lock_guard lock(_lock);
    auto catalogue = server_apps();
    auto listed = catalogue->find(name);
    if (listed == catalogue->end()) {
      emit_error(name + " is not available on the server.");
      return std::nullopt;
    }
    // A second request gets the same task and sends no second start event.
    if (auto running = _tasks.find(name); running && !running->done()) {
      return running;
    }
    if (_relocating.load()) {
      emit_error("Wait until the install folder has been moved.");
      return std::nullopt;
    }
    // The new version would replace files that are in use. A running program that is not in the
    // index does not block a first install.
    if (is_installed(name) && is_running(name)) {
      emit_error("Close " + name + " before updating it.");
      return std::nullopt;
    }
    // Copied, so the task works from one state of the catalogue even if a fetch replaces it
    // meanwhile.
    Json entry = listed->second;
    // Free: this task holds it from now on. Held by another process: the task waits for that one.
    ToolTaskKit::ToolLockSlot tool_lock = _kit.try_tool_lock(name);
    task = _start_task(name, [this, name, entry, tool_lock] {
      bool ok = payload::is_installer(entry) ? _installers.install(name, entry, tool_lock)
                                             : _portable.install(name, entry, tool_lock);
      // Given back by hand, because the slot is shared and copies of this function may outlive the
      // work; the lock would stay taken until the last one went.
      tool_lock->reset();
      return Json(ok);
    });
  }
  // Sent after the lock is released and only for a task started here. The task may already have
  // reported progress by then.
  emit(engine_events::DownloadStarted{name});
  return task;
}

// Turns anything the body throws into the result `false`, so whoever waits on the task reads a
// value and need not catch.
UpdateManager::Task UpdateManager::_start_task(const std::string& key, std::function<Json()> body) {
  return _tasks.start(key, [body = std::move(body)]() -> Json {
    try {
      return body();
    } catch (...) {
      return false;
    }
  });
}

// Null means refused: without a message when the tool is not in the index, with one in the other
// cases. As in `install_app`, the checks and the start share one hold of the engine lock.
std::optional<UpdateManager::Task> UpdateManager::uninstall_app(const std::string& name) {
  std::lock_guard lock(_lock);
  auto local = local_apps();
  auto it = local->find(name);
  if (it == local->end()) {
    return std::nullopt;
  }
  if (auto running = _tasks.find(name); running && !running->done()) {
    emit_error(name + " is being installed.");
    return std::nullopt;
  }
  if (_relocating.load()) {
    emit_error("Wait until the install folder has been moved.");
    return std::nullopt;
  }
  if (is_running(name)) {
    emit_error("Close " + name + " before uninstalling it.");
    return std::nullopt;
  }
  ToolTaskKit::ToolLockSlot tool_lock = _kit.try_tool_lock(name);
  // An install may wait for another process to give up the tool; an uninstall is refused at once.
  if (!*tool_lock) {
    emit_error(name + " is being installed by another launcher window or command.");
    return std::nullopt;
  }
  // The task needs the entry even after the tool has left the index, so it gets a copy.
  Json entry = it->second;
  return _start_task(name, [this, name, entry, tool_lock] {
    bool ok = payload::is_installer(entry) ? _installers.uninstall(name, entry) : _portable.uninstall(name);
    tool_lock->reset();
    return Json(ok);
  });
}

// The values are given as functions because the folder and the address can change while the engine
// runs; each use reads the current one.
ToolTaskKit::Hooks UpdateManager::_tool_task_hooks() {
  ToolTaskKit::Hooks hooks;
  hooks.install_path = [this] { return install_path(); };
  hooks.downloads_dir = [this] { return downloads_dir(); };
  hooks.address = [this] { return server_url(); };
  // Takes the lock itself, since tasks call it from their own threads. Once the name is gone, the
  // next update of the tool is announced again.
  hooks.forget_update = [this](const std::string& name) {
    std::lock_guard lock(_lock);
    _known_updates.erase(name);
  };
  return hooks;
}

CatalogueRefresh::Hooks UpdateManager::_catalogue_hooks() {
  CatalogueRefresh::Hooks hooks;
  hooks.scan_running = [this] { check_running_processes(); };
  // An address passed in the options stays in force; otherwise a change in the settings is picked
  // up here.
  hooks.refresh_address = [this] {
    if (!_override_url) {
      _server_url = strip_trailing_slashes(_config.get_server_url());
    }
  };
  hooks.address = [this] { return server_url(); };
  // The body is kept next to the parsed manifest because a signature covers the bytes as received,
  // and writing the JSON out again need not give the same bytes. The manifest is handed on only
  // after `check` has returned.
  hooks.fetch_manifest = [this](const std::string& address) {
    std::string body;
    Json manifest = _get_manifest(address, &body);
    _catalogue_signature->check(_http, address, body, manifest, wall_clock_seconds(), _limits(MANIFEST_TIMEOUTS));
    return manifest;
  };
  hooks.catalogue_fetched = [this] {
    _check_new_updates();
    _safe("probe_external", [this] { probe_external(); });
    // Left out during a folder move, because prefetched files go into the cache that belongs to
    // the install folder.
    if (!_relocating.load()) {
      prefetch_assets();
    }
  };
  return hooks;
}

Relocation::Hooks UpdateManager::_relocation_hooks() {
  Relocation::Hooks hooks;
  hooks.install_path = [this] { return install_path(); };
  hooks.set_relocating = [this](bool value) { set_relocating(value); };
  // The path is switched first, because the two calls after it ask `install_path` where to work.
  // Returns the names of all tools in the index of the new folder.
  hooks.follow = [this](const std::filesystem::path& folder) {
    _install_path = folder;
    prepare_install_folder();
    load_local_index();
    // Updates of the tools now in force count as announced: no notification follows for them.
    _known_updates.clear();
    Json apps = Json::array();
    // Held for the loop: another swap of the index must not free the map under it.
    const auto index_held = local_apps();
    for (const auto& [name, entry] : *index_held) {
      apps.push_back(name);
      if (has_update(name)) {
        _known_updates.insert(name);
      }
    }
    return apps;
  };
  hooks.followed = [this] {
    // The tools now have other program paths, so the list goes out first and a scan follows
    // shortly to match running processes against the new paths.
    emit_app_list();
    rescan_soon({0.2});
  };
  return hooks;
}

void UpdateManager::_check_new_updates() {
  std::vector<std::string> fresh;
  {
    std::lock_guard lock(_lock);
    // Held for the loop: another swap of the index must not free the map under it.
    const auto index_held = local_apps();
    for (const auto& [name, entry] : *index_held) {
      if (has_update(name) && _known_updates.insert(name).second) {
        fresh.push_back(name);
      }
    }
  }
  // The names are gathered under the lock and the event is sent after it is released, so listeners
  // do not run while it is held.
  if (!fresh.empty()) {
    // local_apps is ordered by name, so the list is already in character-code order.
    emit(engine_events::UpdatesFound{fresh});
  }
}

UpdateManager::Task UpdateManager::update_server_url(const std::string& text) {
  std::string address = normalize_server_url(text);
  // Stored before anything in memory changes: if this throws, the old address and the override
  // stay in force.
  _config.set_server_url(address);
  {
    std::lock_guard lock(_lock);
    // With the override gone, later refreshes read the address from the settings again.
    _override_url.reset();
    _catalogue.forget_launcher_notice();
    _server_url = address;
  }
  return fetch_server_index();
}

// Tries an address without adopting it; the address in use stays as it is.
Json UpdateManager::probe_server(const std::string& text) const {
  // The namespace is spelled out because the member of the same name hides the free function.
  return plivek::probe_server(_http, text, _limits(MANIFEST_TIMEOUTS));
}

Json UpdateManager::_get_manifest(const std::string& address, std::string* body) const {
  return get_manifest(_http, address, _limits(MANIFEST_TIMEOUTS), body);
}

Json UpdateManager::catalogue_signature_state() const {
  return _catalogue_signature->state(server_url(), wall_clock_seconds());
}

std::string UpdateManager::resolve_base(const std::string& address) const {
  return plivek::resolve_base(_http, address, _limits(MANIFEST_TIMEOUTS));
}

// The values are read one after another without one lock over them all, so a fetch that ends
// meanwhile may show in some of them and not in others. Times and errors that do not exist are
// null.
Json UpdateManager::repository_settings() const {
  Json intervals = Json::array();
  for (int seconds : CHECK_INTERVALS) {
    intervals.push_back(seconds);
  }
  auto error = last_check_error();
  return Json{{"server_url", server_url()},
              {"default_url", default_server_url(_config)},
              {"overridden", server_url_overridden()},
              {"interval", check_interval()},
              {"intervals", intervals},
              {"online", is_online()},
              {"now", wall_clock_seconds()},
              {"last_checked", optional_json(last_checked())},
              {"last_error", error ? Json(*error) : Json()},
              {"next_check_at", optional_json(next_check_at())},
              {"signature", catalogue_signature_state()}};
}

// The installed version comes first, then the catalogue's. Unlike `get_local_version` it gives
// null when nothing is known, not "0.0.0", and an empty version counts as unknown.
std::optional<std::string> UpdateManager::report_tool_version(const std::string& name) const {
  auto local = local_apps();
  if (auto it = local->find(name); it != local->end()) {
    std::string version = field_text(it->second, "version");
    if (!version.empty()) {
      return version;
    }
  }
  auto catalogue = server_apps();
  if (auto it = catalogue->find(name); it != catalogue->end()) {
    std::string latest = field_text(it->second, "latest_version");
    if (!latest.empty()) {
      return latest;
    }
  }
  return std::nullopt;
}

// Refuses while a task runs in this process or in another one. True means the cache was emptied
// and its folders are back.
bool UpdateManager::clear_cache() {
  // A `unique_lock`, so that it can be released before an error event is sent.
  std::unique_lock lock(_lock);
  // Held until the cache is set up again, so no task can start writing into it meanwhile.
  if (!_tasks.busy_keys().empty()) {
    lock.unlock();
    emit_error("Wait for downloads to finish before clearing the cache.");
    return false;
  }
  // Tasks of other launcher processes download into the cache too: their tool locks say so.
  std::vector<platform::FileLock> others_idle;
  // With an error code, a locks folder that does not exist simply ends the loop instead of
  // throwing.
  std::error_code listing;
  for (std::filesystem::directory_iterator it(install_path() / TASK_LOCKS_FOLDER, listing), end; !listing && it != end;
       it.increment(listing)) {
    std::optional<platform::FileLock> idle;
    try {
      idle = platform::FileLock::try_lock(it->path());
    } catch (const std::exception&) {
      continue;  // not a lock file of ours
    }
    // Null means that the lock is held, so a task is at work on that tool.
    if (!idle) {
      lock.unlock();
      emit_error("Wait for downloads to finish before clearing the cache.");
      return false;
    }
    // Kept until the function returns, not just tested: another process then cannot start work on
    // these tools while the cache is being deleted.
    others_idle.push_back(std::move(*idle));
  }
  try {
    if (std::filesystem::exists(cache_dir())) {
      // Deletes what is in the cache folder but not the folder itself.
      for (const auto& item : std::filesystem::directory_iterator(cache_dir())) {
        std::filesystem::remove_all(item.path());
      }
    }
    // Puts back the folders that the engine expects, as the deletion may have taken some of them.
    prepare_install_folder();
    return true;
  } catch (const std::exception& e) {
    // A file that cannot be deleted ends the work here; what was deleted before it stays deleted.
    _log.error(std::string("Clear cache failed: ") + e.what());
    return false;
  }
}

}  // namespace plivek
