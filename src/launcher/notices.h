// The sentences the user is told when the engine reports something: the toasts of the main page,
// which the command-line launcher prints as they are. Pure functions, callable from any thread.
#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace plivek::notices {

// "{name} v{version} is ready"
std::string ready(const std::string& name, const std::string& version);
// An installer tool whose program was not found after its installer ran, and what the publisher can
// do about it: `install_exe` is the catalogue's declared path, empty when it declares none.
std::string installed_not_found(const std::string& name, const std::string& version, const std::string& install_exe);
// "{name} was uninstalled"
std::string uninstalled(const std::string& name);
// "{name}: kept your settings (a, b, c +2 more)", with " — new defaults saved as *.new" when the
// preservation result (`kept`, `carried`) kept a file the new version ships too.
std::string files_kept(const std::string& name, const Json& result);
// "Update available for {name}", or "Updates available for {count} apps".
std::string updates_found(const std::vector<std::string>& names);
// "Restart Windows to finish installing {name}"
std::string reboot_required(const std::string& name);

}  // namespace plivek::notices
