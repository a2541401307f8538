// Vendor installer and uninstaller runs: the program and parameters for an exe install, an msi
// install and a recorded uninstall string, the run through a ProcessRunner, and the exit code turned
// into an outcome a user can read. Nothing here touches the registry or the local index.
//
// The runs block the calling thread (an engine worker) until the program ends or its time limit
// passes, up to an hour. Everything else is pure and safe from any thread. No run throws: every
// failure ends in an Outcome.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/runner.h"

namespace plivek::installers {

enum class Mode { silent, guided };
std::string_view mode_name(Mode mode);

// What one run came to. The defaults are those of a run that did nothing.
struct Outcome {
  bool ok = false;
  std::optional<std::int64_t> code = std::nullopt;  // the exit code, when one was obtained
  bool reboot = false;                              // Windows needs a restart to finish
  bool cancelled = false;                           // at the elevation prompt or in the installer
  bool timed_out = false;                           // the program is still running
  Mode mode = Mode::silent;
  std::optional<std::string> error = std::nullopt;  // completes "Failed to install {name}: {e}"; none when ok

  // The record that crosses into the engine and the pages: ok, code, reboot, cancelled, timed_out,
  // mode, error (null when absent).
  Json to_json() const;
  bool operator==(const Outcome&) const = default;
};

inline constexpr std::array<std::int64_t, 4> SUCCESS = {0, 1641, 3010, 3011};
inline constexpr std::array<std::int64_t, 3> REBOOT = {1641, 3010, 3011};
inline constexpr std::array<std::int64_t, 2> CANCELLED_CODES = {1602, 1223};

// Failure texts by exit code; {name} is the tool's name, or "it" without one.
extern const std::map<std::int64_t, std::string_view> MESSAGES;

// The runner's markers: the elevation prompt was declined; the wait ran out.
inline constexpr std::string_view CANCELLED = platform::RUN_CANCELLED;
inline constexpr std::string_view TIMED_OUT = platform::RUN_TIMED_OUT;

inline constexpr std::string_view MSIEXEC = "msiexec.exe";
inline constexpr std::array<std::string_view, 4> PROGRAM_SUFFIXES = {".exe", ".cmd", ".bat", ".com"};

// A program and the parameter text it is given.
struct Command {
  std::string program;
  std::string parameters;
  bool operator==(const Command&) const = default;
};

// The failure text for a failing exit code.
std::string describe(std::int64_t code, std::string_view tool_name = {});

// The outcome of a run from the runner's code or error text, in this order: the cancel marker, the
// time-out marker, any other error, a cancelling code, then (guided) any code is ok, else the
// success codes are ok and every other code is described.
Outcome classify(std::optional<std::int64_t> code, const std::optional<std::string>& error, Mode mode,
                 std::string_view tool_name = {});

// An msi runs through msiexec with the package quoted; any other kind runs the file itself. Quiet
// adds the unattended switches and the entry's silent arguments.
Command install_command(const std::filesystem::path& installer, std::string_view kind, std::string_view silent_args,
                        bool quiet);

// A recorded command line split into program and parameters. An unquoted program ends at the first
// blank before which the text ends in a program suffix or names an existing file, so an unquoted
// path with blanks still splits right after the program.
Command split_command(std::string_view command);

// The uninstall string as a program and parameters; both empty when it names no program. An msiexec
// string is turned into a removal (/I becomes /x, and quiet adds /qn and /norestart unless present);
// for any other program quiet appends the extra arguments.
Command uninstall_parts(std::string_view uninstall_string, std::string_view extra_args, bool quiet);

// The command line for direct process creation: the program quoted, then the parameters as typed.
std::string command_line(std::string_view program, std::string_view parameters);

// The default runner: the OS's.
platform::RunResult run_and_wait(const std::string& program, const std::string& parameters,
                                 const std::optional<std::filesystem::path>& working_dir, bool elevated,
                                 std::optional<double> timeout_seconds, bool hide);

// The unattended install, hidden, from the installer's own folder. Mode "silent".
Outcome run_installer(const std::filesystem::path& installer, std::string_view kind, std::string_view silent_args,
                      bool elevated, std::optional<double> timeout_seconds, std::string_view tool_name = {},
                      platform::ProcessRunner* runner = nullptr);

// The installer's own wizard, shown, from its own folder. Mode "guided": whether it worked is
// decided afterwards by looking for the program.
Outcome run_guided(const std::filesystem::path& installer, std::string_view kind, bool elevated,
                   std::optional<double> timeout_seconds, std::string_view tool_name = {},
                   platform::ProcessRunner* runner = nullptr);

// The recorded uninstaller; mode "silent" when quiet (and hidden), else "guided".
Outcome run_uninstaller(std::string_view uninstall_string, std::string_view extra_args, bool quiet, bool elevated,
                        std::optional<double> timeout_seconds, std::string_view tool_name = {},
                        platform::ProcessRunner* runner = nullptr);

}  // namespace plivek::installers
