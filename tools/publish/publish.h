// Adds releases to a repository folder that any static web server, or plivek-repo-server, can serve:
// one version of a tool (its payload, README and icon in <repo>/<Name>/<version>/ and its entry in
// apps_manifest.json), or a release of the launcher itself (the manifest's launcher record).
//
// Every check of the request runs before the first write, so a refused request leaves the repository
// as it was. The manifest is replaced atomically; files land in the version folder under a temporary
// name first, so a server never serves half a payload. One publish at a time per repository: two
// running at once would each rewrite the manifest from what they read.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace plivek::publish {

// A request that cannot be carried out as given; nothing was written. The caller shows it with the
// usage text and exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Folder of the launcher's own releases inside the repository, and so a name no tool may take.
inline constexpr const char* LAUNCHER_FOLDER = "launcher";

struct ToolRelease {
  std::string name;
  std::string version;
  std::filesystem::path payload;
  std::optional<std::string> file;  // name in the version folder; default by the payload's kind
  std::optional<std::string> kind;  // "zip", "exe" or "msi"; default by the payload's suffix
  std::optional<std::filesystem::path> readme;
  std::optional<std::filesystem::path> icon;
  // Catalogue fields set on the command line; a null value removes the field.
  Json fields = Json::object();
  bool make_latest = false;                          // publish an older version as the latest one
  bool replace = false;                              // replace a payload already published under this version
  std::optional<std::filesystem::path> signing_key;  // signs the manifest written (signing.h)
};

struct LauncherRelease {
  std::string version;
  std::filesystem::path installer;
  std::optional<std::string> url;  // where launchers fetch it; none: copied into the repository
  bool make_latest = false;
  bool replace = false;
  std::optional<std::filesystem::path> signing_key;
  std::optional<std::string> notes;  // what the release brings, shown with the update; none: no notes
};

// Each gives the lines that tell the administrator what was done. Throws UsageError for a request
// that cannot be carried out (before anything is written) and std::runtime_error for a failure while
// writing, after removing what it had written.
std::vector<std::string> publish_tool(const std::filesystem::path& repo, const ToolRelease& release);
// The version in the name the build gives the launcher's installers (PlivekLauncherSetup-2.1.exe,
// plivek-launcher-2.1-linux-x86_64.run); nothing for any other name.
std::optional<std::string> installer_version(const std::filesystem::path& installer);

std::vector<std::string> publish_launcher(const std::filesystem::path& repo, const LauncherRelease& release);

}  // namespace plivek::publish
