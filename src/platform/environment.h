// Process environment and identity: variables, ids, and the folders the launcher keeps its files in.
// Free functions, safe to call from any thread (variables are read, not cached).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace plivek::platform {

// The variable's value, or nothing when it is not set. Names compare as the OS compares them
// (without regard to case on Windows).
std::optional<std::string> get_env(const std::string& name);
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);

std::uint64_t process_id();
std::uint64_t thread_id();

// Local application data: LOCALAPPDATA when set; otherwise the OS's own place
// (Windows: the known folder; Linux: XDG_CONFIG_HOME, else ~/.config).
std::filesystem::path local_app_data_dir();
// The user's home (profile) folder.
std::filesystem::path home_dir();
// The temporary folder (TEMP/TMP on Windows, TMPDIR else /tmp on Linux).
std::filesystem::path temp_dir();
// The running executable's file, and its folder.
std::filesystem::path program_path();
std::filesystem::path program_dir();
// Where tools go when the settings name no install folder: C:\PlivekTools, or ~/PlivekTools on Linux.
std::filesystem::path default_install_dir();

// Local calendar time of a moment, for log records.
struct LocalTime {
  int year, month, day, hour, minute, second, millisecond;
};
LocalTime local_time_now();

// Whether vendor installers (exe and msi) can run here: true on Windows only.
bool runs_windows_installers();

// Names the calling thread for debuggers and process listings (best effort).
void set_current_thread_name(const std::string& name);

}  // namespace plivek::platform
