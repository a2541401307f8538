/*
 * Checks case folding and case-blind comparison on UTF-8 text. Each pair is compared in both
 * argument orders, and the answer must agree with equality of the two folded keys, so that a
 * lookup by key and a direct comparison never differ. A second test pins the folded form of ASCII
 * text, that folding twice changes nothing more, and how prefixes match.
 */
#include "platform/text_case.h"

#include <gtest/gtest.h>

namespace plivek::platform {
namespace {

TEST(TextCase, LettersBeyondAsciiCompareWithoutCase) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"Ärzte Viewer", "ärzte viewer", true},
      {"Übersicht.exe", "übersicht.exe", true},
      {"C:\\Werkzeuge\\Ärzte", "c:\\werkzeuge\\ärzte", true},
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},
      {"ПРОГРАММА", "программа", true},
      {"Tool.EXE", "tool.exe", true},
      {"", "", true},
      {"Ärzte", "Arzte", false},
      {"ärzte", "ärzte2", false},
      {"tool", "tool ", false},
      // Not UTF-8: only the ASCII letters fold, and different bytes stay different.
      {"A\xff", "a\xff", true},
      {"a\xfe", "a\xff", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(equal_ignoring_case(c.a, c.b), c.equal);
    EXPECT_EQ(equal_ignoring_case(c.b, c.a), c.equal);
    EXPECT_EQ(fold_case(c.a) == fold_case(c.b), c.equal) << "the key agrees with the comparison";
  }
}

TEST(TextCase, KeysKeepAsciiInLowerCaseAndPrefixesFold) {
  EXPECT_EQ(fold_case("Tool_Name-1.EXE"), "tool_name-1.exe");
  EXPECT_EQ(fold_case(fold_case("Ärzte")), fold_case("ÄRZTE"));
  EXPECT_TRUE(starts_with_ignoring_case("ÜBERSICHT Pro", "übersicht"));
  EXPECT_TRUE(starts_with_ignoring_case("Tool", ""));
  // All four letters match once folded, but the text ends before the prefix does, which must give
  // false.
  EXPECT_FALSE(starts_with_ignoring_case("Über", "übersicht"));
}

}  // namespace
}  // namespace plivek::platform
