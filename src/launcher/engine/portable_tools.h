// Portable tools, zips unpacked into folders the launcher owns: install and update through a
// staging folder that keeps the user's files, the folder swap by renames only, uninstall through a
// removal folder, and the repair at start-up of a swap that a crash cut short.
//
// Threads: the engine's pool (one task per tool, under its task lock) and the engine's start (the
// repair). Every swap and index change holds the library lock (launcher/library_lock.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "launcher/engine/assets.h"
#include "launcher/engine/catalogue_refresh.h"
#include "launcher/engine/downloads.h"
#include "launcher/engine/tool_task_kit.h"
#include "launcher/logger.h"
#include "launcher/preserve.h"

namespace plivek {

class PortableTools {
 public:
  using ToolLockSlot = ToolTaskKit::ToolLockSlot;

  PortableTools(ToolTaskKit& kit, Downloads& downloads, Assets& assets, const CatalogueRefresh& catalogue, Log& log)
      : _kit(kit), _downloads(downloads), _assets(assets), _catalogue(catalogue), _log(log) {}

  // Installs or updates the tool at the entry's latest version; failures are logged and reported.
  bool install(const std::string& name, const Json& entry, const ToolLockSlot& tool_lock);
  bool uninstall(const std::string& name);
  // Puts back or records what a swap cut short left in the install folder, and removes the rest.
  void recover_interrupted_swaps();

 private:
  // Swaps the staged folder in for the tool's; the previous one stays as ".<name>.old".
  void replace_app_dir(const std::string& name, const std::filesystem::path& staging);
  // What the installed version shipped, from its zip on the server, for a folder that has no record.
  std::optional<preserve::FileRecord> legacy_baseline(const std::string& name, const std::string& old_version);

  ToolTaskKit& _kit;
  Downloads& _downloads;
  Assets& _assets;
  const CatalogueRefresh& _catalogue;
  Log& _log;
};

}  // namespace plivek
