/*
 * Keeps the index file and the map that readers see in agreement. A change goes through update,
 * which reads the file again, applies the edit and calls save; save writes the file and then swaps
 * in a new immutable map. Readers holding an older map keep it unchanged.
 */
#include "launcher/engine/local_index.h"

#include <string>
#include <system_error>
#include <utility>

#include "platform/atomic_write.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace plivek {

LocalIndex::LocalIndex(std::function<std::filesystem::path()> file, LibraryLock& library,
                       std::recursive_mutex& engine_lock)
    : _file(std::move(file)), _library(library), _engine_lock(engine_lock), _apps(std::make_shared<const AppMap>()) {}

void LocalIndex::create_if_missing() const {
  std::filesystem::path index_file = file();
  if (std::filesystem::exists(index_file)) {
    return;
  }
  // The empty index only takes the name when the name is free.
  platform::AtomicWriteOptions options;
  options.temp_path = index_file;
  options.temp_path += "." + std::to_string(platform::process_id()) + ".new";
  options.replace = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error = platform::move_no_replace(from, to);
    std::error_code ignored;
    // Losing the race to another process is a success: its file stays, the temporary one goes, and
    // no error is returned. Any other failure is passed on.
    if (error && std::filesystem::exists(to, ignored)) {
      std::filesystem::remove(from, ignored);
      return std::error_code();
    }
    return error;
  };
  platform::atomic_write_json(index_file, Json::object(), 4, options);
}

void LocalIndex::load() {
  AppMap index;
  try {
    index = app_map_from_json(read_json_file(file()));
  } catch (const std::exception&) {
    index.clear();
  }
  _apps.store(std::make_shared<const AppMap>(std::move(index)));
}

void LocalIndex::save(const AppMap& index) {
  // update calls this with both locks already held, so each must let the same thread take it
  // again.
  auto library = _library.hold();
  std::lock_guard lock(_engine_lock);
  std::filesystem::path index_file = file();
  platform::AtomicWriteOptions options;
  // A name of this process's own: a fixed one would let two processes write one temporary file.
  options.temp_path = index_file;
  options.temp_path += "." + std::to_string(platform::process_id()) + ".tmp";
  // Written first: if this throws, the published map still matches the old file.
  platform::atomic_write_json(index_file, app_map_to_json(index), 4, options);
  _apps.store(std::make_shared<const AppMap>(index));
}

void LocalIndex::update(const std::function<void(AppMap&)>& edit) {
  auto library = _library.hold();
  std::lock_guard lock(_engine_lock);
  AppMap index;
  try {
    index = app_map_from_json(read_json_file(file()));
  } catch (const std::exception&) {
    // Unreadable now: what this process knows is still better than nothing.
    index = *apps();
  }
  // If the edit throws, nothing has been saved or published yet.
  edit(index);
  save(index);
}

std::string LocalIndex::installed_version(const AppMap& local, const std::string& name) {
  auto it = local.find(name);
  if (it == local.end()) {
    return "0.0.0";
  }
  std::string manifest_version = field_text(it->second, "manifest_version");
  if (!manifest_version.empty()) {
    return manifest_version;
  }
  std::string version = field_text(it->second, "version");
  return version.empty() ? "0.0.0" : version;
}

}  // namespace plivek
