/*
 * Checks URL encoding, the resolving of redirect-style references against a base, and Base64 round
 * trips.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace plivek {
namespace {

TEST(Url, EncodeUrlEncodesOnlyWhatAUrlCannotHold) {
  EXPECT_EQ(encode_url("http://h:1/a b/é?q=x y#f"), "http://h:1/a%20b/%C3%A9?q=x%20y#f");
  // A % followed by two hex digits counts as already encoded and is kept; any other % becomes %25,
  // so "%zz" turns into "%25zz".
  EXPECT_EQ(encode_url("http://h/already%20done/50%/x%zz"), "http://h/already%20done/50%25/x%25zz");
  EXPECT_EQ(encode_url("http://[::1]:80/a\"b<c>"), "http://[::1]:80/a%22b%3Cc%3E");
}

TEST(Url, ResolveReferenceOfEveryLocationForm) {
  struct Case {
    const char* base;
    const char* reference;
    const char* resolved;
  };
  // A relative "z?r" replaces what follows the last slash of the base path, query included, while
  // "?r" keeps the path "/x/y" and replaces only the query.
  for (const Case& c : std::vector<Case>{
           {"http://a:1/x/y?q", "https://b/z", "https://b/z"},
           {"https://a:1/x/y", "//b:2/z", "https://b:2/z"},
           {"http://a:1/x/y?q", "/z", "http://a:1/z"},
           {"http://a:1/x/y?q", "z?r", "http://a:1/x/z?r"},
           {"http://a:1", "z", "http://a:1/z"},
           {"http://a/x/y?q", "?r", "http://a/x/y?r"},
       }) {
    EXPECT_EQ(resolve_reference(c.base, c.reference), c.resolved) << c.base << " + " << c.reference;
  }
}

TEST(Base64, RoundTripsEveryPaddingLength) {
  EXPECT_EQ(base64_encode("admin:correct horse"), "YWRtaW46Y29ycmVjdCBob3JzZQ==");
  // Lengths 0 to 4 cover no padding, two signs and one.
  for (std::string text : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("abcd"),
                           std::string("\0\xff\x10", 3)}) {
    EXPECT_EQ(base64_decode(base64_encode(text)), text);
  }
  EXPECT_FALSE(base64_decode("abc").has_value());
  EXPECT_FALSE(base64_decode("ab!d").has_value());
}

}  // namespace
}  // namespace plivek
