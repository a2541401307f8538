#include <windows.h>
// shellapi.h needs the types of windows.h first.
#include <shellapi.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/windows_command_line.h"
#include "platform/tool_process.h"
#include "platform/win32/handle.h"
#include "platform/win32/scoped_com.h"
#include "platform/win32/wide.h"

namespace plivek::platform {
namespace {

using win32::UniqueHandle;

// taskkill of a tree normally returns at once; one that hangs must not hold the caller for good.
constexpr DWORD TASKKILL_WAIT_MS = 60000;

[[noreturn]] void throw_last_error() { throw std::runtime_error(trim(win32::error_text(::GetLastError()))); }

std::wstring folder_or_empty(const std::filesystem::path& folder) { return folder.empty() ? L"" : folder.wstring(); }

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

class Win32ToolProcesses final : public ToolProcesses {
 public:
  void start(const ToolStart& request) override {
    if (request.program.empty()) {
      throw std::runtime_error("no program was given");
    }
    std::wstring program = request.program.wstring();
    std::wstring command = win32::widen(windows_command_line(path_utf8(request.program), request.parameters));
    std::wstring folder = folder_or_empty(request.working_dir);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // The program is named apart from the command line, so a path with blanks can never be read as
    // a shorter program followed by arguments.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
      throw_last_error();
    }
    // The tool is on its own from here: no handle of it is kept.
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
  }

  void start_elevated(const ToolStart& request) override {
    std::wstring program = request.program.wstring();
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
};

}  // namespace

ToolProcesses& os_tool_processes() {
  static Win32ToolProcesses processes;
  return processes;
}

}  // namespace plivek::platform
