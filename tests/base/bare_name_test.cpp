/*
 * Checks BareName, which holds text that is exactly one path component. One table runs through
 * both from and is_bare, so the two must agree on each case, and an accepted name must come back
 * unaltered. The second test covers require, which throws with a message where from returns no
 * value, and then joins an accepted name to a folder.
 */
#include "base/bare_name.h"

#include <gtest/gtest.h>

#include <string>

namespace plivek {
namespace {

TEST(BareName, AcceptsOnlyOneComponentExactlyAsGiven) {
  struct Case {
    // A std::string with an explicit length keeps the NUL inside "Basic\0x"; a plain char pointer
    // would end at it and test "Basic" instead.
    std::string text;
    bool bare;
  };
  const Case cases[] = {
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"/", false},
      {"\\", false},
      {"../x", false},
      {"..\\x", false},
      {"C:", false},
      {"C:x.exe", false},
      {"c:\\x", false},
      {std::string("Basic\0", 6), false},
      {std::string("Basic\0x", 7), false},
      {"a\x01"
       "b",
       false},
      {"a\x7f", false},
      {"tab\there", false},
      {"line\n", false},
      // The catalogue's rules trim names; a name they would change is another name.
      {" lead", false},
      {"trail ", false},
      {"   ", false},
      {"...", true},
      {".hidden", true},
      {"x.", true},
      {"ab:c", true},
      {"Portable_v1.0.zip", true},
      {"Ärzte Viewer 2", true},
      {"1.0 β", true},
      {std::string(255, 'n'), true},
      {std::string(4096, 'n'), true},
  };
  for (const auto& c : cases) {
    auto name = BareName::from(c.text);
    EXPECT_EQ(name.has_value(), c.bare) << '"' << c.text << '"';
    EXPECT_EQ(BareName::is_bare(c.text), c.bare) << '"' << c.text << '"';
    if (name) {
      EXPECT_EQ(name->text(), c.text);
    }
  }
}

TEST(BareName, RequireNamesWhatWasRefusedAndJoinsOnlyTheName) {
  try {
    BareName::require("tool name", "../x");
    ADD_FAILURE() << "accepted ../x";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "tool name '../x' is not a plain file name");
  }
  // Length 6 takes in the NUL after the five letters.
  EXPECT_THROW(BareName::require("tool name", std::string("Basic\0", 6)), std::runtime_error);
  auto name = BareName::require("tool name", "Ärzte Viewer 2");
  std::filesystem::path joined = std::filesystem::path("tools") / name;
  // The join adds one component, so the parent is still the folder it started from.
  EXPECT_EQ(joined.parent_path(), std::filesystem::path("tools"));
  EXPECT_EQ(joined.filename(), name.path());
}

}  // namespace
}  // namespace plivek
