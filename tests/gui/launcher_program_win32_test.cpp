// PlivekLauncher.exe under Wine, which has no web-view runtime: the shipped program shows its real
// prompt (this test reads it and answers "No") and ends with 1, with the loader beside it and
// without; its test build, whose runtime check says yes, meets the loader's own answer when it asks
// for an environment and takes that for a missing runtime too. And what the shell and the loader
// read from the file itself: the GUI subsystem, the manifest and the icon.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/wide.h"
#include "support/run_program.h"
#include "support/test_support.h"

namespace plivek::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path PROGRAM = PLIVEK_LAUNCHER_PROGRAM;
const fs::path PROBE = PLIVEK_LAUNCHER_PROBE;
const fs::path BARE = PLIVEK_LAUNCHER_BARE_DIR;

const char* const PROMPT_TEXT =
    "Plivek Launcher needs the Microsoft Edge WebView2 Runtime, which is not installed.\n\n"
    "Open the download page now?";

// The updater's entry for the runtime, as an uninstall that left it behind would: the check then
// has to ask the loader too.
class RuntimeRegistration {
 public:
  RuntimeRegistration() {
    remove();
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot create the runtime's updater key");
    }
    const wchar_t* version = L"120.0.2210.91";
    RegSetValueExW(handle, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                   static_cast<DWORD>((wcslen(version) + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
  }
  ~RuntimeRegistration() { remove(); }
  RuntimeRegistration(const RuntimeRegistration&) = delete;
  RuntimeRegistration& operator=(const RuntimeRegistration&) = delete;

 private:
  static constexpr const wchar_t* KEY =
      L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  static void remove() { RegDeleteKeyW(HKEY_CURRENT_USER, KEY); }
};

struct MessageBoxFound {
  HWND box = nullptr;
};

BOOL CALLBACK find_prompt(HWND window, LPARAM param) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (process != GetCurrentProcessId() && std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(window)) {
    reinterpret_cast<MessageBoxFound*>(param)->box = window;
    return FALSE;
  }
  return TRUE;
}

// Another process's window text, asked of its own thread.
std::string window_text(HWND window) {
  std::vector<wchar_t> text(1024);
  DWORD_PTR length = 0;
  if (SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          5000, &length) == 0) {
    return "(no answer)";
  }
  return platform::win32::narrow(std::wstring(text.data(), length).c_str());
}

bool button_shown(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  return button != nullptr && IsWindowVisible(button);
}

struct PromptSeen {
  ProgramRun run;
  bool shown = false;
  std::string caption;
  std::string text;
  bool yes_no = false;
};

// Runs the program, waits for its message box, reads it and answers "No" (so that no browser is
// started); then waits for the program's end.
PromptSeen run_and_answer_no(const fs::path& program) {
  PromptSeen seen;
  auto running = std::async(std::launch::async, [&] { return run_program(program, {}, 90s); });
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (running.wait_for(100ms) != std::future_status::ready && std::chrono::steady_clock::now() < until) {
    MessageBoxFound found;
    EnumWindows(find_prompt, reinterpret_cast<LPARAM>(&found));
    if (found.box == nullptr) {
      continue;
    }
    seen.shown = true;
    seen.caption = window_text(found.box);
    seen.text = window_text(GetDlgItem(found.box, 0xFFFF));  // the message box's text control
    seen.yes_no = button_shown(found.box, IDYES) && button_shown(found.box, IDNO) && !button_shown(found.box, IDOK) &&
                  !button_shown(found.box, IDCANCEL);
    PostMessageW(found.box, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(found.box, IDNO)));
    break;
  }
  seen.run = running.get();
  return seen;
}

class LauncherProgram : public ::testing::Test {
 protected:
  // The web-view data folder, the log and anything else the program keeps in the user's folders
  // stay in this test's own.
  TempDir _home;
  ScopedEnv _profile{"USERPROFILE", platform::win32::narrow(_home.path().wstring().c_str())};
  ScopedEnv _local{"LOCALAPPDATA", platform::win32::narrow((_home / "AppData").wstring().c_str())};
  // A start that ends before the host is up has neither read the settings nor opened the log.
  const fs::path _log_dir = _home / ".plivek_launcher";
};

