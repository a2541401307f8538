#include <windows.h>
// Needs the types of windows.h.
#include <tlhelp32.h>

#include <cstdint>
#include <cwchar>
#include <optional>

#include "platform/processes.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"

namespace plivek::platform {

namespace {

// When the process started, as a FILETIME count; nothing when it cannot be asked.
std::optional<std::uint64_t> creation_time(std::uint32_t pid) {
  win32::UniqueHandle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!handle || !::GetProcessTimes(handle.get(), &created, &exited, &kernel, &user)) {
    return std::nullopt;
  }
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

class ToolhelpProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    // The snapshot lists every process without opening any, so elevated processes and those of
    // other users are reported like our own.
    win32::UniqueHandle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) {
      return std::nullopt;
    }
    std::vector<ProcessEntry> out;
    out.reserve(512);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
      ProcessEntry process;
      process.pid = entry.th32ProcessID;
      process.parent_pid = entry.th32ParentProcessID;
      process.exe = win32::narrow(std::wstring_view(entry.szExeFile, ::wcsnlen(entry.szExeFile, MAX_PATH)));
      out.push_back(std::move(process));
    }
    return out;
  }

  bool may_be_parent(const ProcessEntry& parent, const ProcessEntry& child) override {
    auto parent_started = creation_time(parent.pid);
    auto child_started = creation_time(child.pid);
    return !parent_started || !child_started || *parent_started <= *child_started;
  }

  std::string program_path(const ProcessEntry& process) override {
    // The limited right is granted for most processes of other users too; an elevated process may
    // still refuse it, and then only the file name counts.
    win32::UniqueHandle handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.pid));
    if (!handle) {
      return {};
    }
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!::QueryFullProcessImageNameW(handle.get(), 0, buffer.data(), &size)) {
      return {};
    }
    return win32::narrow(std::wstring_view(buffer.data(), size));
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table() { return std::make_unique<ToolhelpProcessTable>(); }

}  // namespace plivek::platform
