/*
 * Checks path resolution and normalisation as pure text work, with one table for each path style.
 * Each case goes through resolve_path when it has a base, then through normalise_path, and the end
 * result is compared. No value means that the path could not be made absolute.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

namespace plivek {
namespace {

// Both families run on every OS: the rules are lexical, and the Windows ones also get the
// sanitizer build this way.
TEST(PathText, WindowsRules) {
  struct Case {
    const char* base;  // nullptr: normalise `path` alone
    const char* path;
    std::optional<std::string> expected;
  };
  // Steps above the root are dropped, so "C:\..\..\x" gives "C:\x", and for a network path the
  // share belongs to the root and survives "..". "c:bin" resolves against a base on the same
  // drive, whatever the letter's case; "D:bin" has no answer, because a base on C: does not tell
  // the current folder of D:.
  const Case cases[] = {
      {nullptr, "C:\\Vendor\\bin\\..\\.\\tool.exe", "C:\\Vendor\\tool.exe"},
      {nullptr, "c:/Vendor//bin/", "c:\\Vendor\\bin"},
      {nullptr, "C:\\..\\..\\x", "C:\\x"},
      {nullptr, "C:\\", "C:\\"},
      {nullptr, "\\\\server\\share\\a\\..\\b.exe", "\\\\server\\share\\b.exe"},
      {nullptr, "//server/share/../x", "\\\\server\\share\\x"},
      {nullptr, "\\\\server\\share", "\\\\server\\share\\"},
      {nullptr, "\\\\server", std::nullopt},
      {nullptr, "\\\\", std::nullopt},
      {nullptr, "C:relative", std::nullopt},
      {nullptr, "\\rooted", std::nullopt},
      {nullptr, "bin\\tool.exe", std::nullopt},
      {"C:\\Vendor", "bin\\tool.exe", "C:\\Vendor\\bin\\tool.exe"},
      {"C:\\Vendor\\", "..\\Other\\tool.exe", "C:\\Other\\tool.exe"},
      {"C:\\Vendor", "D:\\tool.exe", "D:\\tool.exe"},
      {"C:\\Vendor", "\\tool.exe", "C:\\tool.exe"},
      {"\\\\srv\\tools\\Vendor", "\\tool.exe", "\\\\srv\\tools\\tool.exe"},
      {"C:\\Vendor", "c:bin\\tool.exe", "C:\\Vendor\\bin\\tool.exe"},
      {"C:\\Vendor", "D:bin\\tool.exe", std::nullopt},
      {"Vendor", "tool.exe", std::nullopt},
      {"C:\\Vendor", "\\\\incomplete", std::nullopt},
  };
  for (const auto& c : cases) {
    // A refusal in either step ends as no value, so the table does not show which step refused.
    std::optional<std::string> result = c.base ? resolve_path(c.base, c.path, PathStyle::windows) : c.path;
    if (result) {
      result = normalise_path(*result, PathStyle::windows);
    }
    EXPECT_EQ(result, c.expected) << (c.base ? c.base : "(none)") << " + " << c.path;
  }
  EXPECT_TRUE(is_absolute_path("\\\\server\\share", PathStyle::windows));
  // A leading slash without a drive or server is only rooted under the Windows rules.
  EXPECT_FALSE(is_absolute_path("/usr/bin", PathStyle::windows));
}

TEST(PathText, PosixRules) {
  struct Case {
    const char* base;
    const char* path;
    std::optional<std::string> expected;
  };
  // "/opt/vendor/" with "../../../etc" climbs two folders to the root, where the third step up has
  // no effect, giving "/etc". Drive letters mean nothing here, so "C:\Vendor" is an ordinary
  // relative name.
  const Case cases[] = {
      {nullptr, "/opt/vendor/bin/../tool", "/opt/vendor/tool"},
      {nullptr, "//opt///x/./", "/opt/x"},
      {nullptr, "/../..", "/"},
      {nullptr, "C:\\Vendor\\tool.exe", std::nullopt},
      {"/opt/vendor", "bin/tool", "/opt/vendor/bin/tool"},
      {"/opt/vendor/", "../../../etc", "/etc"},
      {"/opt/vendor", "/usr/bin/tool", "/usr/bin/tool"},
      // A backslash is an ordinary character here.
      {"/opt", "a\\..\\b", "/opt/a\\..\\b"},
      {"/opt", "C:\\Vendor", "/opt/C:\\Vendor"},
      {"relative", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::string> result = c.base ? resolve_path(c.base, c.path, PathStyle::posix) : c.path;
    if (result) {
      result = normalise_path(*result, PathStyle::posix);
    }
    EXPECT_EQ(result, c.expected) << (c.base ? c.base : "(none)") << " + " << c.path;
  }
}

}  // namespace
}  // namespace plivek
