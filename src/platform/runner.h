// Starts a program, waits for it with a time limit and reports its exit code: the primitive under
// installer and uninstaller runs. The runner keeps no state, so any thread may run several programs
// at once (each run blocks its own thread). Tests replace it through ProcessRunner.
//
// Windows: an elevated run goes through the shell's "runas" verb (Windows asks the user), a direct
// run through CreateProcessW with the command line quoted by the C runtime's rules.
// Linux: a direct run through posix_spawn with the program followed by the parameter text split by
// the same rules a Windows program applies, so a tool sees the same arguments and no shell ever
// reads the text. Elevated runs are refused: the launcher does not elevate on Linux.
//
// A program still running when the time limit passes is left running (ending an installer half way
// through can break the machine). On Linux it is reaped by a detached thread once it ends, so it
// never lingers as a zombie.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plivek::platform {

// Error markers of a run: the user declined the elevation prompt; the wait ran out first.
inline constexpr std::string_view RUN_CANCELLED = "cancelled";
inline constexpr std::string_view RUN_TIMED_OUT = "timeout";

// Exactly one of the two is set.
struct RunResult {
  std::optional<std::int64_t> code = std::nullopt;  // the exit code (an unsigned 32-bit value on Windows)
  std::optional<std::string> error = std::nullopt;  // a marker above, or the reason the run failed

  static RunResult exited(std::int64_t exit_code) { return {exit_code, std::nullopt}; }
  static RunResult failed(std::string text) { return {std::nullopt, std::move(text)}; }
};

struct RunRequest {
  std::string program;     // a path; on Windows a bare name (msiexec.exe) is taken from the system folder
  std::string parameters;  // one text, passed on as typed
  std::optional<std::filesystem::path> working_dir = std::nullopt;  // none: the launcher's own
  bool elevated = false;
  std::optional<double> timeout_seconds = std::nullopt;  // none: wait as long as it takes
  bool hide = false;                                     // no window for the program (Windows only)
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Blocks until the program ends or the time limit passes. Never throws for a program that cannot
  // be started or waited for: that is an error text in the result.
  virtual RunResult run_and_wait(const RunRequest& request) = 0;
};

// The OS's runner. Stateless; one shared instance serves every caller.
ProcessRunner& os_process_runner();
std::unique_ptr<ProcessRunner> make_os_process_runner();

}  // namespace plivek::platform
