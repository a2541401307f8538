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

std::string text_arg(const Json& args, size_t index) {
  return args.is_array() && args.size() > index ? json_text(args[index]) : std::string();
}

int int_arg(const Json& args, size_t index) {
  return args.is_array() && args.size() > index && args[index].is_number() ? args[index].get<int>() : 0;
}

std::uint64_t count_arg(const Json& args, size_t index) {
  return args.is_array() && args.size() > index && args[index].is_number_unsigned() ? args[index].get<std::uint64_t>()
                                                                                    : 0;
}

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
  auto on = [this](const char* event, EventFunction fn) { _engine->on(event, make_handler(std::move(fn))); };
  on("error_occurred", [this](const Json& args) {
    std::string message = text_arg(args, 0);
    {
      std::lock_guard guard(_errors_lock);
      _errors.push_back(message);
    }
    _console.tell(message);
  });
  on("download_progress",
     [this](const Json& args) { _console.show_progress(text_arg(args, 0), int_arg(args, 1), text_arg(args, 2)); });
  on("download_bytes",
     [this](const Json& args) { _console.show_bytes(text_arg(args, 0), count_arg(args, 1), count_arg(args, 2)); });
  on("download_finished", [this](const Json& args) {
    std::string name = text_arg(args, 0);
    _console.end_progress();
    std::string version = _engine->get_local_version(name);
    auto local = _engine->local_apps();
    auto entry = local->find(name);
    // An installer tool is recorded even when its program was not found; saying it is ready would
    // leave the user to find out at the first launch.
    if (entry != local->end() && payload::is_installer(entry->second) && entry->second.contains("exe_found") &&
        !field_truth(entry->second, "exe_found")) {
      _console.tell(notices::installed_not_found(name, version, field_text(entry->second, "install_exe")));
      return;
    }
    _console.tell(notices::ready(name, version));
  });
  on("launcher_update_found", [this](const Json& args) {
    std::lock_guard guard(_errors_lock);
    _launcher_update = args.is_array() && !args.empty() ? args[0] : Json();
  });
  on("uninstalled", [this](const Json& args) { _console.tell(notices::uninstalled(text_arg(args, 0))); });
  on("user_files_preserved", [this](const Json& args) {
    _console.tell(notices::files_kept(text_arg(args, 0), args.is_array() && args.size() > 1 ? args[1] : Json()));
  });
  on("reboot_required", [this](const Json& args) { _console.tell(notices::reboot_required(text_arg(args, 0))); });
  on("guided_install", [this](const Json& args) {
    _console.tell("Finish installing " + text_arg(args, 0) + " in the installer's window.");
  });
  on("relocate_progress", [this](const Json& args) {
    int done = int_arg(args, 0);
    int total = int_arg(args, 1);
    _console.show_progress("Moving", total > 0 ? done * 100 / total : 100, text_arg(args, 2));
  });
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
  return fetch_catalogue([this] { _engine->_check_running_processes(); });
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
