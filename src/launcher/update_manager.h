// The engine: the server's catalogue, the tools the launcher installed, which of them run, and the
// long tasks under way. It works on its own threads and reports everything through named events;
// it never calls into the user interface.
//
// Threads: the schedule thread "update-scheduler", the 4 pool workers "update_<n>", short-lived timer
// threads, and callers' threads (page bridges) up to the point where a task is queued.
// Locks: the library lock (launcher/library_lock.h, shared with other processes on the same install
// folder) is taken before the engine lock, never while holding it. `_lock` (the engine lock, re-entrant) guards the
// task map, every swap of the local index, known_updates, the server address, the fetch task and the relocating flag.
// The catalogue, local index and running-processes maps are immutable once published and swapped whole, so readers take
// no lock. The event registry has its own lock (handlers run outside it).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/pending.h"
#include "base/thread_pool.h"
#include "base/timers.h"
#include "launcher/engine/app_map.h"
#include "launcher/engine/assets.h"
#include "launcher/engine/catalogue_refresh.h"
#include "launcher/engine/downloads.h"
#include "launcher/engine/engine_events.h"
#include "launcher/engine/event_registry.h"
#include "launcher/engine/installed_programs.h"
#include "launcher/engine/installer_tools.h"
#include "launcher/engine/launching.h"
#include "launcher/engine/local_index.h"
#include "launcher/engine/portable_tools.h"
#include "launcher/engine/relocation.h"
#include "launcher/engine/running_tools.h"
#include "launcher/engine/safe_call.h"
#include "launcher/engine/self_update.h"
#include "launcher/engine/task_map.h"
#include "launcher/engine/tool_task_kit.h"
#include "launcher/library_lock.h"
#include "launcher/logger.h"
#include "launcher/process_monitor.h"
#include "launcher/repository.h"
#include "launcher/task_progress.h"
#include "launcher/uninstall_registry.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/runner.h"
#include "platform/tool_process.h"

namespace plivek {

class CatalogueSignature;
class ConfigManager;

// One reading of every map the engine publishes. Work that asks about many tools at once (the cards
// of an "apps" event) reads the maps once: each read takes a lock that all threads share, and
// threads building cards side by side would contend on it for every question.
struct AppMaps {
  AppMapPtr server;
  AppMapPtr local;
  AppMapPtr running;
  AppMapPtr external;
};

struct UpdateManagerOptions {
  std::optional<std::filesystem::path> install_path;  // default: the settings' install_path
  std::optional<std::string> server_url;              // overrides the settings' address
  std::optional<std::string> app_version;             // default: this build's, build::app_version()
  ConfigManager* config = nullptr;                    // default: config_manager()
  Log* logger = nullptr;                              // default: app_logger()
  std::chrono::duration<double> fetch_delay{0.8};
  std::chrono::duration<double> scan_interval{2.0};
  std::optional<std::filesystem::path> launcher_download_dir;  // default: TEMP, else C:\Temp
  platform::HttpClient* http = nullptr;                        // default: the OS's client
  ProcessMonitor* process_monitor = nullptr;                   // default: one over the OS's services
  const UninstallRegistry* registry = nullptr;                 // default: the standard Uninstall keys
  // The PNG of a program's embedded icon at `size` pixels, nothing when it has none.
  std::function<std::optional<std::string>(const std::filesystem::path& exe, int size)> exe_icon_png;
  platform::HttpTimeouts download_timeouts = PAYLOAD_TIMEOUTS;  // of download
  platform::ProcessRunner* runner = nullptr;                    // default: the OS's runner
  platform::ToolProcesses* tool_processes = nullptr;            // default: the OS's tool starter
  // How long after a timed-out install the external probe looks for the program once more.
  std::chrono::duration<double> timed_out_probe_delay{30.0};
};

class UpdateManager {
 public:
  static constexpr const char* LAUNCHER_TASK = "__launcher__";
  static constexpr const char* RELOCATE_TASK = Relocation::TASK;
  using Task = Pending<Json>;

