/*
 * Runs the system registry object against a real Windows registry, below scratch keys made for
 * each test. For reading, values and subkeys are planted through ScratchKey and then read through
 * the object. For writing it goes the other way: the object writes and RegGetValueW reads back, so
 * a mistake shared by the object's own reader and writer cannot hide. Absent things are ordinary
 * results throughout: a null key, an empty optional or a false return.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/registry.h"
#include "platform/win32/wide.h"
#include "support/scratch_key_win32.h"

namespace plivek::platform {
namespace {

using test::ScratchKey;

TEST(SystemRegistryWin32, ReadsEveryValueTypeAsStored) {
  ScratchKey scratch(HKEY_CURRENT_USER, "PlivekTestRegistry");
  // The empty first argument means the scratch key itself, not a subkey. The accented letter and
  // the check mark show that text survives the change between UTF-8 and the registry's UTF-16.
  scratch.set_text("", "Text", "Wörk ✓ C:\\Tools");
  scratch.set_text("", "Expand", "%ProgramFiles%\\Foo", REG_EXPAND_SZ);
  // A value with an empty name is the key's default value.
  scratch.set_text("", "", "default value");
  // Four different bytes, so a swapped byte order or a lost half would change the number. The
  // QWORD below does the same with eight.
  scratch.set_dword("", "Dword", 0x01020304);
  const std::uint64_t qword = 0x0102030405060708ULL;
  scratch.set_raw("", "Qword", REG_QWORD, &qword, sizeof(qword));
  const BYTE binary[] = {0x03, 0x00, 0xff};
  scratch.set_raw("", "Binary", REG_BINARY, binary, sizeof(binary));
  // The literal adds a NUL of its own, so the array holds a, NUL, b, NUL, NUL: five units with the
  // double NUL that ends a multi-string.
  const wchar_t multi[] = L"a\0b\0";
  scratch.set_raw("", "Multi", REG_MULTI_SZ, multi, sizeof(multi));
  // Written without a terminating NUL, as some installers do.
  const wchar_t bare[] = {L'n', L'o', L'n', L'u', L'l'};
  // Five units make 10 bytes and none of them is a NUL. The reader has to go by the stored size;
  // searching for a terminator would run past the data.
  scratch.set_raw("", "Unterminated", REG_SZ, bare, sizeof(bare));
  const wchar_t empty_text[] = L"";
  // Zero bytes, not even a terminator. This must still come back as a present value with empty
  // text, unlike "Missing" below.
  scratch.set_raw("", "Empty", REG_SZ, empty_text, 0);

  auto registry = make_system_registry();
  auto key = registry->open_for_reading(Hive::current_user, scratch.path());
  ASSERT_NE(key, nullptr);

  auto text = key->query_value("Text");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, RegistryValueType::string);
  EXPECT_EQ(text->text, "Wörk ✓ C:\\Tools");

  auto expand = key->query_value("expand");  // value names ignore case
  ASSERT_TRUE(expand);
  EXPECT_EQ(expand->type, RegistryValueType::expand_string);
  // The variable stays as written: reading reports the stored text and leaves expansion to the
  // caller.
  EXPECT_EQ(expand->text, "%ProgramFiles%\\Foo");

  EXPECT_EQ(key->query_value("")->text, "default value");

  auto dword = key->query_value("Dword");
  ASSERT_TRUE(dword);
  EXPECT_EQ(dword->type, RegistryValueType::dword);
  EXPECT_EQ(dword->number, 0x01020304U);

  auto read_qword = key->query_value("Qword");
  ASSERT_TRUE(read_qword);
  EXPECT_EQ(read_qword->type, RegistryValueType::qword);
  EXPECT_EQ(read_qword->number, qword);

  auto read_binary = key->query_value("Binary");
  ASSERT_TRUE(read_binary);
  EXPECT_EQ(read_binary->type, RegistryValueType::binary);
  EXPECT_EQ(read_binary->bytes, (std::vector<std::uint8_t>{0x03, 0x00, 0xff}));

  auto read_multi = key->query_value("Multi");
  ASSERT_TRUE(read_multi);
  // Multi-strings have no type of their own here. They come back as other and must not pass for
  // text.
  EXPECT_EQ(read_multi->type, RegistryValueType::other);
  EXPECT_FALSE(read_multi->is_text());

  EXPECT_EQ(key->query_value("Unterminated")->text, "nonul");
  auto empty = key->query_value("Empty");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");

  EXPECT_FALSE(key->query_value("Missing"));
}

TEST(SystemRegistryWin32, EnumeratesAndOpensSubkeysInBothHives) {
  // Writing below HKEY_LOCAL_MACHINE normally needs administrator rights, so this test depends on
  // the account it runs under.
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    ScratchKey scratch(hive, "PlivekTestRegistryEnum");
    scratch.create("{8A1B2C3D-0000-4E5F-A6B7-C8D9E0F1A2B3}");
    // Creates two levels at once. Only Foo_is1 may appear in the list below, because enumeration
    // covers direct children.
    scratch.create("Foo_is1\\Nested");
    scratch.create("Ünïcode tool");
    scratch.set_text("Foo_is1", "DisplayName", "Foo");

    auto registry = make_system_registry();
    auto key = registry->open_for_reading(hive == HKEY_CURRENT_USER ? Hive::current_user : Hive::local_machine,
                                          scratch.path());
    ASSERT_NE(key, nullptr);
    std::vector<std::string> names;
    // subkey_name gives an empty optional for the first index past the end, which ends the loop.
    for (std::uint32_t index = 0; auto name = key->subkey_name(index); ++index) {
      names.push_back(*name);
    }
    // Sorting frees the test from the order of enumeration. Strings compare by unsigned bytes, so
    // "F" (0x46) comes before "{" (0x7B), and "Ü", which starts with 0xC3 in UTF-8, comes last.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Foo_is1", "{8A1B2C3D-0000-4E5F-A6B7-C8D9E0F1A2B3}", "Ünïcode tool"}));

    auto foo = key->open_subkey("FOO_IS1");
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->query_value("DisplayName")->text, "Foo");
    EXPECT_EQ(key->open_subkey("Missing"), nullptr);
  }
  auto registry = make_system_registry();
  EXPECT_EQ(registry->open_for_reading(Hive::current_user, "Software\\PlivekTestNoSuchKey"), nullptr);
}

TEST(SystemRegistryWin32, WritesCreateTheKeyAndDeletesReportWhatWasThere) {
  ScratchKey scratch(HKEY_CURRENT_USER, "PlivekTestRegistryWrite");
  auto registry = make_system_registry();
  // Neither Deeper nor Run exists yet, so open_for_writing has to create both levels.
  const std::string path = scratch.path() + "\\Deeper\\Run";
  {
    auto key = registry->open_for_writing(Hive::current_user, path);
    key->set_string("PlivekLauncher", "\"C:\\Program Files\\Plivek\\Wörk.exe\" --minimized");
    // Shorter than the first value, so any tail left over from it would show in the read-back.
    key->set_string("PlivekLauncher", "\"C:\\Plivek\\launcher.exe\"");  // replaces
  }
  // Read back through the Windows API itself.
  wchar_t buffer[256] = {};
  // RegGetValueW takes and returns this size in bytes, not in characters.
  DWORD size = sizeof(buffer);
  DWORD type = 0;
  // RRF_RT_ANY lets a value of any type through, which gives the REG_SZ check below its meaning.
  ASSERT_EQ(::RegGetValueW(HKEY_CURRENT_USER, win32::widen(path).c_str(), L"PlivekLauncher", RRF_RT_ANY, &type, buffer,
                           &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(win32::narrow(buffer), "\"C:\\Plivek\\launcher.exe\"");

  auto key = registry->open_for_writing(Hive::current_user, path);
  EXPECT_TRUE(key->delete_value("PlivekLauncher"));
  // Deleting a value that is already gone is no error; the result only tells whether there was
  // one.
  EXPECT_FALSE(key->delete_value("PlivekLauncher"));
  EXPECT_FALSE(registry->open_for_reading(Hive::current_user, path)->query_value("PlivekLauncher"));

  // A key opened for reading refuses writes with a reason instead of pretending to succeed.
  auto reading = registry->open_for_reading(Hive::current_user, path);
  EXPECT_THROW(reading->set_string("x", "y"), RegistryError);
}

}  // namespace
}  // namespace plivek::platform
