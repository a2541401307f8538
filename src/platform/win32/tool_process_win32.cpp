#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/processes.h"
#include "platform/tool_process.h"
#include "platform/win32/scoped.h"
#include "platform/win32/start_path.h"
#include "platform/win32/wide.h"

namespace plivek::platform {
namespace {

using win32::UniqueHandle;

// taskkill of a tree normally returns at once; one that hangs must not hold the caller for good.
constexpr DWORD TASKKILL_WAIT_MS = 60000;
// How long an ended process may take to be seen as ended.
constexpr DWORD END_WAIT_MS = 2000;

[[noreturn]] void throw_last_error() { throw std::runtime_error(trim(win32::error_text(::GetLastError()))); }

std::wstring folder_or_empty(const std::filesystem::path& folder) { return win32::start_folder(folder); }

// The attribute list that limits a child's inherited handles to the ones named, deleted on every path.
class HandleList {
 public:
  explicit HandleList(HANDLE handle) : _handle(handle) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    _buffer.resize(size);
    auto* list = get();
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
      throw_last_error();
    }
    _initialised = true;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &_handle, sizeof(_handle), nullptr,
                                     nullptr)) {
      throw_last_error();
    }
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;
  ~HandleList() {
    if (_initialised) {
      ::DeleteProcThreadAttributeList(get());
    }
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(_buffer.data()); }

 private:
  HANDLE _handle;
  std::vector<char> _buffer;
  bool _initialised = false;
};

std::wstring system_program(const wchar_t* file) {
  wchar_t folder[MAX_PATH];
  UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    throw_last_error();
  }
  return std::wstring(folder, length) + L"\\" + file;
}

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) {
    return 0;
  }
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void run_taskkill(std::uint32_t pid) {
  // The system's own taskkill, never one that happens to sit in the current folder or on PATH.
  std::wstring taskkill = system_program(L"taskkill.exe");
  std::wstring command = L"\"" + taskkill + L"\" /F /T /PID " + std::to_wstring(pid);

  // Its output goes nowhere: the standard handles are the null device, the only handle it inherits.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  UniqueHandle null_device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_device) {
    throw_last_error();
  }
  HandleList handles(null_device.get());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_device.get();
  startup.StartupInfo.hStdOutput = null_device.get();
  startup.StartupInfo.hStdError = null_device.get();
  startup.lpAttributeList = handles.get();
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(taskkill.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                        &info)) {
    throw_last_error();
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  // Its exit code says nothing useful: a process of the tree that already ended is a failure too.
  ::WaitForSingleObject(process.get(), TASKKILL_WAIT_MS);
}

// The tree ended here rather than by taskkill. A child is a process whose parent id is the
// parent's and that was created after it: parent ids outlive their processes and get reused.
void terminate_tree(std::uint32_t root_pid) {
  auto processes = make_process_table()->snapshot();
  if (!processes) {
    throw std::runtime_error("the process list cannot be read");
  }
  std::map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& process : *processes) {
    if (process.pid != process.parent_pid) {
      children[process.parent_pid].push_back(process.pid);
    }
  }
  constexpr DWORD RIGHTS = PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;
  UniqueHandle root(::OpenProcess(RIGHTS, FALSE, root_pid));
  if (!root) {
    throw_last_error();
  }
  std::vector<UniqueHandle> members;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> pending = {{root_pid, creation_time(root.get())}};
  std::set<std::uint32_t> seen = {root_pid};
  while (!pending.empty()) {
    auto [parent, parent_created] = pending.back();
    pending.pop_back();
    for (std::uint32_t child : children[parent]) {
      if (!seen.insert(child).second) {
        continue;
      }
      UniqueHandle handle(::OpenProcess(RIGHTS, FALSE, child));
      std::uint64_t created = handle ? creation_time(handle.get()) : 0;
      if (handle && created >= parent_created) {
        pending.emplace_back(child, created);
        members.push_back(std::move(handle));
      }
    }
  }
  // A root that taskkill has just ended refuses a second end; only one still running is a failure.
  if (!::TerminateProcess(root.get(), 1) && ::WaitForSingleObject(root.get(), 0) == WAIT_TIMEOUT) {
    throw_last_error();
  }
  for (const auto& member : members) {
    ::TerminateProcess(member.get(), 1);
  }
  ::WaitForSingleObject(root.get(), END_WAIT_MS);
  for (const auto& member : members) {
    ::WaitForSingleObject(member.get(), END_WAIT_MS);
  }
}

class Win32ToolProcesses final : public ToolProcesses {
 public:
  void start(const ToolStart& request) override {
    if (request.program.empty()) {
      throw std::runtime_error("no program was given");
    }
    // Past 260 characters the program goes by its short name, on the command line too: some
    // systems (Wine) refuse a longer first argument.
    std::wstring program = win32::start_path(request.program);
    std::wstring command = win32::widen(windows_command_line(win32::narrow(program), request.parameters));
    std::wstring folder = folder_or_empty(request.working_dir);
    auto create = [&](const std::wstring& in_folder) {
      STARTUPINFOW startup{};
      startup.cb = sizeof(startup);
      PROCESS_INFORMATION info{};
      // The program is named apart from the command line, so a path with blanks can never be read
      // as a shorter program followed by arguments.
      if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            in_folder.empty() ? nullptr : in_folder.c_str(), &startup, &info)) {
        return false;
      }
      // The tool is on its own from here: no handle of it is kept.
      UniqueHandle process(info.hProcess);
      UniqueHandle thread(info.hThread);
      return true;
    };
    if (create(folder)) {
      return;
    }
    DWORD error = ::GetLastError();
    // A working folder whose full form passes the limit is refused by some systems even when its
    // short form is given; the tool then starts in the launcher's folder rather than not at all.
    bool long_folder = request.working_dir.wstring().size() >= MAX_PATH - 2;
    if (!(long_folder && !folder.empty() && create(L""))) {
      throw std::runtime_error(trim(win32::error_text(error)));
    }
  }

  void start_elevated(const ToolStart& request) override {
    std::wstring program = win32::start_path(request.program);
    std::wstring parameters = win32::widen(trim(request.parameters));
    std::wstring folder = folder_or_empty(request.working_dir);
    win32::ScopedCom com;
    HINSTANCE result =
        ::ShellExecuteW(nullptr, L"runas", program.c_str(), parameters.empty() ? nullptr : parameters.c_str(),
                        folder.empty() ? nullptr : folder.c_str(), SW_SHOWNORMAL);
    auto rc = reinterpret_cast<INT_PTR>(result);
    if (rc <= 32) {
      throw std::runtime_error("ShellExecute returned " + std::to_string(rc));
    }
  }

  void end_tree(std::uint32_t pid) override {
    // Opened first, so that the check below looks at this process and not at a later one that got
    // its id. A process the launcher may not even watch is left to taskkill alone.
    UniqueHandle root(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    run_taskkill(pid);
    if (!root || ::WaitForSingleObject(root.get(), 0) != WAIT_TIMEOUT) {
      return;
    }
    // Some taskkill builds (Wine's) refuse /T and end nothing, and one that did end the tree may
    // answer before the processes are gone: the tree is ended here at once, without waiting for
    // a second opinion. Ending a process twice does no harm.
    terminate_tree(pid);
  }
};

}  // namespace

ToolProcesses& os_tool_processes() {
  static Win32ToolProcesses processes;
  return processes;
}

}  // namespace plivek::platform
