#include "base/text.h"

#include <gtest/gtest.h>

namespace plivek {
namespace {

TEST(RepairUtf8, ReplacesEachMaximalInvalidPartWithOneReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ascii", "plain ascii"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"\x80x", r + "x"},
      {"a\xC3", "a" + r},  // cut at the end, as a tail read can cut
      {"\xE2\x82"
       "A",
       r + "A"},                            // a cut three-byte sequence is one replacement
      {"\xF0\x9F\x98x", r + "x"},           // likewise a cut four-byte one
      {"\xC0\xAF", r + r},                  // overlong: invalid lead, then a lone continuation byte
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // UTF-16 surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", r + r + r + r + r},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace plivek
