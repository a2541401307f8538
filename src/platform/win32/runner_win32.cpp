/*
 * Starts a program, waits for it and turns the outcome into a RunResult. run_and_wait first
 * resolves a bare program name to a system path, then picks run_elevated, which goes through the
 * shell, or run_direct, which uses CreateProcessW. Both hand the process handle to wait_for_exit,
 * which applies the time limit. Failures to start or wait become failed results with a text.
 */
#include "platform/runner.h"

#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <algorithm>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/win32/scoped.h"
#include "platform/win32/shell_execute.h"
#include "platform/win32/system_folder.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace win32 {
UniqueHandle shell_execute_ex(const std::string& file, const std::string& parameters,
                              const std::optional<std::string>& verb,
                              const std::optional<std::filesystem::path>& working_dir, int show) {
  // `info` below stores bare pointers into these strings, so they must live until ShellExecuteExW
  // has returned.
  std::wstring wide_file = widen(file);
  std::wstring wide_params = widen(trim(parameters));
  std::wstring wide_verb = verb ? widen(*verb) : std::wstring();
  std::wstring wide_dir = working_dir ? working_dir->wstring() : std::wstring();

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS asks for the process handle to wait on, NOASYNC keeps the call from returning
  // with launch work still pending on this thread, and FLAG_NO_UI leaves error reporting to the
  // exception below.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb ? wide_verb.c_str() : nullptr;
  info.lpFile = wide_file.c_str();
  info.lpParameters = wide_params.empty() ? nullptr : wide_params.c_str();
  info.lpDirectory = wide_dir.empty() ? nullptr : wide_dir.c_str();
  info.nShow = show;

  // The shell may pass the launch to extensions that need COM on this thread.
  ScopedCom com;
  if (!::ShellExecuteExW(&info)) {
    // Read at once, before another call can overwrite it.
    DWORD error = ::GetLastError();
    auto shell_code = static_cast<int>(reinterpret_cast<INT_PTR>(info.hInstApp));
    auto row = std::find_if(SHELL_ERRORS.begin(), SHELL_ERRORS.end(),
                            [&](const auto& entry) { return entry.first == shell_code; });
    // A text from the table for the shell's own code wins; otherwise the system's text for the
    // Windows error is used.
    std::string text = row != SHELL_ERRORS.end() ? std::string(row->second) : trim(error_text(error));
    throw ShellExecuteError(error, text);
  }
  // Can be empty even on success, as the shell need not start a new process; run_elevated checks
  // for that.
  return UniqueHandle(info.hProcess);
}

}  // namespace win32

namespace {

using win32::UniqueHandle;

// Waits for the process and reads its exit code. A program still running at the time limit is
// left alone: ending an installer half way through can break the machine.
RunResult wait_for_exit(HANDLE process, const std::optional<double>& timeout_seconds) {
  DWORD wait_ms = INFINITE;
  if (timeout_seconds) {
    // 1.5 seconds become 1500 ms, and a negative limit becomes 0, which just looks once. The cap
    // of INFINITE - 1 keeps a huge limit from turning into an endless wait.
    double ms = std::clamp(*timeout_seconds * 1000.0, 0.0, static_cast<double>(INFINITE - 1));
    wait_ms = static_cast<DWORD>(ms);
  }
  DWORD waited = ::WaitForSingleObject(process, wait_ms);
  if (waited == WAIT_FAILED) {
    // Not a time-out: nothing is known to be running, so say what went wrong.
    return RunResult::failed(win32::error_text(::GetLastError()));
  }
  if (waited != WAIT_OBJECT_0) {
    return RunResult::failed(std::string(RUN_TIMED_OUT));
  }
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) {
    return RunResult::failed(win32::error_text(::GetLastError()));
  }
  // The code is unsigned, so a crash code such as 0xC0000005 is reported as 3221225477 and not as
  // a negative number.
  return RunResult::exited(static_cast<std::int64_t>(code));
}

RunResult run_elevated(const RunRequest& request) {
  UniqueHandle process;
  try {
    process = win32::shell_execute_ex(request.program, request.parameters, std::string("runas"), request.working_dir,
                                      request.hide ? SW_HIDE : SW_SHOWNORMAL);
  } catch (const win32::ShellExecuteError& e) {
    // The user declined the elevation prompt; this gets its own fixed text so that it can be told
    // from a real failure.
    if (e.code() == ERROR_CANCELLED) {
      return RunResult::failed(std::string(RUN_CANCELLED));
    }
    return RunResult::failed(e.what());
  }
  if (!process) {
    // Waiting on nothing would report a program as still running that may never have started.
    return RunResult::failed("Windows started the program but gave no process to wait for");
  }
  return wait_for_exit(process.get(), request.timeout_seconds);
}

RunResult run_direct(const RunRequest& request) {
  // Must be a modifiable string, since CreateProcessW may write into its command line. No separate
  // program name is passed below, so Windows takes the program from the start of this text.
  std::wstring command = win32::widen(windows_command_line(request.program, request.parameters));
  std::wstring dir;
  if (request.working_dir && !request.working_dir->empty()) {
    dir = request.working_dir->wstring();
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, request.hide ? CREATE_NO_WINDOW : 0, nullptr,
                        dir.empty() ? nullptr : dir.c_str(), &startup, &info)) {
    return RunResult::failed(win32::error_text(::GetLastError()));
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  // The thread handle is not needed, and closing it does not affect the running program.
  thread.reset();
  return wait_for_exit(process.get(), request.timeout_seconds);
}

class Win32ProcessRunner final : public ProcessRunner {
 public:
  RunResult run_and_wait(const RunRequest& request) override {
    if (request.program.empty()) {
      return RunResult::failed("no program was given");
    }
    if (win32::is_bare_program_name(request.program)) {
      // A bare name is one of Windows' own programs: never one found in the working folder.
      RunRequest system = request;
      try {
        system.program = win32::system_program_path(request.program);
      } catch (const std::exception& e) {
        return RunResult::failed(e.what());
      }
      return system.elevated ? run_elevated(system) : run_direct(system);
    }
    return request.elevated ? run_elevated(request) : run_direct(request);
  }
};

}  // namespace

ProcessRunner& os_process_runner() {
  // Created on first use and shared by all callers; the runner holds no state of its own.
  static Win32ProcessRunner runner;
  return runner;
}

std::unique_ptr<ProcessRunner> make_os_process_runner() { return std::make_unique<Win32ProcessRunner>(); }

}  // namespace plivek::platform