  explicit UpdateManager(UpdateManagerOptions options = {});
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Events (launcher/engine/engine_events.h). A handler stays until its subscription goes.
  // Typed: `on<engine_events::DownloadProgress>([](const engine_events::DownloadProgress& e) {...})`.
  template <class Event, class Handler>
  Subscription on(Handler handler) {
    return _events.on(std::string(Event::NAME), make_handler([handler = std::move(handler)](const Json& args) {
                        handler(Event::from_args(args));
                      }));
  }
  // In the wire form, for whoever forwards events whole (the recorders of tests).
  Subscription on(const std::string& event, EventHandler handler) { return _events.on(event, std::move(handler)); }
  void off(const std::string& event, const EventHandler& handler) { _events.off(event, handler); }
  template <class Event>
  void emit(const Event& event) const {
    _events.emit(std::string(Event::NAME), event.to_args());
  }
  // In the wire form, as a page would receive it.
  void emit(const std::string& event, const Json& args) const { _events.emit(event, args); }
  void emit_error(const std::string& message) const { emit(engine_events::ErrorOccurred{message}); }
  template <class Event>
  bool has_handlers() const {
    return _events.has_handlers(std::string(Event::NAME));
  }
  // `app_list_updated` with the whole catalogue, built only when something listens.
  void emit_app_list() const { _catalogue.emit_app_list(); }

  // State.
  std::string server_url() const;
  const std::string& app_version() const { return _app_version; }
  AppMapPtr server_apps() const { return _catalogue.apps(); }
  AppMapPtr local_apps() const { return _index.apps(); }
  AppMapPtr running_processes() const { return _running.map(); }
  AppMaps app_maps() const { return {server_apps(), local_apps(), running_processes(), external_apps()}; }
  int check_interval() const { return _catalogue.check_interval(); }
  bool is_online() const { return _catalogue.online(); }
  // Wall-clock seconds since 1970, or nothing before the first fetch.
  std::optional<double> last_checked() const { return _catalogue.last_checked(); }
  std::optional<std::string> last_check_error() const { return _catalogue.last_check_error(); }
  std::optional<double> next_check_at() const { return _catalogue.next_check_at(); }
  bool server_url_overridden() const;
  std::set<std::string> known_updates() const;
  bool relocating() const { return _relocating.load(); }
  void set_relocating(bool value);

  // Catalogue refresh (engine/catalogue_refresh.h).
  // Starts a fetch unless one is in flight and gives its result (true: the manifest was fetched). Never blocks.
  Task fetch_server_index() { return _catalogue.fetch(); }
  // Checks, stores and switches to a new address, then fetches; throws ServerUrlError for a bad address.
  Task update_server_url(const std::string& text);
  // Applies a new interval at once (the caller stores the setting).
  void update_check_interval(int seconds) { _catalogue.set_check_interval(seconds); }
  // Tests an address without changing anything: {ok, apps, ms, launcher} or {ok: false, error}.
  Json probe_server(const std::string& text) const;
  // Whether the catalogue held is signed, not signed, or the last one was refused and why
  // (CatalogueSignature::state); the repository record carries it as `signature`.
  Json catalogue_signature_state() const;
  std::string resolve_base(const std::string& address) const;

  // Running tools (engine/running_tools.cpp).
  // One scan of the running tools: publishes the map and emits what changed.
  void check_running_processes();
  void rescan_soon(const std::vector<double>& delays = {0.5, 1.5});
  bool is_running(const std::string& name) const { return _running.is_running(name); }
  Json get_app_instances(const std::string& name) const;
  Json get_app_windows(const std::string& name) const;
  static Json app_windows(const AppMap& running, const std::string& name) {
    return RunningTools::app_windows(running, name);
  }
  ProcessMonitor& process_monitor() const { return _monitor; }

