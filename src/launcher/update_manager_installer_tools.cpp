// Installer tools (vendor exe and msi installers): their install and uninstall tasks.
#include "launcher/update_manager.h"
#include "platform/environment.h"

namespace plivek {

namespace {

// Used where runs_windows_installers() is false; NOT_YET covers the systems that could run them,
// so the message tells whether the system or the build stands in the way.
const char* const NOT_HERE = "Windows installers (exe and msi) run only on Windows";
const char* const NOT_YET = "installer tools are not supported by this build yet";

}  // namespace

// Installs nothing and ignores the settings: the failure goes to the log, to an error_occurred
// event and into the false result.
bool UpdateManager::_install_installer_task(const std::string& name, const Json&) {
  std::string reason = platform::runs_windows_installers() ? NOT_YET : NOT_HERE;
  _log.error("Installation of " + name + " failed: " + reason);
  emit("error_occurred", Json::array({"Failed to install " + name + ": " + reason}));
  return false;
}

bool UpdateManager::_uninstall_installer_task(const std::string& name, const Json&) {
  std::string reason = platform::runs_windows_installers() ? NOT_YET : NOT_HERE;
  _log.error("Uninstall of " + name + " failed: " + reason);
  emit("error_occurred", Json::array({"Uninstall failed: " + reason}));
  return false;
}

}  // namespace plivek
