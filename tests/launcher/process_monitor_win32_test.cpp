// The process monitor against the real Toolhelp snapshot and EnumWindows, with a test program of
// ours that starts a child showing windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/text.h"
#include "launcher/process_monitor.h"
#include "platform/environment.h"
#include "platform/win32/scoped.h"
#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using platform::win32::UniqueHandle;

// Starts the test program in a job that ends it and its child with the test, whatever happens.
class ToolRun {
 public:
  ToolRun(const std::filesystem::path& program, const std::filesystem::path& child) {
    _job.reset(::CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(_job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
    std::wstring command = L"\"" + program.wstring() + L"\" parent \"" + child.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                          &startup, &info)) {
      throw std::runtime_error("cannot start " + platform::win32::narrow(program.wstring()));
    }
    _process.reset(info.hProcess);
    UniqueHandle thread(info.hThread);
    ::AssignProcessToJobObject(_job.get(), _process.get());
    ::ResumeThread(thread.get());
    _pid = info.dwProcessId;
  }

  std::uint32_t pid() const { return _pid; }
  // The exit code, or nothing when the program still runs after the wait.
  std::optional<DWORD> wait(DWORD milliseconds) const {
    if (::WaitForSingleObject(_process.get(), milliseconds) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(_process.get(), &code);
    return code;
  }

 private:
  UniqueHandle _job;
  UniqueHandle _process;
  std::uint32_t _pid = 0;
};

TEST(ProcessMonitorWin32, FindsTheToolAndItsChildListsTheChildsWindowAndClosesIt) {
  test::TempDir dir;
  auto program = platform::program_dir() / "plivek_test_tool.exe";
  auto child = dir / "PlivekChildTool.exe";
  std::filesystem::copy_file(program, child);
  ToolRun run(program, child);

  auto processes = platform::make_process_table();
  auto desktop = platform::make_desktop();
  ProcessMonitor monitor(*processes, *desktop);

  const std::string name = "plivek_test_tool.exe";
  ScanResult result;
  for (int attempt = 0; attempt < 300; ++attempt) {
    result = monitor.scan_processes({name, "absent_tool.exe"});
    const auto& records = result.at(name);
    if (records.size() == 2 && records[1].hwnds.size() == 2) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(result.at("absent_tool.exe").empty());
  const auto& records = result.at(name);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pid, run.pid());
  EXPECT_TRUE(iequals(records[0].exe, name)) << records[0].exe;
  EXPECT_TRUE(records[0].hwnds.empty());
  EXPECT_EQ(records[1].exe, "PlivekChildTool.exe");
  // The hidden window and the tool window are left out; the untitled one gets a name.
  std::vector<std::string> titles;
  for (const auto& window : records[1].hwnds) {
    titles.push_back(window.title);
  }
  std::sort(titles.begin(), titles.end());
  ASSERT_EQ(titles, (std::vector<std::string>{"Plivek Test Window", "Unnamed Window"}));
  auto main = std::find_if(records[1].hwnds.begin(), records[1].hwnds.end(),
                           [](const WindowRecord& window) { return window.title == "Plivek Test Window"; });
  EXPECT_EQ(desktop->window_process_id(main->hwnd), records[1].pid);
  EXPECT_EQ(desktop->root_window(main->hwnd), main->hwnd);

  monitor.minimize_window(main->hwnd);
  EXPECT_TRUE(desktop->is_iconic(main->hwnd));
  monitor.activate_window(Json(std::to_string(main->hwnd)));
  EXPECT_FALSE(desktop->is_iconic(main->hwnd));
  EXPECT_TRUE(monitor.is_window_active(main->hwnd));

  monitor.close_window(Json(main->hwnd));
  // The child ends on WM_CLOSE with 0, and the parent hands that code on.
  EXPECT_EQ(run.wait(30000), std::optional<DWORD>(0));
  EXPECT_TRUE(monitor.scan_processes({name}).at(name).empty());
  EXPECT_EQ(desktop->window_process_id(main->hwnd), 0u);
  EXPECT_FALSE(monitor.is_window_active(main->hwnd));
}

}  // namespace
}  // namespace plivek
