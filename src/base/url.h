// URL pieces as the launcher needs them: splitting an address into its parts, and percent-encoding
// what a URL cannot carry as it is (blanks, non-ASCII names and versions).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plivek {

// An absolute "scheme://authority/path?query#fragment" address, split without decoding anything.
struct UrlParts {
  std::string scheme;     // as written
  std::string userinfo;   // before '@', without it
  std::string host;       // without the brackets of an IPv6 literal
  bool has_port = false;  // a ':' follows the host, even with nothing after it
  std::string port;
  std::string path;  // from the first '/' after the authority, empty when none
  bool has_query = false;
  std::string query;
  bool has_fragment = false;
  std::string fragment;
};

// Nothing when the text has no "scheme://" at its start or the bracket of an IPv6 host is not closed.
std::optional<UrlParts> parse_url(std::string_view text);

// One path segment with everything but the characters a segment may hold as they are encoded,
// so that '/', '?', '#', '%', blanks and non-ASCII bytes in a name cannot change the address.
std::string percent_encode_segment(std::string_view segment);

// The whole address with only the bytes a URL cannot hold encoded (controls, blanks, non-ASCII,
// and "<>\^`{|}); reserved characters and existing %XX escapes are kept.
std::string encode_url(std::string_view url);

}  // namespace plivek