  // Installed programs (engine/installed_programs.cpp).
  AppMapPtr external_apps() const { return _programs.external(); }
  Detection detect_installed(const std::string&, const Json& entry,
                             const std::optional<std::string>& wanted_version = std::nullopt) const {
    return _programs.detect(entry, wanted_version);
  }
  bool looks_installed(const std::string& name, const Json& local_entry) const {
    return _installers.looks_installed(name, local_entry);
  }
  std::optional<std::filesystem::path> rediscover_program(const std::string& name, const Json& local_entry) {
    return _installers.rediscover(name, local_entry);
  }
  bool forget_app(const std::string& name);
  bool adopt_app(const std::string& name);
  AppMapPtr probe_external() { return _installers.probe_external(); }
  // Downloads (engine/downloads.h has the rules).
  std::filesystem::path download(const std::string& url, const std::filesystem::path& target,
                                 const ByteProgress& progress = {}, platform::Sha256* digest = nullptr,
                                 std::optional<std::uint64_t> declared_size = std::nullopt);
  static bool verify_sha256(const std::filesystem::path& path, const std::string& expected) {
    return Downloads::verify_sha256(path, expected);
  }
  // One per task: emits `download_progress` (name, whole percent within 0..100, stage) when the
  // whole percent changes.
  ProgressReport progress_reporter(const std::string& name) { return _kit.progress_reporter(name); }
  // Starts a creeping bar on an "install-progress" thread owned by the engine; gives its halt function.
  std::function<void()> creeping_progress(ProgressReport report, int start, int end, const std::string& stage,
                                          std::chrono::duration<double> period = std::chrono::seconds(2));
  // READMEs, icons and the icon upload (engine/assets.h has the rules).
  std::optional<std::filesystem::path> readme_file(const std::string& name) const { return _assets.readme_file(name); }
  std::optional<std::filesystem::path> icon_file(const std::string& name) const { return _assets.icon_file(name); }
  std::optional<std::string> get_readme(const std::string& name, bool fetch = true) {
    return _assets.readme(name, fetch);
  }
  Task prefetch_assets() { return _assets.prefetch(); }
  bool fetch_asset(const std::string& name, const std::string& file_name, const std::filesystem::path& target) {
    return _assets.fetch_asset(name, file_name, target);
  }
  Json icon_target(const std::string& name) const { return _assets.icon_target(name); }
  // The record's ok alone, as cheaply as it can be had.
  bool can_upload_icon(const std::string& name) const { return _assets.can_upload_icon(name, *server_apps()); }
  // The same, with the catalogue already read.
  bool can_upload_icon(const std::string& name, const AppMap& catalogue) const {
    return _assets.can_upload_icon(name, catalogue);
  }
  Json upload_icon(const std::string& name) { return _assets.upload_icon(name); }
  std::uint64_t get_cache_size() const { return _assets.cache_size(); }
  // Empties .cache; refused (false, `error_occurred`) while a task runs.
  bool clear_cache();
  size_t creeping_bars_running() const { return _creeping_bars.running(); }
  // Tool installs and uninstalls: the facade checks the request and gives the task to the portable
  // tools (engine/portable_tools.h) or the installer tools (engine/installer_tools.h) by the entry's kind.
  // Null when refused (the reason went out as error_occurred); the running task for a busy tool.
  std::optional<Task> install_app(const std::string& name);
  std::optional<Task> uninstall_app(const std::string& name);

