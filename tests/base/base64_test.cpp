#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace plivek {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      // Both ends of the alphabet, and bytes that a text routine could mangle.
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0\0", 3), "AAAA"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, RoundTripsEveryByteValueWithoutLineBreaks) {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int value = 0; value < 256; ++value) {
      bytes += static_cast<char>(value);
    }
  }
  for (std::size_t size : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
    auto part = bytes.substr(0, size);
    auto text = base64_encode(part);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64_decode(text), part);
  }
}

TEST(Base64, RefusesInvalidText) {
  for (const char* text : {
           "Zg",           // length not a multiple of 4
           "Zg=",          //
           "Z===",         // too much padding
           "=Zg=",         // padding first
           "Zg==Zm8=",     // padding before the end
           "Zm=v",         // padding inside the last group
           "Zh==",         // leftover bits not zero: not the canonical form of "f"
           "Zm9=",         //
           "Zm9v\n",       // line break
           " Zm9v",        // blank
           "Zm9v-_==",     // URL-safe alphabet
           "Zm\xc3\xa4v",  // non-ASCII
       }) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace plivek
