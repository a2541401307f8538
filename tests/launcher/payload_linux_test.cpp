/*
 * Checks the Linux side of expand_path: which texts count as absolute, how the home folder is
 * filled in, and how the case of variable names matters. Results are compared as UTF-8 text, with
 * no value where the path is refused.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "launcher/payload.h"
#include "support/test_support.h"

namespace plivek::payload {
namespace {

std::optional<std::string> expand(const std::string& text, std::optional<std::filesystem::path> base = std::nullopt) {
  auto path = expand_path(text, base);
  return path ? std::optional(path_utf8(*path)) : std::nullopt;
}

TEST(PayloadLinux, PathRules) {
  test::ScopedEnv home("HOME", std::string("/home/tester"));
  const std::filesystem::path base = "/opt/Vendor";
  EXPECT_EQ(expand("/opt/x/../y//tool"), "/opt/y/tool");
  EXPECT_EQ(expand("bin/tool", base), "/opt/Vendor/bin/tool");
  // Two of the four ".." steps use up /opt/Vendor; the others stay at the root.
  EXPECT_EQ(expand("../../../../etc/tool", base), "/etc/tool");
  EXPECT_EQ(expand("~/bin/tool"), "/home/tester/bin/tool");
  EXPECT_EQ(expand("~"), "/home/tester");
  // Windows forms are ordinary relative names here.
  EXPECT_EQ(expand("C:\\Vendor\\tool.exe"), std::nullopt);
  EXPECT_EQ(expand("C:\\Vendor\\tool.exe", base), "/opt/Vendor/C:\\Vendor\\tool.exe");
  EXPECT_EQ(expand("\\\\server\\share\\tool.exe"), std::nullopt);
}

TEST(PayloadLinux, EnvironmentReferencesPreferAnExactMatch) {
  test::ScopedEnv mixed("PLIVEK_MixedCase", std::string("/mixed"));
  test::ScopedEnv upper("PLIVEK_DUP", std::string("/upper"));
  test::ScopedEnv lower("plivek_dup", std::string("/lower"));
  // No variable has this exact spelling, so the one differing only in case is used. The next two
  // names both exist and each must find its own value.
  EXPECT_EQ(expand("%plivek_mixedcase%/tool"), "/mixed/tool");
  EXPECT_EQ(expand("%PLIVEK_DUP%/tool"), "/upper/tool");
  EXPECT_EQ(expand("%plivek_dup%/tool"), "/lower/tool");
}

}  // namespace
}  // namespace plivek::payload