  // Launching and stopping tools (engine/launching.h).
  // Starts the installed tool with its saved arguments, then `extras` (dropped paths) each quoted on
  // its own; true when it was started. Runs on the calling thread.
  bool launch_app(const std::string& name, const std::vector<std::string>& extras = {}) {
    return _launching.launch(name, extras);
  }
  // Ends the process and its descendants, waiting for that; reports nothing to the user.
  void terminate_instance(const std::string& app_name, std::int64_t pid) {
    _launching.terminate_instance(app_name, pid);
  }
  void terminate_app(const std::string& name) { _launching.terminate(name); }
  void stop_app(const std::string& name) { terminate_app(name); }
  platform::ProcessRunner& runner() const { return _installers.runner(); }
  platform::ToolProcesses& tool_processes() const { return _launching.tool_processes(); }
  // Launcher self-update (engine/self_update.cpp).
  // Queues the download and check of the installer the launcher record names, or gives the task
  // already under way. The result is the installer's path, null on failure; it is never started here.
  Task install_launcher_update(const Json& record);
  // The record's `url`, a full http(s) address or a path on the current server; throws when empty.
  std::string launcher_installer_url(const Json& record) const;
  // <launcher download folder>/<last part of the address>; throws unless that part is a bare file name.
  std::filesystem::path launcher_installer_file(const std::string& url) const;
  // Install folder relocation (engine/relocation.h).
  // The plan of relocate::plan completed with `external_apps` and the busy and running blockers.
  Json relocation_plan(const std::string& new_folder) const { return _relocation.plan(new_folder); }
  // Starts a "move" or "switch" to the folder; a refusal is a result that already holds the
  // relocate::Refused failure, and nothing has changed then. Resolves to the relocation report.
  Task relocate(const std::string& new_folder, const std::string& mode) { return _relocation.start(new_folder, mode); }
  // Whether this engine can run vendor installers: on Windows, or anywhere with a replacement runner.
  bool runs_installers() const { return _installers.runs_installers(); }
  // Records that read across the parts (update_manager.cpp).
  // The settings page's repository record: server_url, default_url, overridden, interval, intervals,
  // online, now, last_checked, last_error, next_check_at, signature.
  Json repository_settings() const;
  // The version an issue report about the tool names: installed, else the catalogue's latest.
  std::optional<std::string> report_tool_version(const std::string& name) const;
  const UninstallRegistry& uninstall_registry() const { return _registry; }
  platform::HttpClient& http() const { return _http; }

  // Paths under the install folder.
  std::filesystem::path install_path() const;
  std::filesystem::path index_file() const { return install_path() / "local_installed.json"; }
  std::filesystem::path cache_dir() const { return install_path() / ".cache"; }
  std::filesystem::path readmes_dir() const { return cache_dir() / "readmes"; }
  std::filesystem::path icons_dir() const { return cache_dir() / "icons"; }
  std::filesystem::path downloads_dir() const { return cache_dir() / "downloads"; }
  std::filesystem::path server_index_file() const { return cache_dir() / "server_index.json"; }
  const std::filesystem::path& launcher_download_dir() const { return _self_update.download_dir(); }

  // Queries: no locking, no side effects.
  bool is_installed(const std::string& name) const;
  std::string get_local_version(const std::string& name) const;
  std::string installed_version(const std::string& name) const;
  static std::string installed_version(const AppMap& local, const std::string& name) {
    return LocalIndex::installed_version(local, name);
  }
  bool has_update(const std::string& name) const;
  static bool has_update(const AppMap& local, const AppMap& server, const std::string& name);
  std::optional<std::filesystem::path> app_exe_path(const std::string& name) const;
  std::filesystem::path app_dir(const std::string& name) const;
  bool is_busy(const std::string& key) const { return _tasks.busy(key); }
  // Stands `task` in the task map under `key` as if a request had queued it, so that requests
  // and checks see the key busy until it finishes.
  void track_task(const std::string& key, Task task) { _tasks.store(key, std::move(task)); }

  // Local set-up and loading; also run again after a cache clear or a folder move.
  void prepare_install_folder();
  void load_local_index();
  void load_server_index_cache();
  // Writes the whole index atomically (indent 4) and then publishes it. Takes the library lock and
  // the engine lock; the caller must not hold the engine lock without the library lock.
  void save_local_index(const AppMap& index);
  // The one way the index changes: under the library lock, the file as it is now (another process
  // may have changed it since this one read it), edited, saved and published. The edit runs under
  // the engine lock as well.
  void update_local_index(const std::function<void(AppMap&)>& edit);
  // Held by every step that changes the library; see launcher/library_lock.h.
  LibraryLock::Hold hold_library() { return _library.hold(); }
  // Where a tool's payload of one version is downloaded: its own folder, so that tools (or
  // versions) that declare the same file name never share a download.
  std::filesystem::path payload_file(const std::string& name, const std::string& version,
                                     const std::string& file) const {
    return _kit.payload_file(name, version, file);
  }

