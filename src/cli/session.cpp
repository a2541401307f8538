#include "cli/session.h"

#include <chrono>

#include "base/text.h"
#include "launcher/logger.h"
#include "launcher/notices.h"
#include "launcher/payload.h"
#include "launcher/repository.h"

namespace plivek::cli {

namespace {

constexpr auto FETCH_LIMIT = std::chrono::seconds(30);

}  // namespace

RunPlaces run_places(const Invocation& invocation) {
  EnginePlaces from_environment = engine_places_from_environment();
  RunPlaces places;
  if (invocation.install_path) {
    if (trim(*invocation.install_path).empty()) {
      throw UsageError("--install-path needs a folder", invocation.command);
    }
    // A folder typed at a prompt is meant from the folder the prompt is in.
    places.install_path = std::filesystem::absolute(utf8_path(*invocation.install_path));
  } else {
    places.install_path = from_environment.install_path;
  }
  if (invocation.server) {
    try {
      places.server_url = normalize_server_url(*invocation.server);
    } catch (const ServerUrlError& e) {
      throw UsageError(std::string("--server: ") + e.what(), invocation.command);
    }
  } else {
    places.server_url = from_environment.server_url;
  }
  return places;
}

ConfigManager& settings() { return repaired_settings(); }

Session::Session(const Invocation& invocation, Console& console)
    : _console(console),
      _config(settings()),
      // Read only: favourites and theme are the window's to change.
      _prefs(_config, std::nullopt, false) {
  RunPlaces places = run_places(invocation);
  UpdateManagerOptions options;
  options.install_path = places.install_path;
  options.server_url = places.server_url;
  options.config = &_config;
  // The window waits before its first fetch so start-up stays light; a command wants the answer now.
  options.fetch_delay = std::chrono::duration<double>(0);
  _services = std::make_unique<OsServices>(std::move(options));
  _engine = &_services->engine();
  // The command goes on with the default address; the user is told why.
  if (auto problem = _config.server_url_problem()) {
    _console.tell(*problem);
  }
  _store = std::make_unique<AppStore>(*_engine, _prefs, engine_calls(*_engine));
  wire_events();
}

Session::~Session() {
  _engine->stop();
  // The store reads the engine, and the engine's handlers write to this object: the store goes
  // first, then the engine, whose destruction waits for its threads.
  _store.reset();
  _services.reset();
  _console.end_progress();
}

void Session::wire_events() {
  namespace ev = engine_events;
  auto& engine = *_engine;
  _subscriptions.push_back(engine.on<ev::ErrorOccurred>([this](const ev::ErrorOccurred& e) {
    {
      std::lock_guard guard(_errors_lock);
      _errors.push_back(e.message);
    }
    _console.tell(e.message);
  }));
  _subscriptions.push_back(engine.on<ev::DownloadProgress>(
      [this](const ev::DownloadProgress& e) { _console.show_progress(e.name, e.percent, e.stage); }));
  _subscriptions.push_back(engine.on<ev::DownloadBytes>(
      [this](const ev::DownloadBytes& e) { _console.show_bytes(e.name, e.done, e.total); }));
  _subscriptions.push_back(engine.on<ev::DownloadFinished>([this](const ev::DownloadFinished& e) {
    _console.end_progress();
    std::string version = _engine->get_local_version(e.name);
    auto local = _engine->local_apps();
    auto entry = local->find(e.name);
    // An installer tool is recorded even when its program was not found; saying it is ready would
    // leave the user to find out at the first launch.
    if (entry != local->end() && payload::is_installer(entry->second) && entry->second.contains("exe_found") &&
        !field_truth(entry->second, "exe_found")) {
      _console.tell(notices::installed_not_found(e.name, version, field_text(entry->second, "install_exe")));
      return;
    }
    _console.tell(notices::ready(e.name, version));
  }));
  _subscriptions.push_back(engine.on<ev::LauncherUpdateFound>([this](const ev::LauncherUpdateFound& e) {
    std::lock_guard guard(_errors_lock);
    _launcher_update = e.record;
  }));
  _subscriptions.push_back(
      engine.on<ev::Uninstalled>([this](const ev::Uninstalled& e) { _console.tell(notices::uninstalled(e.name)); }));
  _subscriptions.push_back(engine.on<ev::UserFilesPreserved>(
      [this](const ev::UserFilesPreserved& e) { _console.tell(notices::files_kept(e.name, e.result)); }));
  _subscriptions.push_back(engine.on<ev::RebootRequired>(
      [this](const ev::RebootRequired& e) { _console.tell(notices::reboot_required(e.name)); }));
  _subscriptions.push_back(engine.on<ev::GuidedInstall>([this](const ev::GuidedInstall& e) {
    _console.tell("Finish installing " + e.name + " in the installer's window.");
  }));
  _subscriptions.push_back(engine.on<ev::RelocateProgress>([this](const ev::RelocateProgress& e) {
    int done = static_cast<int>(e.done);
    int total = static_cast<int>(e.total);
    _console.show_progress("Moving", total > 0 ? done * 100 / total : 100, e.item);
  }));
}

std::optional<Json> Session::launcher_update() {
  std::lock_guard guard(_errors_lock);
  return _launcher_update;
}

std::vector<std::string> Session::take_errors() {
  std::lock_guard guard(_errors_lock);
  std::vector<std::string> out;
  out.swap(_errors);
  return out;
}

bool Session::fetch_catalogue() { return fetch_catalogue({}); }

bool Session::scan_and_fetch() {
  return fetch_catalogue([this] { _engine->check_running_processes(); });
}

bool Session::fetch_catalogue(const std::function<void()>& meanwhile) {
  auto task = _engine->fetch_server_index();
  if (meanwhile) {
    meanwhile();
  }
  if (!task.wait_for(FETCH_LIMIT)) {
    _fetch_timed_out = true;
    return false;
  }
  _fetch_timed_out = false;
  try {
    return task.get().get<bool>();
  } catch (const std::exception&) {
    return false;
  }
}

std::string Session::fetch_error() const {
  if (_fetch_timed_out) {
    return "The server did not answer within 30 seconds";
  }
  return _engine->last_check_error().value_or("The catalogue could not be fetched");
}

}  // namespace plivek::cli
