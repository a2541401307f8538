/*
 * Checks how a version text splits into number and letter tokens, then runs a table of candidate
 * and current pairs through is_newer, printing the pair that fails.
 */
#include "launcher/version.h"

#include <gtest/gtest.h>

namespace plivek {
namespace {

TEST(Version, ParseSplitsNumbersAndLettersAndDropsSeparators) {
  auto tokens = parse_version("1.0 (BETA)_07");
  // The zero in front of "07" is gone from its token, which fits the table below, where "1.01" is
  // not newer than "1.1".
  std::vector<VersionToken> expected{{true, "1"}, {true, "0"}, {false, "BETA"}, {true, "7"}};
  EXPECT_EQ(tokens, expected);
  EXPECT_TRUE(parse_version("").empty());
}

TEST(Version, IsNewer) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"1.10", "1.9", true},
      {"1.9", "1.10", false},
      {"2.1.0", "2.1", true},
      {"2.1", "2.1.0", false},
      {"2.1", "2.1", false},
      {"1.0 (BETA)", "1.0", true},
      {"v2", "3", true},  // a number meets a text: any difference counts
      {"3", "v2", true},
      {"1.0b", "1.0a", true},
      {"1.0B", "1.0a", false},  // upper case sorts before lower case
      {"99999999999999999999.1", "99999999999999999998.9", true},
      {"1.01", "1.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
}

}  // namespace
}  // namespace plivek
