// Starting a tool that runs on its own, and ending a tool with the processes it started. Unlike the
// installer runner, nothing here waits for a tool: a started tool is independent of the launcher and
// keeps running when the launcher exits. Implementations keep no state, so any thread may call them.
// Tests replace the service through ToolProcesses.
//
// Windows: CreateProcessW with no inherited handles; an elevated start through ShellExecuteW with
// "runas"; a process tree ends through taskkill /F /T, run without a window.
// Linux: the program is started with the parameter text split by the rules a Windows program
// applies, in a session of its own and as a child of the system (not of the launcher), so it is
// reaped without the launcher's help; elevated starts are refused; a process tree ends with TERM
// to the process and its descendants, then KILL for those still there after a short grace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace plivek::platform {

struct ToolStart {
  std::filesystem::path program;      // the program file
  std::string parameters;             // one text, passed on as typed
  std::filesystem::path working_dir;  // empty: the launcher's own
};

class ToolProcesses {
 public:
  virtual ~ToolProcesses() = default;
  // Starts the program and returns once it has started; keeps nothing of it. Throws
  // std::runtime_error with the reason when it cannot be started.
  virtual void start(const ToolStart& request) = 0;
  // Starts the program through the shell with administrator rights (Windows asks the user). The
  // launcher learns nothing of the new process. Throws std::runtime_error with the reason.
  virtual void start_elevated(const ToolStart& request) = 0;
  // Ends the process and all its descendants and returns when that was attempted. A process that
  // is already gone is no failure; throws std::runtime_error only when the attempt itself fails.
  virtual void end_tree(std::uint32_t pid) = 0;
};

// The OS's service. Stateless; one shared instance serves every caller.
ToolProcesses& os_tool_processes();

}  // namespace plivek::platform
