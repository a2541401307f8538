// Start at login against the real registry, in Run and StartupApproved keys of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "launcher/autostart.h"
#include "platform/environment.h"
#include "platform/win32/wide.h"
#include "support/scratch_key_win32.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using platform::win32::widen;

// The same value name goes into both keys: the entry under test is made with it, and the helpers
// below plant and read it in Run and Approved.
const std::string VALUE = "PlivekLauncher_Test";

// Member order matters: the two environment variables take their paths from scratch, and the
// registry is made only once both are set. Destruction runs the other way, so scratch goes last.
struct RunKeys {
  test::ScratchKey scratch{HKEY_CURRENT_USER, "PlivekAutostartTest"};
  test::ScopedEnv run{"PLIVEK_AUTOSTART_RUN_KEY", scratch.path() + "\\Run"};
  test::ScopedEnv approved{"PLIVEK_AUTOSTART_APPROVED_KEY", scratch.path() + "\\Approved"};
  std::unique_ptr<platform::Registry> registry = platform::make_system_registry();

  // The registry stays owned by the fixture, so use the returned Autostart only while its RunKeys
  // is alive.
  std::unique_ptr<Autostart> make() {
    return std::make_unique<Autostart>(make_system_autostart_entry(*registry, VALUE), std::nullopt);
  }
  // Takes the type and bytes raw, so a test can also plant an approval that is empty or is text.
  void set_approved(DWORD type, std::vector<BYTE> data) const {
    scratch.set_raw("Approved", VALUE, type, data.data(), data.size());
  }
  // What Windows finds in the Run key, read without the code under test.
  std::optional<std::wstring> run_value() const {
    wchar_t buffer[2048];
    // RegGetValueW counts in bytes, so this is the byte size of the buffer and not its 2048
    // characters. A longer value would fail the call and read as nullopt.
    DWORD size = sizeof buffer;
    DWORD type = 0;
    // Any type is let through here so that the expectation below can report a wrong one. For
    // strings the call also guarantees the terminating null that the wstring constructor needs.
    if (::RegGetValueW(HKEY_CURRENT_USER, widen(scratch.path() + "\\Run").c_str(), widen(VALUE).c_str(), RRF_RT_ANY,
                       &type, buffer, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    return std::wstring(buffer);
  }
  DWORD approved_values() const {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, widen(scratch.path() + "\\Approved").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
      // A key that cannot be opened counts as holding no values.
      return 0;
    }
    DWORD count = 0;
    ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                       nullptr);
    ::RegCloseKey(key);
    return count;
  }
};

// The tests compare whole records, so a field added to the state has to be added here too. A
// missing command is null, which differs from a Run value that exists but is empty.
Json record(bool enabled, bool minimized, std::optional<std::string> command, bool disabled, bool stale) {
  return {{"enabled", enabled},
          {"minimized", minimized},
          {"command", command ? Json(*command) : Json(nullptr)},
          {"disabled_by_windows", disabled},
          {"stale", stale}};
}

TEST(AutostartWin32, ReadsTheRunAndStartupApprovedValues) {
  const std::string current = "\"" + platform::win32::narrow(platform::program_path().wstring()) + "\"";
  const std::string old = "\"C:\\Old Place\\PlivekLauncher.exe\"";
  struct Approved {
    DWORD type;
    std::vector<BYTE> data;
  };
  struct Case {
    const char* what;
    std::optional<std::string> run;
    std::optional<Approved> approved;
    Json expected;
  };
  // "enabled" says only that a Run value exists: the row switched off in Startup apps still
  // expects true. First byte 0x03 reads as disabled and 0x02 does not; an empty or text approval
  // does not disable either. An empty command is stale, a missing one is not.
  const Case cases[] = {
      {"no value", std::nullopt, std::nullopt, record(false, false, std::nullopt, false, false)},
      {"the quoted program", current, std::nullopt, record(true, false, current, false, false)},
      {"the quoted program, minimized", current + " --minimized", std::nullopt,
       record(true, true, current + " --minimized", false, false)},
      {"an older folder", old, std::nullopt, record(true, false, old, false, true)},
      {"an empty value", "", std::nullopt, record(true, false, "", false, true)},
      {"switched off in Startup apps", current, Approved{REG_BINARY, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       record(true, false, current, true, false)},
      {"switched on in Startup apps", current, Approved{REG_BINARY, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
       record(true, false, current, false, false)},
      {"an empty approval", current, Approved{REG_BINARY, {}}, record(true, false, current, false, false)},
      {"an approval that is text", current, Approved{REG_SZ, {'3', 0, 0, 0}},
       record(true, false, current, false, false)},
      {"an approval without a Run value", std::nullopt, Approved{REG_BINARY, {0x03}},
       record(false, false, std::nullopt, true, false)},
  };
  for (const auto& c : cases) {
    // A new fixture for each row, because rows without a value rely on finding none.
    RunKeys keys;
    if (c.run) {
      keys.scratch.set_text("Run", VALUE, *c.run);
    }
    if (c.approved) {
      keys.set_approved(c.approved->type, c.approved->data);
    }
    EXPECT_EQ(keys.make()->state(), c.expected) << c.what;
  }
}

TEST(AutostartWin32, SetWritesTheRunValueAndNeverTouchesStartupApproved) {
  RunKeys keys;  // no Run key yet: set creates it
  keys.set_approved(REG_BINARY, {0x03, 0, 0, 0});
  auto autostart = keys.make();
  const std::string current = "\"" + platform::win32::narrow(platform::program_path().wstring()) + "\"";

  EXPECT_EQ(autostart->set(true, true), record(true, true, current + " --minimized", true, false));
  EXPECT_EQ(keys.run_value(), widen(current + " --minimized"));
  // Written behind the object's back: the next state() has to read the registry again to see the
  // other folder.
  keys.scratch.set_text("Run", VALUE, "\"C:\\Old Place\\PlivekLauncher.exe\"");
  EXPECT_EQ(autostart->state()["stale"], true);
  EXPECT_EQ(autostart->set(true), record(true, false, current, true, false));
  EXPECT_EQ(keys.run_value(), widen(current));

  EXPECT_EQ(autostart->set(false), record(false, false, std::nullopt, true, false));
  EXPECT_EQ(keys.run_value(), std::nullopt);
  // Switching off twice is allowed, with no Run value left to delete.
  EXPECT_EQ(autostart->set(false)["enabled"], false);
  // Still just the value planted at the start: set added none and removed none.
  EXPECT_EQ(keys.approved_values(), 1u);
}

}  // namespace
}  // namespace plivek
