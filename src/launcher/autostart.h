// Start at login: the one record of whether the launcher starts when the user signs in, kept where
// the OS looks for it and nowhere else, so the settings page always shows what the OS will do.
// On Windows that is the Run value below HKEY_CURRENT_USER, with the StartupApproved value (only
// read) telling whether the user switched the entry off in Windows' Startup apps list. On Linux it is
// an XDG autostart entry `<value name>.desktop`, whose Hidden=true or X-GNOME-Autostart-enabled=false
// means the same switch-off.
//
// Threads: state and set may come from any thread; set calls are serialised.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "launcher/identity.h"
#include "platform/registry.h"

namespace plivek {

inline constexpr std::string_view RUN_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view APPROVED_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view MINIMIZED_FLAG = "--minimized";

// How the entry spells a command: a Windows command line, or a desktop entry's Exec value
// (after the desktop file's own string escapes are undone).
enum class CommandSyntax { windows, desktop_entry };

// Where this OS keeps the command. Reads never fail: what cannot be read counts as absent.
class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  virtual CommandSyntax syntax() const = 0;
  // The command as stored; nothing when there is no entry.
  virtual std::optional<std::string> command() const = 0;
  // The user switched the entry off in the OS's own list while it stays in place.
  virtual bool disabled_by_system() const = 0;
  // Creates or replaces the entry. Throws std::runtime_error (RegistryError on Windows) with the reason.
  virtual void write(const std::string& command) = 0;
  // Removes the entry; one that does not exist is no error. Throws like write.
  virtual void remove() = 0;
};

// The Run and StartupApproved values named `value_name` below HKEY_CURRENT_USER.
class RunKeyEntry final : public AutostartEntry {
 public:
  RunKeyEntry(platform::Registry& registry, std::string value_name, std::string run_key = std::string(RUN_KEY),
              std::string approved_key = std::string(APPROVED_KEY));
  CommandSyntax syntax() const override { return CommandSyntax::windows; }
  std::optional<std::string> command() const override;
  bool disabled_by_system() const override;
  void write(const std::string& command) override;
  void remove() override;

 private:
  platform::Registry& _registry;
  std::string _value_name;
  std::string _run_key;
  std::string _approved_key;
};

// `<folder>/<value_name>.desktop`; the launcher writes that file and no other.
class DesktopFileEntry final : public AutostartEntry {
 public:
  DesktopFileEntry(std::filesystem::path folder, std::string value_name, std::string display_name);
  // $XDG_CONFIG_HOME/autostart when that is an absolute path, else ~/.config/autostart.
  static std::filesystem::path default_folder();
  const std::filesystem::path& file() const { return _file; }

  CommandSyntax syntax() const override { return CommandSyntax::desktop_entry; }
  std::optional<std::string> command() const override;
  bool disabled_by_system() const override;
  // Keeps the user's switch-off (Hidden, X-GNOME-Autostart-enabled) of an entry it replaces.
  void write(const std::string& command) override;
  void remove() override;

 private:
  std::filesystem::path _file;
  std::string _display_name;
};

// The command that starts `program` at login: the program's path in double quotes (escaped as the
// syntax needs), then " --minimized" when asked.
std::string launch_command(const std::filesystem::path& program, bool minimized, CommandSyntax syntax);
// The same for this OS's entry, with the start file of a development run, or the running program.
std::string launch_command(const std::optional<std::filesystem::path>& script, bool minimized);

class Autostart {
 public:
  Autostart(std::unique_ptr<AutostartEntry> entry, std::optional<std::filesystem::path> script);

  // {"enabled", "minimized", "command", "disabled_by_windows", "stale"}; never fails.
  Json state() const;
  // Writes (enabled) or removes the entry, then gives state(). Failures to write reach the caller.
  Json set(bool enabled, bool minimized = false);
  std::string launch_command(bool minimized) const;

 private:
  std::unique_ptr<AutostartEntry> _entry;
  std::optional<std::filesystem::path> _script;
  std::mutex _write_lock;
};

// This OS's entry for the value name: the Run key on Windows, its key paths taken from
// PLIVEK_AUTOSTART_RUN_KEY and PLIVEK_AUTOSTART_APPROVED_KEY when they are set; the XDG file on Linux.
std::unique_ptr<AutostartEntry> make_system_autostart_entry(platform::Registry& registry,
                                                            const std::string& value_name);
// The process's Autostart for an identity.
std::unique_ptr<Autostart> make_autostart(platform::Registry& registry, const Identity& id = identity());

}  // namespace plivek
