/*
 * Checks how installed programs are looked up, using a fake registry that each test fills for
 * itself. A lookup test writes subkeys with install() or the registry's own setters, builds a
 * reader over a list of Uninstall keys, and compares what find() or entries() returns; key_of()
 * and keys_of() reduce those results to plain names. Two tests also count the keys opened, so
 * reading more than needed makes them fail even when the answer is right. The last tests cover the
 * text that names the keys to read and the product code check, and need no registry.
 */
#include "launcher/uninstall_registry.h"

#include <gtest/gtest.h>

#include "fakes/fake_registry.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using platform::RegistryValue;
using test::FakeRegistry;
using test::reg_binary;
using test::reg_dword;
using test::reg_expand_sz;
using test::reg_sz;

// The path is the same in both hives, so only the hive tells the two keys apart. That is why
// keys_of() puts the hive name before each subkey.
const std::string CU_KEY = "Software\\PlivekTest\\Uninstall";
const std::string LM_KEY = "Software\\PlivekTest\\Uninstall";
// The current user's key first, so a machine-wide match can come later in `entries` order.
const std::vector<UninstallKey> TEST_KEYS = {{Hive::current_user, CU_KEY}, {Hive::local_machine, LM_KEY}};

// An empty optional means the value is not written at all, which is a different state from a blank
// string in the registry.
struct Program {
  Hive hive;
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> version;
};

// Subkeys are created in the order given, and the tests count on the reader meeting them in that
// same order within a hive.
void install(FakeRegistry& registry, const std::vector<Program>& programs) {
  for (const auto& program : programs) {
    const std::string path = (program.hive == Hive::current_user ? CU_KEY : LM_KEY) + "\\" + program.key;
    // The key is added on its own first, so a program with neither name nor version still exists
    // as a subkey.
    registry.add_key(program.hive, path);
    if (program.name) {
      registry.set_string(program.hive, path, "DisplayName", *program.name);
    }
    if (program.version) {
      registry.set_string(program.hive, path, "DisplayVersion", *program.version);
    }
  }
}

// Nothing found stays an empty optional, so a row can expect std::nullopt and a failed comparison
// shows the key that was found instead.
std::optional<std::string> key_of(const std::optional<UninstallEntry>& entry) {
  return entry ? std::optional(entry->key) : std::nullopt;
}

// Walks to the end and so reads every entry; a test about partial reading has to step the iterator
// itself. A result looks like "HKEY_LOCAL_MACHINE:LmB".
std::vector<std::string> keys_of(UninstallEntries entries) {
  std::vector<std::string> keys;
  for (const auto& entry : entries) {
    keys.push_back(std::string(platform::hive_name(entry.hive)) + ":" + entry.key);
  }
  return keys;
}

