// What a tool's entry says about its payload: the kind, the file to download, how its installer
// runs and where its program is afterwards. Pure rules over a catalogue entry or a local index
// entry (a JSON object; null or a missing entry reads as an empty one). Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.h"

namespace plivek::payload {

inline constexpr std::string_view ZIP = "zip";
inline constexpr std::string_view EXE = "exe";
inline constexpr std::string_view MSI = "msi";

// Seconds to wait for an installer run.
inline constexpr long long SILENT_TIMEOUT = 900;
inline constexpr long long GUIDED_TIMEOUT = 3600;

// A payload file name that could name anything but a file in the download folder.
class UnusableFileName : public std::runtime_error {
 public:
  explicit UnusableFileName(const std::string& raw);
};

// The payload's size in bytes when the entry declares one (`size`, a whole number); a download
// never reads past it.
std::optional<std::uint64_t> declared_size(const Json& entry);

// "zip", "exe" or "msi"; anything unknown or missing is "zip".
std::string payload_kind(const Json& entry);
bool is_installer(const Json& entry);
// `latest_version`, else `version`, else empty.
std::string version_of(const Json& entry);
// The trimmed bare file name; throws UnusableFileName for empty, ".", ".." and anything with a
// folder separator or a drive prefix (Windows rules on every OS: the names are meant for Windows).
std::string safe_filename(const Json& raw);
// The entry's `file`, or <tool>_v<version>.zip; both must pass safe_filename.
std::string payload_filename(std::string_view tool_name, const Json& entry);
bool is_silent(const Json& entry);
bool install_elevated(const Json& entry);
// Always positive: the entry's `install_timeout` when it is a positive whole number of seconds
// (a fractional number is truncated), otherwise the default for the way the installer runs.
long long install_timeout(const Json& entry);

// The path text as an absolute, normalised path under the running OS's rules: quotes and blanks
// around it dropped, a leading `~` and `%NAME%` references expanded, a relative path joined to
// `base`. Nothing when it is empty, keeps an unresolved reference, or is relative with no base.
std::optional<std::filesystem::path> expand_path(std::string_view text,
                                                 const std::optional<std::filesystem::path>& base = std::nullopt);

// Where the installed program should be (whether or not a file is there): the declared
// `install_exe` first, else the executable name (the argument, or the entry's `exe_name`)
// under the install location.
std::optional<std::filesystem::path> resolve_install_exe(
    const Json& entry, const std::optional<std::filesystem::path>& install_location = std::nullopt,
    const std::optional<std::string>& exe_name = std::nullopt);

}  // namespace plivek::payload
