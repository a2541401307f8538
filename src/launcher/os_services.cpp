/*
 * Assembles the engine from the caller's options, filling the gaps with process-wide or self-made
 * objects. Settings are repaired before the engine is built, and teardown runs the other way: the
 * engine goes first, then what it points to.
 */
#include "launcher/os_services.h"

#include "base/text.h"
#include "launcher/logger.h"
#include "launcher/settings_migration.h"
#include "platform/environment.h"

namespace plivek {

namespace {

std::optional<std::string> non_empty_env(const char* name) {
  auto value = platform::get_env(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

ConfigManager& repaired_settings() {
  // The static's initialiser runs the repair once, and threads that call meanwhile wait for it; if
  // it throws, the next call tries again.
  static ConfigManager& config = []() -> ConfigManager& {
    ConfigManager& instance = config_manager();
    migrate(instance, app_logger());
    return instance;
  }();
  return config;
}

EnginePlaces engine_places_from_environment() {
  EnginePlaces places;
  if (auto install = non_empty_env("PLIVEK_INSTALL_PATH")) {
    places.install_path = utf8_path(*install);
  }
  places.server_url = non_empty_env("PLIVEK_SERVER_URL");
  return places;
}

OsServices::OsServices(UpdateManagerOptions options) {
  // The warning callback below captures this reference, so a given logger must outlive this
  // object.
  Log& log = options.logger ? *options.logger : app_logger();
  if (options.config) {
    migrate(*options.config, log);
    _config = options.config;
  } else {
    _config = &repaired_settings();
  }
  // Written back, as the registry is below, so that the engine and the accessors share the same
  // objects.
  options.config = _config;
  if (options.registry) {
    _uninstall = options.registry;
  } else {
    _system_registry = platform::make_system_registry();
    _own_uninstall = std::make_unique<UninstallRegistry>(*_system_registry, uninstall_keys_from_environment(),
                                                         [&log](const std::string& line) { log.warning(line); });
    _uninstall = _own_uninstall.get();
    options.registry = _uninstall;
  }
  _engine = std::make_unique<UpdateManager>(std::move(options));
}

OsServices::~OsServices() {
  _engine->stop();
  _engine.reset();
}

}  // namespace plivek