// Each row stores one value as InstallLocation and reads it back through an entry. Trimming
// removes tabs and line ends as well as spaces, a text that is blank after trimming counts as
// absent, and a number is not turned into text: 42 gives no value, not "42".
TEST(UninstallRegistry, EntryTakesOnlyNonBlankStringsTrimmedAndUnexpanded) {
  struct Case {
    const char* label;
    std::optional<RegistryValue> stored;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain string", reg_sz(" \tC:\\Tools\\Foo \r\n"), "C:\\Tools\\Foo"},
      {"expandable string", reg_expand_sz("%ProgramFiles%\\Foo"), "%ProgramFiles%\\Foo"},
      {"blank string", reg_sz("   "), std::nullopt},
      {"empty string", reg_sz(""), std::nullopt},
      {"number", reg_dword(42), std::nullopt},
      {"binary", reg_binary({'C', ':', '\\'}), std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeRegistry registry;
    const std::string path = LM_KEY + "\\Foo";
    // The "missing" row writes no value, so the key must be created here or there would be no
    // entry to look at.
    registry.add_key(Hive::local_machine, path);
    if (c.stored) {
      registry.set_value(Hive::local_machine, path, "InstallLocation", *c.stored);
    }
    UninstallRegistry reader(registry, TEST_KEYS);
    auto entries = reader.entries();
    auto it = entries.begin();
    // Must be an ASSERT, because the next line dereferences the iterator. It ends the whole test,
    // so later rows do not run after a failure here.
    ASSERT_FALSE(it == entries.end()) << c.label;
    EXPECT_EQ(it->install_location, c.expected) << c.label;
  }
}

// The five texts all differ, so two fields read from each other's value would show up. The
// uninstall commands differ in /I against /X and /qn for that reason.
TEST(UninstallRegistry, EntryReadsEachFieldFromItsOwnValue) {
  FakeRegistry registry;
  const std::string path = LM_KEY + "\\{ABC}";
  registry.set_string(Hive::local_machine, path, "DisplayName", "Foo");
  registry.set_string(Hive::local_machine, path, "DisplayVersion", "1.2");
  registry.set_string(Hive::local_machine, path, "InstallLocation", "C:\\Foo");
  registry.set_string(Hive::local_machine, path, "UninstallString", "MsiExec.exe /I{ABC}");
  registry.set_string(Hive::local_machine, path, "QuietUninstallString", "MsiExec.exe /X{ABC} /qn");
  UninstallRegistry reader(registry, TEST_KEYS);
  // Positional values: key, hive, name, version, location, uninstall command, quiet command. The
  // key keeps its stored case although the search below uses "{abc}".
  UninstallEntry expected{
      "{ABC}", Hive::local_machine, "Foo", "1.2", "C:\\Foo", "MsiExec.exe /I{ABC}", "MsiExec.exe /X{ABC} /qn"};
  EXPECT_EQ(reader.find("{abc}", ""), expected);
}

// LmB is expected before LmA, so entries are not sorted, and the machine hive comes first because
// this list, unlike TEST_KEYS, names it first. A missing key, a denied key and a denied subkey
// each drop out without ending the walk: LmLocked is skipped and LmA still follows.
TEST(UninstallRegistry, EntriesFollowKeyOrderAndSkipWhatCannotBeOpened) {
  FakeRegistry registry;
  install(registry, {{Hive::local_machine, "LmB", "B", {}},
                     {Hive::local_machine, "LmLocked", "Locked", {}},
                     {Hive::local_machine, "LmA", "A", {}},
                     {Hive::current_user, "CuZ", "Z", {}}});
  registry.deny(Hive::local_machine, LM_KEY + "\\LmLocked");
  registry.deny(Hive::local_machine, "Software\\Denied");
  const std::vector<UninstallKey> keys = {{Hive::local_machine, "Software\\Missing"},
                                          {Hive::local_machine, "Software\\Denied"},
                                          {Hive::local_machine, LM_KEY},
                                          {Hive::current_user, CU_KEY}};
  UninstallRegistry reader(registry, keys);
  EXPECT_EQ(keys_of(reader.entries()),
            (std::vector<std::string>{"HKEY_LOCAL_MACHINE:LmB", "HKEY_LOCAL_MACHINE:LmA", "HKEY_CURRENT_USER:CuZ"}));
}

// Making the range opens nothing; each step opens just what it needs.
TEST(UninstallRegistry, EntriesAreReadOnlyAsFarAsTheCallerWalks) {
  FakeRegistry registry;
  install(registry, {{Hive::local_machine, "One", "1", {}},
                     {Hive::local_machine, "Two", "2", {}},
                     {Hive::local_machine, "Three", "3", {}}});
  UninstallRegistry reader(registry, TEST_KEYS);
  auto entries = reader.entries();
  EXPECT_EQ(registry.opened_keys(), 0);
  auto it = entries.begin();
  ASSERT_FALSE(it == entries.end());
  EXPECT_EQ(it->key, "One");
  // The current user's key stands first in TEST_KEYS but does not exist here, so the attempt to
  // open it is not part of the count.
  EXPECT_EQ(registry.opened_keys(), 2);  // the Uninstall key and the first subkey
  ++it;
  ASSERT_FALSE(it == entries.end());
  EXPECT_EQ(it->key, "Two");
  // One more than before: the Uninstall key, "One" and "Two". "Three" stays unopened until the
  // caller steps again.
  EXPECT_EQ(registry.opened_keys(), 3);
}

// A key match settles the search at once. Otherwise exact display names are preferred to names
// that merely start with the text, and among equals the wanted version decides, then the machine
// hive, then the order of reading.
TEST(UninstallRegistry, FindChoosesByKeyThenNameThenPrefixThenVersionThenHive) {
  const std::string code = "{8A1B2C3D-0000-4E5F-A6B7-C8D9E0F1A2B3}";
  struct Case {
    const char* label;
    std::vector<Program> programs;  // per hive in enumeration order; the current user's key is read first
    // A blank text means that the criterion is not given; a key name of two spaces falls through
    // to the display name.
    std::string key_name, display_name, wanted;
    std::optional<std::string> expected;  // subkey of the entry found
  };
  const Case cases[] = {
      {"product code in other case",
       {{Hive::local_machine, code, "Foo", "1.0"}},
       "{8a1b2c3d-0000-4e5f-a6b7-c8d9e0f1a2b3}",
       "",
       "",
       code},
      {"key beats an exact display name",
       {{Hive::local_machine, "FooExact", "Foo", "1.0"}, {Hive::local_machine, "FooVendorKey", "Other", "1.0"}},
       "foovendorkey",
       "Foo",
       "",
       "FooVendorKey"},
      {"name is used when the key is absent",
       {{Hive::local_machine, "Foo_is1", "Foo", "1.0"}},
       "NoSuchKey",
       "Foo",
       "",
       "Foo_is1"},
      {"exact name beats a prefix",
       {{Hive::local_machine, "FooX64", "Foo 2.1 (x64)", "2.1"}, {Hive::local_machine, "FooPlain", "Foo", "2.0"}},
       "",
       "Foo",
       "",
       "FooPlain"},
      {"name compares without case and trimmed",
       {{Hive::local_machine, "FooPlain", "FOO", "2.0"}},
       "  ",
       "  foo ",
       "",
       "FooPlain"},
      {"name compares without case beyond ASCII",
       {{Hive::local_machine, "Aerzte", "Ärzte Viewer", "2.0"}},
       "",
       "ärzte viewer",
       "",
       "Aerzte"},
      {"prefix compares without case beyond ASCII",
       {{Hive::local_machine, "Uebersicht", "ÜBERSICHT Pro 3", "3.0"}},
       "",
       "übersicht",
       "",
       "Uebersicht"},
      {"prefixes: the wanted version decides",
       {{Hive::local_machine, "FooHelper", "Foo Helper", "1.0"},
        {Hive::local_machine, "FooX64", "Foo 2.1 (x64)", "2.1"}},
       "",
       "Foo",
       "2.1",
       "FooX64"},
      {"prefixes without a version: the machine hive decides",
       {{Hive::current_user, "FooX64", "Foo 2.1 (x64)", "2.1"},
        {Hive::local_machine, "FooHelper", "Foo Helper", "1.0"}},
       "",
       "Foo",
       "",
       "FooHelper"},
      {"second match has the wanted version",
       {{Hive::local_machine, "First", "Foo", "1.0"}, {Hive::local_machine, "Second", "Foo", "2.0"}},
       "",
       "Foo",
       "2.0",
       "Second"},
      {"no version matches: a later machine-wide match beats a per-user one",
       {{Hive::current_user, "PerUser", "Foo", "1.0"}, {Hive::local_machine, "Machine", "Foo", "2.0"}},
       "",
       "Foo",
       "3.0",
       "Machine"},
      {"8.6.4.0 is not 8.6.4",
       {{Hive::current_user, "Exact", "Foo", "8.6.4"}, {Hive::current_user, "Padded", "Foo", "8.6.4.0"}},
       "",
       "Foo",
       "8.6.4",
       "Exact"},
      {"8.6.4.0 is not 8.6.4, so the hive decides",
       {{Hive::current_user, "PerUser", "Foo", "8.6.3"}, {Hive::local_machine, "Padded", "Foo", "8.6.4.0"}},
       "",
       "Foo",
       "8.6.4",
       "Padded"},
      {"all per-user: the first is taken",
       {{Hive::current_user, "A", "Foo", "1.0"}, {Hive::current_user, "B", "Foo", {}}},
       "",
       "Foo",
       "",
       "A"},
      {"an entry without a display name matches only by key",
       {{Hive::local_machine, "Foo", {}, "1.0"}},
       "",
       "Foo",
       "",
       std::nullopt},
      {"nothing matches", {{Hive::local_machine, "Bar", "Bar", "1.0"}}, "Baz", "Foo", "", std::nullopt},
      {"the key does not match a display name prefix",
       {{Hive::local_machine, "Other", "Foo", "1.0"}},
       "Fo",
       "",
       "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    // A new registry for each row, since programs left from an earlier row would compete in the
    // next.
    FakeRegistry registry;
    install(registry, c.programs);
    UninstallRegistry reader(registry, TEST_KEYS);
    EXPECT_EQ(key_of(reader.find(c.key_name, c.display_name, c.wanted)), c.expected) << c.label;
  }
}

// The stored name " " would equal a blank search after trimming, and an empty prefix would fit
// "Foo" too, so blank input has to be turned away before any matching. The count of zero shows
// that no key is even opened.
TEST(UninstallRegistry, FindWithBothNamesBlankSearchesNothing) {
  FakeRegistry registry;
  install(registry, {{Hive::local_machine, "Blank", " ", {}}, {Hive::local_machine, "Foo", "Foo", "1.0"}});
  UninstallRegistry reader(registry, TEST_KEYS);
  EXPECT_EQ(reader.find(" ", "\t", "1.0"), std::nullopt);
  EXPECT_EQ(registry.opened_keys(), 0);
}

TEST(UninstallRegistry, SeveralMatchesAreLoggedOnceWithKeysAndVersions) {
  FakeRegistry registry;
  install(registry, {{Hive::current_user, "PerUser", "Foo Tool", {}},
                     {Hive::local_machine, "{AB-12}", "Foo 2 (x64)", "2.0"},
                     {Hive::local_machine, "Bar", "Bar", "1.0"}});
  // Declared before the reader because the callback writes to it by reference.
  std::vector<std::string> warnings;
  UninstallRegistry reader(registry, TEST_KEYS, [&](const std::string& line) { warnings.push_back(line); });

  // Both names start with "foo" and no version is wanted, so the machine hive picks {AB-12}. The
  // warning still lists the matches in reading order, not winner first, and an entry without a
  // version gets empty parentheses.
  EXPECT_EQ(key_of(reader.find("", "foo", "")), "{AB-12}");
  EXPECT_EQ(warnings, std::vector<std::string>{"2 installed programs match 'foo': PerUser (), {AB-12} (2.0)"});

  // The key name is what was looked for when one was given, even when the match came by display name.
  warnings.clear();
  // The key name is logged trimmed, without the blanks around it.
  EXPECT_EQ(key_of(reader.find(" NoSuchKey ", "Foo", "")), "{AB-12}");
  EXPECT_EQ(warnings, std::vector<std::string>{"2 installed programs match 'NoSuchKey': PerUser (), {AB-12} (2.0)"});

  warnings.clear();
  // A single match leaves nothing ambiguous and logs nothing.
  EXPECT_EQ(key_of(reader.find("bar", "", "")), "Bar");
  EXPECT_TRUE(warnings.empty());
}

TEST(UninstallRegistry, ParseKeySpec) {
  struct Case {
    const char* text;
    std::vector<UninstallKey> expected;
  };
  // In the quoted row the text is split at semicolons, then blanks and quotes are stripped from
  // each part. HKCR is not an accepted hive, so that part is dropped while its neighbours stay.
  // Blanks around the separator after the hive go too, but those inside a path stay, as in "B C".
  // Slashes become backslashes, and a hive without a path yields nothing.
  const Case cases[] = {
      {"hkcu/Software/Test", {{Hive::current_user, "Software\\Test"}}},
      {"HKU\\Software\\Test", {}},
      {"HKCU\\Software\\Mine;HKLM\\Software\\Other",
       {{Hive::current_user, "Software\\Mine"}, {Hive::local_machine, "Software\\Other"}}},
      {" \"HKEY_LOCAL_MACHINE\\Software\\Quoted\" ; HKCR\\Nope ;  hkey_current_user \\ Software\\Spaced  ",
       {{Hive::local_machine, "Software\\Quoted"}, {Hive::current_user, "Software\\Spaced"}}},
      {"HKLM\\Software\\A\\B C", {{Hive::local_machine, "Software\\A\\B C"}}},
      {"HKCU", {}},
      {"HKCU\\   ", {}},
      {"\\Software\\NoHive", {}},
      {"", {}},
      {" ; ;", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_key_spec(c.text), c.expected) << c.text;
  }
}

// Each value sits in its own block, so one override ends before the next begins.
TEST(UninstallRegistry, KeysFromEnvironmentFallBackToTheDefaults) {
  {
    test::ScopedEnv env("PLIVEK_UNINSTALL_KEYS", "hkcu/Software/Test");
    EXPECT_EQ(uninstall_keys_from_environment(), (std::vector<UninstallKey>{{Hive::current_user, "Software\\Test"}}));
  }
  {
    // HKU parses to an empty list, and an empty list leads to the defaults just as an unset
    // variable does.
    test::ScopedEnv env("PLIVEK_UNINSTALL_KEYS", "HKU\\Software\\Test");
    EXPECT_EQ(uninstall_keys_from_environment(), UNINSTALL_KEYS);
  }
  {
    test::ScopedEnv env("PLIVEK_UNINSTALL_KEYS", std::nullopt);
    EXPECT_EQ(uninstall_keys_from_environment(), UNINSTALL_KEYS);
  }
  // The order counts as well as the content, because the first of otherwise equal matches is
  // taken. The Wow6432Node key is where 64-bit Windows keeps the entries of 32-bit programs.
  EXPECT_EQ(UNINSTALL_KEYS,
            (std::vector<UninstallKey>{
                {Hive::local_machine, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                {Hive::local_machine, "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                {Hive::current_user, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
            }));
}

// Only the braces at both ends are looked at, after trimming; the text between them need not be a
// GUID, so "{abc}" passes.
TEST(UninstallRegistry, IsProductCode) {
  EXPECT_TRUE(is_product_code("{8A1B2C3D-0000-4E5F-A6B7-C8D9E0F1A2B3}"));
  EXPECT_TRUE(is_product_code("  {abc} "));
  EXPECT_FALSE(is_product_code("Foo_is1"));
  EXPECT_FALSE(is_product_code("{abc"));
  EXPECT_FALSE(is_product_code("abc}"));
  EXPECT_FALSE(is_product_code("{"));
  EXPECT_FALSE(is_product_code(""));
}

}  // namespace
}  // namespace plivek