TEST_F(LauncherProgram, ShipsTheLoaderAndItsNoticesBesideItself) {
  ASSERT_TRUE(fs::exists(PROGRAM)) << PROGRAM;
  EXPECT_TRUE(fs::exists(PROGRAM.parent_path() / "WebView2Loader.dll"));
  const std::string notices = read_file(PROGRAM.parent_path() / "THIRD_PARTY_NOTICES.txt");
  EXPECT_NE(notices.find("WebView2Loader.dll"), std::string::npos);
  EXPECT_FALSE(fs::exists(BARE / "WebView2Loader.dll"));
}

// No runtime: the prompt, word for word, with Yes and No, and exit code 1 after "No". The entry
// alone does not count: the loader is asked, and without the loader beside the program there is
// no runtime either.
TEST_F(LauncherProgram, MissingRuntimeShowsThePromptAndEndsWithOne) {
  struct Case {
    fs::path program;
    bool registered;
  } cases[] = {
      {PROGRAM, false},
      {PROGRAM, true},
      {BARE / PROGRAM.filename(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string() + (c.registered ? " with the updater's entry" : ""));
    std::optional<RuntimeRegistration> registration;
    if (c.registered) {
      registration.emplace();
    }
    const PromptSeen seen = run_and_answer_no(c.program);
    ASSERT_TRUE(seen.shown) << "no prompt; exit " << seen.run.exit_code << "\n" << seen.run.out << seen.run.err;
    EXPECT_EQ(seen.caption, "Plivek Launcher");
    EXPECT_EQ(seen.text, PROMPT_TEXT);
    EXPECT_TRUE(seen.yes_no);
    EXPECT_EQ(seen.run.exit_code, 1) << seen.run.out << seen.run.err;
    EXPECT_FALSE(fs::exists(_log_dir));
  }
}

// Past the check, the loader's answer decides: 0x80070002 from the environment's creation (what
// Wine gives) and a loader that is not there both mean the runtime is missing.
TEST_F(LauncherProgram, EnvironmentThatCannotStartCountsAsMissing) {
  struct Case {
    fs::path program;
    const char* why;
  } cases[] = {
      {PROBE, "0x80070002"},
      {BARE / PROBE.filename(), "not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program.string());
    const ProgramRun run = run_program(c.program, {}, 90s);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("prompt: Plivek Launcher"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(_log_dir));
  }
}

std::string resource_bytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC found = FindResourceW(module, name, type);
  if (found == nullptr) {
    return {};
  }
  HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  return bytes != nullptr ? std::string(static_cast<const char*>(bytes), SizeofResource(module, found)) : std::string();
}

TEST_F(LauncherProgram, IsAGuiProgramWithItsManifestAndIcon) {
  const std::string image = read_file(PROGRAM);
  ASSERT_GT(image.size(), 0x200u);
  LONG header = 0;
  std::memcpy(&header, image.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof header);
  IMAGE_NT_HEADERS64 nt{};
  ASSERT_LE(static_cast<size_t>(header) + sizeof nt, image.size());
  std::memcpy(&nt, image.data() + header, sizeof nt);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI) << "a console would open beside the windows";

  HMODULE module = LoadLibraryExW(PROGRAM.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  // The manifest Windows reads is the one written for the program, whole.
  const std::string manifest = resource_bytes(module, RT_MANIFEST, MAKEINTRESOURCEW(1));
  EXPECT_EQ(manifest, read_file(PLIVEK_LAUNCHER_MANIFEST));
  for (const char* declaration :
       {"<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
        "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
        "<requestedExecutionLevel level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(declaration), std::string::npos) << declaration;
  }

  // Icon 1, the one the shell shows, holds every image of PlivekLauncher.ico and yields an icon.
  const std::string group = resource_bytes(module, RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  const std::string ico = read_file(PLIVEK_LAUNCHER_ICON);
  ASSERT_GE(group.size(), 6u);
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(group.substr(4, 2), ico.substr(4, 2)) << "the number of images differs";
  const int id = LookupIconIdFromDirectoryEx(reinterpret_cast<PBYTE>(const_cast<char*>(group.data())), TRUE, 32, 32,
                                             LR_DEFAULTCOLOR);
  ASSERT_NE(id, 0);
  std::string image32 = resource_bytes(module, RT_ICON, MAKEINTRESOURCEW(id));
  ASSERT_FALSE(image32.empty());
  HICON icon = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(image32.data()), static_cast<DWORD>(image32.size()),
                                        TRUE, 0x00030000, 32, 32, LR_DEFAULTCOLOR);
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) {
    DestroyIcon(icon);
  }
  FreeLibrary(module);
}

}  // namespace
}  // namespace plivek::test
