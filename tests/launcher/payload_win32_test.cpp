/*
 * Checks the Windows side of expand_path: drives, network shares, both slash directions, the
 * profile folder and variable names in any case. The last test takes its expected results from the
 * system's own full-path function instead of fixed text.
 */
#include <windows.h>

#include <cstring>

#include <gtest/gtest.h>

#include "base/text.h"
#include "launcher/payload.h"
#include "platform/environment.h"
#include "support/test_support.h"

namespace plivek::payload {
namespace {

std::optional<std::string> expand(const std::string& text, std::optional<std::filesystem::path> base = std::nullopt) {
  auto path = expand_path(text, base);
  return path ? std::optional(path_utf8(*path)) : std::nullopt;
}

TEST(PayloadWin32, PathRules) {
  test::ScopedEnv profile("USERPROFILE", std::string("C:\\users\\tester"));
  const std::filesystem::path base = L"C:\\Vendor";
  EXPECT_EQ(expand("bin\\tool.exe"), std::nullopt);
  EXPECT_EQ(expand("bin\\tool.exe", base), "C:\\Vendor\\bin\\tool.exe");
  EXPECT_EQ(expand("bin/tool.exe", base), "C:\\Vendor\\bin\\tool.exe");
  EXPECT_EQ(expand("..\\..\\..\\tool.exe", base), "C:\\tool.exe");
  EXPECT_EQ(expand("D:/Tools/./a/../tool.exe", base), "D:\\Tools\\tool.exe");
  EXPECT_EQ(expand("\\\\server\\share\\apps\\..\\tool.exe"), "\\\\server\\share\\tool.exe");
  // A path with a root but no drive takes the drive of the base. Without a base it is refused, as
  // is "C:tool.exe", which names a drive but no root and would depend on that drive's current
  // folder.
  EXPECT_EQ(expand("\\tool.exe", base), "C:\\tool.exe");
  EXPECT_EQ(expand("\\tool.exe"), std::nullopt);
  EXPECT_EQ(expand("C:tool.exe"), std::nullopt);
  EXPECT_EQ(expand("/usr/bin/tool"), std::nullopt);
  EXPECT_EQ(expand("~\\Tools\\x.exe"), "C:\\users\\tester\\Tools\\x.exe");
  EXPECT_EQ(expand("\"C:\\Program Files\\Vendor\\tool.exe\""), "C:\\Program Files\\Vendor\\tool.exe");
}

TEST(PayloadWin32, ExpandsProgramFilesWithoutRegardToCase) {
  // The folder differs between systems, so the expected text is built from the variable's actual
  // value, which must be present before it is dereferenced.
  auto program_files = platform::get_env("ProgramFiles");
  ASSERT_TRUE(program_files && !program_files->empty());
  EXPECT_EQ(expand("%ProgramFiles%\\Vendor\\tool.exe"), *program_files + "\\Vendor\\tool.exe");
  EXPECT_EQ(expand("%PROGRAMFILES%\\Vendor\\tool.exe"), *program_files + "\\Vendor\\tool.exe");
  EXPECT_EQ(expand("%NoSuchVar%\\tool.exe"), std::nullopt);
}

// For absolute paths the system's own full-path rules collapse the same way.
TEST(PayloadWin32, NormalisesLikeTheSystem) {
  const char* paths[] = {
      "C:\\a\\..\\b\\tool.exe",       "C:/x//y/./z.exe", "C:\\..\\..\\x.exe", "\\\\server\\share\\a\\..\\b.exe",
      "D:\\Tools\\.\\bin\\..\\t.exe",
  };
  for (const char* path : paths) {
    // Widening character by character is enough because the sample paths are plain ASCII; the same
    // holds for narrowing the result below.
    std::wstring wide(path, path + std::strlen(path));
    wchar_t full[MAX_PATH];
    DWORD length = ::GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr);
    ASSERT_GT(length, 0u) << path;
    // On success the returned length leaves out the terminating NUL, so it is the exact number of
    // characters to take.
    std::wstring expected(full, length);
    EXPECT_EQ(expand(path), std::string(expected.begin(), expected.end())) << path;
  }
}

}  // namespace
}  // namespace plivek::payload