  void start_auto_check();
  // Stops the schedule loop and the pool: queued tasks are cancelled, running ones finish.
  void stop();
  bool scheduler_running() const { return _catalogue.running(); }

  std::recursive_mutex& lock() const { return _lock; }
  Log& log() const { return _log; }
  ConfigManager& config() const { return _config; }

 private:
  // `body`, when given, receives the manifest's exact bytes.
  Json _get_manifest(const std::string& address, std::string* body = nullptr) const;
  void _record_installed(const std::string& name, const Json& entry, const Detection& detection, bool adopted = false) {
    _installers.record_installed(name, entry, detection, adopted);
  }
  void _download_verified(const std::string& url, const std::filesystem::path& target, const std::string& expected,
                          const ByteProgress& progress, const std::string& mismatch,
                          std::optional<std::uint64_t> declared_size = std::nullopt);
  // The engine's request limits, made to end when the engine stops.
  platform::HttpTimeouts _limits(platform::HttpTimeouts timeouts) const;
  // Runs `fn`; on failure logs "{operation} failed: {e}" as an error and gives nothing.
  template <class F>
  requires(!std::is_void_v<std::invoke_result_t<F>>) auto _safe(const std::string& operation, F fn)
      -> std::optional<decltype(fn())> {
    return safe_call(_log, operation, std::move(fn));
  }
  // The same for operations without a result; gives whether it succeeded.
  bool _safe(const std::string& operation, const std::function<void()>& fn) { return safe_call(_log, operation, fn); }
  CatalogueRefresh::Hooks _catalogue_hooks();
  Relocation::Hooks _relocation_hooks();
  void _check_new_updates();
  ToolTaskKit::Hooks _tool_task_hooks();
  // Queues a tool's or the launcher's task under `key`; the caller holds the engine lock. A failure
  // of the body ends the task with false.
  Task _start_task(const std::string& key, std::function<Json()> body);

  ConfigManager& _config;
  Log& _log;
  std::unique_ptr<platform::HttpClient> _own_http;
  platform::HttpClient& _http;
  std::unique_ptr<platform::ProcessTable> _own_process_table;
  std::unique_ptr<platform::Desktop> _own_desktop;
  std::unique_ptr<ProcessMonitor> _own_monitor;
  ProcessMonitor& _monitor;
  std::unique_ptr<platform::Registry> _own_system_registry;
  std::unique_ptr<UninstallRegistry> _own_registry;
  const UninstallRegistry& _registry;
  EventRegistry _events;
  std::string _app_version;
  std::optional<std::string> _override_url;
  std::string _server_url;
  std::filesystem::path _install_path;

  std::set<std::string> _known_updates;
  std::atomic<bool> _relocating{false};

  mutable std::recursive_mutex _lock;
  TaskMap _tasks;
  // Set by stop(): requests under way end and lock waits give up, so that every process ends promptly.
  std::atomic<bool> _stopping{false};
  LibraryLock _library;
  LocalIndex _index;
  RunningTools _running;
  Downloads _downloads;
  SelfUpdate _self_update;
  InstalledPrograms _programs;

  CatalogueRefresh _catalogue;
  Assets _assets;
  Relocation _relocation;

  // Tool installs and uninstalls, by kind, over what they share; starting and stopping tools.
  CreepingBars _creeping_bars;
  ToolTaskKit _kit;
  PortableTools _portable;
  InstallerTools _installers;
  Launching _launching;

  // Launcher self-update.
  Json _launcher_update_task(const Json& record);
  // Signed catalogues: trusted keys and the last catalogue accepted per server.
  std::unique_ptr<CatalogueSignature> _catalogue_signature;

  OneShotTimers _timers;
  ThreadPool _pool;  // last member: its workers stop and join before the state they use goes away
};

}  // namespace plivek
