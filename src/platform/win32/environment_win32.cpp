/*
 * Answers questions about the process's surroundings: environment variables, standard folders, the
 * program's own path, ids and local time. Text is UTF-8 outside and UTF-16 towards Windows, with
 * widen and narrow in between. The folder lookups try an environment variable first, so a changed
 * variable redirects them on the next call; nothing is cached here.
 */
#include "platform/environment.h"

#include <shlobj.h>

#include <stdexcept>
#include <vector>

#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

using win32::narrow;
using win32::widen;

std::optional<std::string> get_env(const std::string& name) {
  std::wstring wide_name = widen(name);
  // With no buffer the call returns the size needed, including the terminating null: 4 for "abc".
  // An empty value thus still gives 1, and 0 means failure.
  DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::string();
  }
  std::vector<wchar_t> buffer(size);
  DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
  return narrow(std::wstring_view(buffer.data(), written));
}

void set_env(const std::string& name, const std::string& value) {
  // Both the Win32 block and the C runtime's copy, so getenv-based code sees the change too.
  if (!::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str()) ||
      ::_wputenv_s(widen(name).c_str(), widen(value).c_str()) != 0) {
    throw std::runtime_error("cannot set environment variable " + name);
  }
}

// A null value removes the variable from the Win32 block, while the C runtime takes an empty value
// as removal. Failures are ignored.
void unset_env(const std::string& name) {
  ::SetEnvironmentVariableW(widen(name).c_str(), nullptr);
  ::_wputenv_s(widen(name).c_str(), L"");
}

std::uint64_t process_id() { return ::GetCurrentProcessId(); }

std::uint64_t thread_id() { return ::GetCurrentThreadId(); }

static std::optional<std::filesystem::path> non_empty_env_path(const char* name) {
  auto value = get_env(name);
  // A variable that is set but empty counts as missing, so callers go on to their next choice
  // instead of using an empty path.
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return std::filesystem::path(widen(*value));
}

static std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  HRESULT found = ::SHGetKnownFolderPath(id, 0, nullptr, &raw);
  // Takes ownership before the result is tested, because the buffer must be freed whether or not
  // the call succeeded.
  win32::CoTaskMemory<wchar_t> folder(raw);
  return SUCCEEDED(found) && folder ? std::filesystem::path(folder.get()) : std::filesystem::path();
}

std::filesystem::path home_dir() {
  if (auto profile = non_empty_env_path("USERPROFILE")) {
    return *profile;
  }
  auto folder = known_folder(FOLDERID_Profile);
  return folder.empty() ? std::filesystem::path(L"C:\\") : folder;
}

std::filesystem::path local_app_data_dir() {
  if (auto dir = non_empty_env_path("LOCALAPPDATA")) {
    return *dir;
  }
  auto folder = known_folder(FOLDERID_LocalAppData);
  // The last resort is home_dir, which has its own fallbacks and ends at the root of drive C.
  return folder.empty() ? home_dir() : folder;
}

std::filesystem::path temp_dir() {
  if (auto dir = non_empty_env_path("TEMP")) {
    return *dir;
  }
  if (auto dir = non_empty_env_path("TMP")) {
    return *dir;
  }
  return L"C:\\Temp";
}

std::filesystem::path program_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    // A path that does not fit is cut off and the buffer's full size returned, so only a smaller
    // length proves it complete. The buffer grows from 260 to 520, 1040 and so on.
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::filesystem::current_path() / L"PlivekLauncher.exe";
    }
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path program_dir() { return program_path().parent_path(); }

std::filesystem::path default_install_dir() { return L"C:\\PlivekTools"; }

LocalTime local_time_now() {
  SYSTEMTIME st;
  ::GetLocalTime(&st);
  // The values fill LocalTime by position, so their order must match its fields. The day of the
  // week is left out.
  return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds};
}

bool runs_windows_installers() { return true; }

void set_current_thread_name(const std::string& name) {
  // SetThreadDescription is missing on older systems and Wine builds; look it up instead of linking it.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) {
    return;
  }
  auto fn = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
  // Where the function does not exist, the thread simply stays unnamed.
  if (fn != nullptr) {
    fn(::GetCurrentThread(), widen(name).c_str());
  }
}

}  // namespace plivek::platform
