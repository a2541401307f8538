// The one place where the engine meets the real system: the settings after their one-time
// repairs, the machine's registry, the Uninstall-key reader over PLIVEK_UNINSTALL_KEYS and the
// engine itself. The command-line launcher and the window's Backend both build their engine here,
// so a tool installed through one is seen the same way by the other.
//
// Threads: build and destroy on one thread; the accessors from any.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "launcher/config_manager.h"
#include "launcher/uninstall_registry.h"
#include "launcher/update_manager.h"
#include "platform/registry.h"

namespace plivek {

// The process's settings, repaired on the first call (later calls give the same object).
ConfigManager& repaired_settings();

// PLIVEK_INSTALL_PATH and PLIVEK_SERVER_URL, each only when set and not empty.
struct EnginePlaces {
  std::optional<std::filesystem::path> install_path;
  std::optional<std::string> server_url;
};
EnginePlaces engine_places_from_environment();

class OsServices {
 public:
  // Whatever `options` leaves empty is filled with the real thing: the repaired settings (a given
  // settings object is repaired here instead), the application log, and an Uninstall-key reader
  // over the system registry with the keys of PLIVEK_UNINSTALL_KEYS. The install folder and server
  // are taken as given; see engine_places_from_environment.
  explicit OsServices(UpdateManagerOptions options = {});
  // Stops the engine and waits for its threads.
  ~OsServices();
  OsServices(const OsServices&) = delete;
  OsServices& operator=(const OsServices&) = delete;

  ConfigManager& config() { return *_config; }
  const UninstallRegistry& uninstall_registry() const { return *_uninstall; }
  UpdateManager& engine() { return *_engine; }

 private:
  ConfigManager* _config;
  std::unique_ptr<platform::Registry> _system_registry;
  std::unique_ptr<UninstallRegistry> _own_uninstall;
  const UninstallRegistry* _uninstall;
  std::unique_ptr<UpdateManager> _engine;
};

}  // namespace plivek
