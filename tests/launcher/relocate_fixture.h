// A library in a private install folder (two portable tools with files, an installer tool, the
// index and a cached catalogue) and an engine over it with the relocation events recorded.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "base/text.h"
#include "launcher/relocate.h"
#include "support/engine_fixture.h"

namespace plivek::test {

// Every file below a folder with its content.
inline std::map<std::string, std::string> listing(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(folder)) {
    return files;
  }
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      std::string name = path_utf8(std::filesystem::relative(item.path(), folder));
      std::replace(name.begin(), name.end(), '\\', '/');
      files[name] = read_file(item.path());
    }
  }
  return files;
}

inline Json library_index() {
  return {{"Alpha", {{"version", "1.0"}, {"exe_name", "alpha.sh"}}},
          {"Beta", {{"version", "1.0"}, {"exe_name", "beta.sh"}}},
          {"Vendor", {{"version", "3.1"}, {"payload", "exe"}, {"exe_name", "vendor.exe"}}}};
}

// Alpha has an update on the server, Beta has none.
inline Json library_catalogue() {
  return {{"Alpha", {{"latest_version", "2.0"}}}, {"Beta", {{"latest_version", "1.0"}}}};
}

inline void populate_library(const std::filesystem::path& folder, const Json& index = library_index()) {
  write_file(folder / "Alpha" / "alpha.txt", "alpha");
  write_file(folder / "Alpha" / "sub" / "deep.bin", std::string(1000, 'a'));
  write_file(folder / "Beta" / "beta.txt", "beta");
  write_file(folder / relocate::INDEX, index.dump(4));
  write_file(folder / ".cache" / "server_index.json", library_catalogue().dump(4));
}

struct Library : EngineFixture {
  std::filesystem::path old_folder = install;
  std::unique_ptr<UpdateManager> engine;

  explicit Library(bool populated = true) {
    if (populated) {
      populate_library(old_folder);
    }
  }

  // `write_file` is where the settings are saved (default: the settings file itself).
  UpdateManager& start(const std::filesystem::path& settings_write_file = {}) {
    engine.reset();
    config = std::make_unique<ConfigManager>(std::vector<std::filesystem::path>{settings}, settings_write_file);
    // Never contacted: no schedule loop runs.
    auto o = options("http://127.0.0.1:9");
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    engine = attach(std::make_unique<UpdateManager>(o),
                    {"relocate_progress", "install_path_changed", "app_list_updated", "error_occurred"});
    return *engine;
  }

  void run(const std::vector<std::string>& exes) {
    std::vector<platform::ProcessEntry> table;
    std::uint32_t pid = 100;
    for (const auto& exe : exes) {
      table.push_back({pid++, 1, exe});
    }
    processes.processes = table;
    engine->check_running_processes();
  }
};

}  // namespace plivek::test
