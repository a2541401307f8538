// The local index, `local_installed.json` in the install folder: what the launcher installed or
// adopted. It owns the published map and is the one way the file changes.
//
// Threads: any. Readers take no lock (the map is swapped whole). Every change holds the library
// lock and then the engine lock, in that order (launcher/library_lock.h).
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "launcher/engine/app_map.h"
#include "launcher/library_lock.h"

namespace plivek {

class LocalIndex {
 public:
  // `file` gives the index file of the moment (the install folder can move).
  LocalIndex(std::function<std::filesystem::path()> file, LibraryLock& library, std::recursive_mutex& engine_lock);

  AppMapPtr apps() const { return _apps.load(); }
  std::filesystem::path file() const { return _file(); }

  // Writes an empty index when there is none; never over one that another process wrote meanwhile.
  // Takes no library lock, so it may run under the engine lock.
  void create_if_missing() const;
  // Reads the file; a missing, unreadable or corrupt one reads as empty (the next save replaces it).
  void load();
  // Writes the whole index atomically (indent 4) and then publishes it; a failure leaves the map
  // as it was. The caller must not hold the engine lock without the library lock.
  void save(const AppMap& index);
  // The one way the index changes: under the library lock, the file as it is now (another process
  // may have changed it since this one read it), edited, saved and published. The edit runs under
  // the engine lock as well.
  void update(const std::function<void(AppMap&)>& edit);

  // The version the index names for the tool: the manifest's version when recorded, else the
  // installed one, else "0.0.0".
  static std::string installed_version(const AppMap& local, const std::string& name);

 private:
  std::function<std::filesystem::path()> _file;
  LibraryLock& _library;
  std::recursive_mutex& _engine_lock;
  std::atomic<AppMapPtr> _apps;
};

}  // namespace plivek
