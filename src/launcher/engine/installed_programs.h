// Installer tools' programs, which vendors place where they like: detection through Windows'
// Uninstall entries and the declared paths, the index record of a found program, and the map of
// catalogue tools installed outside the launcher.
//
// Threads: any. The map is swapped whole, so readers take no lock; it changes under the engine lock.
#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"
#include "launcher/engine/app_map.h"
#include "launcher/uninstall_registry.h"

namespace plivek {

// What detection found of an installer tool's program.
struct Detection {
  std::optional<std::filesystem::path> exe;  // where the program is, or should be
  std::string version;                       // DisplayVersion, else the wanted version
  std::optional<std::string> location;       // InstallLocation, else the folder of exe
  std::optional<std::string> registry_key;   // the Uninstall subkey found
  std::optional<std::string> uninstall;
  std::optional<std::string> quiet_uninstall;
  bool detected = false;   // the program exists at exe, or an Uninstall entry was found
  bool found_exe = false;  // the program exists at exe
};

class InstalledPrograms {
 public:
  InstalledPrograms(const UninstallRegistry& registry, std::recursive_mutex& engine_lock)
      : _registry(registry), _engine_lock(engine_lock), _external(std::make_shared<const AppMap>()) {}

  // Tool name -> record of version, location: catalogue tools installed outside the launcher.
  AppMapPtr external() const { return _external.load(); }

  // Where the entry's program is and what its Uninstall entry says; `wanted_version` defaults to the
  // entry's latest_version.
  Detection detect(const Json& entry, const std::optional<std::string>& wanted_version = std::nullopt) const;
  // Whether an Uninstall entry with the entry's recorded key and name is there (no version wanted).
  bool has_uninstall_entry(const Json& local_entry) const;
  // The local index entry of a found program (`now`: wall-clock seconds).
  static Json index_record(const Json& entry, const Detection& detection, bool adopted, double now);
  // The tool is in the library now, so no longer outside it.
  void forget_external(const std::string& name);
  // Detects every installer tool of the catalogue that is not in `local` and publishes the map;
  // gives it, and whether it changed.
  std::pair<AppMapPtr, bool> probe(const AppMap& catalogue, const AppMap& local);

 private:
  const UninstallRegistry& _registry;
  std::recursive_mutex& _engine_lock;
  std::atomic<AppMapPtr> _external;
};

}  // namespace plivek
