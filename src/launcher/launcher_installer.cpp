#include "launcher/launcher_installer.h"

#include <stdexcept>
#include <system_error>

#include "base/text.h"

namespace plivek {

namespace fs = std::filesystem;

platform::ToolStart launcher_installer_start(const fs::path& installer, InstallerRun run) {
  std::string extension = to_lower(path_utf8(installer.extension()));
  platform::ToolStart start;
  start.program = installer;
  start.working_dir = installer.parent_path();
  if (extension == ".exe") {
    // NSIS: /S installs without pages; it waits by itself until the running launcher has ended.
    start.parameters = run == InstallerRun::silent ? "/S" : "";
  } else if (extension == ".run") {
    // The self-extractor's own --quiet, then the install script's switches after "--".
    start.parameters = run == InstallerRun::silent ? "--quiet -- --silent" : "--quiet -- --silent --start";
  } else {
    throw std::runtime_error("the launcher's installer " + path_utf8(installer.filename()) +
                             " is neither a setup program (.exe) nor a self-extracting file (.run)");
  }
  return start;
}

void start_launcher_installer(platform::ToolProcesses& processes, const fs::path& installer, InstallerRun run) {
  platform::ToolStart start = launcher_installer_start(installer, run);
  std::error_code ec;
  // A download is saved without the execute bit; the file was checked against the published hash.
  fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add, ec);
  if (ec) {
    throw std::runtime_error("the installer " + path_utf8(installer) + " cannot be made runnable: " + ec.message());
  }
  processes.start(start);
}

}  // namespace plivek
