// The reader against the real registry, reached through an override text the way PLIVEK_UNINSTALL_KEYS
// reaches it, with Uninstall keys of the test's own in both hives.
#include <gtest/gtest.h>

#include "launcher/uninstall_registry.h"
#include "support/scratch_key_win32.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using test::ScratchKey;

// googletest builds a new fixture object for each test, so both scratch keys are made anew each
// time. Writing to the machine hive normally needs an elevated process.
class UninstallRegistryWin32 : public ::testing::Test {
 protected:
  // Entries go below "Uninstall" inside the scratch key, so the override texts in the tests must
  // end in that same name.
  void program(const ScratchKey& hive, const std::string& key, const std::string& name, const std::string& version) {
    const std::string subkey = "Uninstall\\" + key;
    hive.set_text(subkey, "DisplayName", name);
    hive.set_text(subkey, "DisplayVersion", version);
    hive.set_text(subkey, "UninstallString", "\"C:\\Vendor\\" + key + "\\uninstall.exe\"");
  }

  std::optional<std::string> key_of(const std::optional<UninstallEntry>& entry) {
    return entry ? std::optional(entry->key) : std::nullopt;
  }

  ScratchKey _user{HKEY_CURRENT_USER, "PlivekTestUninstall"};
  ScratchKey _machine{HKEY_LOCAL_MACHINE, "PlivekTestUninstall"};
};

TEST_F(UninstallRegistryWin32, FindsThroughAnOverrideOfBothHives) {
  const std::string code = "{8A1B2C3D-0000-4E5F-A6B7-C8D9E0F1A2B3}";
  program(_machine, code, "Code Tool", "1.0");
  program(_user, "VendorKey", "Exact Name", "1.0");
  program(_machine, "ExactName", "Exact Name Helper", "1.0");
  program(_user, "NamePlain", "Viewer", "2.0");
  program(_machine, "NameX64", "Viewer 2.1 (x64)", "2.1");
  program(_user, "PerUserPrefix", "Suite 8.6.4 (per user)", "8.6.4");
  program(_machine, "MachinePrefix", "Suite 8.6.4.0", "8.6.4.0");
  program(_user, "PaddedUser", "Editor Pro", "8.6.4.0");
  program(_machine, "PaddedMachine", "Editor Pro", "8.6.4.1");

  // The two parts are written differently, one with slashes and a lower-case hive, one quoted with
  // backslashes, so both forms are parsed on the way to the real registry. The user's key comes
  // first.
  const std::string override_text = "hkcu/" + _user.path() + "/Uninstall;\"HKLM\\" + _machine.path() + "\\Uninstall\"";
  // Must be set before uninstall_keys_from_environment() runs below, which reads the variable.
  test::ScopedEnv env("PLIVEK_UNINSTALL_KEYS", override_text);
  auto registry = platform::make_system_registry();
  std::vector<std::string> warnings;
  UninstallRegistry reader(*registry, uninstall_keys_from_environment(),
                           [&](const std::string& line) { warnings.push_back(line); });
  // If the override did not parse, the reader would get the three default keys and search the
  // programs really installed on this machine. Stopping here prevents that.
  ASSERT_EQ(reader.keys().size(), 2U);

  struct Case {
    const char* label;
    std::string key_name, display_name, wanted;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"product code in lower case", "{8a1b2c3d-0000-4e5f-a6b7-c8d9e0f1a2b3}", "", "", code},
      {"key beats an exact display name", "exactname", "Exact Name", "", "ExactName"},
      {"exact name beats a prefix", "", "viewer", "", "NamePlain"},
      {"prefixes: the wanted version decides", "", "Suite", "8.6.4", "PerUserPrefix"},
      {"prefixes: the machine hive decides without a version match", "", "Suite", "9.0", "MachinePrefix"},
      {"8.6.4.0 is not 8.6.4: the machine hive decides", "", "Editor Pro", "8.6.4", "PaddedMachine"},
      {"the wanted version picks the per-user entry", "", "Editor Pro", "8.6.4.0", "PaddedUser"},
      {"nothing matches", "NoSuchKey", "No Such Tool", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_of(reader.find(c.key_name, c.display_name, c.wanted)), c.expected) << c.label;
  }
  // One warning for each of the two "Suite" and two "Editor Pro" rows. "viewer" adds none although
  // "Viewer 2.1 (x64)" starts with it, because prefixes are not considered once an exact name is
  // found.
  EXPECT_EQ(warnings.size(), 4U);

  auto found = reader.find(code, "");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->hive, Hive::local_machine);
  EXPECT_EQ(found->display_name, "Code Tool");
  // The quotes inside the stored command survive; they are part of the value.
  EXPECT_EQ(found->uninstall_string, "\"C:\\Vendor\\" + code + "\\uninstall.exe\"");
}

// Covers the stored types with the real registry: an expandable string keeps its %ProgramFiles%, a
// blank string reads like a missing one, and numbers are not converted.
TEST_F(UninstallRegistryWin32, ValuesAreTakenOnlyAsStoredStrings) {
  _user.set_text("Uninstall\\Expand", "DisplayName", "  Expand Tool  ");
  _user.set_text("Uninstall\\Expand", "InstallLocation", "%ProgramFiles%\\Expand", REG_EXPAND_SZ);
  _user.set_text("Uninstall\\Expand", "QuietUninstallString", "   ");
  _user.set_text("Uninstall\\Number", "DisplayName", "Number Tool");
  _user.set_dword("Uninstall\\Number", "InstallLocation", 42);
  _user.set_dword("Uninstall\\Number", "DisplayVersion", 7);

  test::ScopedEnv env("PLIVEK_UNINSTALL_KEYS", "HKEY_CURRENT_USER\\" + _user.path() + "\\Uninstall");
  auto registry = platform::make_system_registry();
  UninstallRegistry reader(*registry, uninstall_keys_from_environment());

  auto expand = reader.find("", "expand tool");
  ASSERT_TRUE(expand);
  EXPECT_EQ(expand->display_name, "Expand Tool");
  EXPECT_EQ(expand->install_location, "%ProgramFiles%\\Expand");
  EXPECT_EQ(expand->quiet_uninstall_string, std::nullopt);
  EXPECT_EQ(expand->uninstall_string, std::nullopt);

  // Looked up by key, so the result does not depend on any of its values being readable.
  auto number = reader.find("Number", "");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->install_location, std::nullopt);
  EXPECT_EQ(number->display_version, std::nullopt);
  EXPECT_EQ(number->hive, Hive::current_user);
}

}  // namespace
}  // namespace plivek
