/*
 * Splits a URL into its parts and percent-encodes text for use in one. The split takes off the
 * scheme, then the authority, then fragment and query, and what remains is the path; nothing is
 * decoded on the way. The two encoders differ over '%': one escapes each of them, the other keeps
 * escapes already present.
 */
#include "base/url.h"

#include <cctype>

namespace plivek {

namespace {

const char HEX[] = "0123456789ABCDEF";

void append_escape(std::string& out, unsigned char c) {
  out += '%';
  // c is unsigned, so both indexes stay within 0 to 15: '/' is 0x2F and gives "%2F".
  out += HEX[c >> 4];
  out += HEX[c & 0x0F];
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::optional<UrlParts> parse_url(std::string_view text) {
  UrlParts parts;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  if (text.substr(colon + 1, 2) != "//") {
    return std::nullopt;
  }
  parts.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 3);

  // The authority may end at '?' or '#' too, as a URL need not have a path.
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

  // The last '@' counts: "a@b@h" gives the user info "a@b" and the host "h".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  std::string_view after_host;
  // Brackets hold a host with colons of its own: "[a:b]:80" gives the host "a:b" and the port
  // "80".
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    parts.host = std::string(authority.substr(1, close - 1));
    after_host = authority.substr(close + 1);
  } else {
    size_t port_colon = authority.find(':');
    parts.host = std::string(authority.substr(0, port_colon));
    after_host = port_colon == std::string_view::npos ? std::string_view{} : authority.substr(port_colon);
  }
  if (!after_host.empty()) {
    if (after_host[0] != ':') {
      return std::nullopt;
    }
    // A colon alone is enough: "h:" sets has_port and leaves the port empty.
    parts.has_port = true;
    parts.port = std::string(after_host.substr(1));
  }

  // The fragment goes first because it may hold a '?': "/p#a?b" has the fragment "a?b" and no
  // query.
  size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    parts.has_fragment = true;
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    parts.has_query = true;
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  parts.path = std::string(rest);
  return parts;
}

std::string percent_encode_segment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (char ch : segment) {
    unsigned char c = static_cast<unsigned char>(ch);
    // '/' and '%' are not kept, so the text stays one segment: "a/b%" becomes "a%2Fb%25".
    bool keep = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@").find(ch) != std::string_view::npos;
    // std::isalnum follows the locale and may accept bytes of this range.
    if (c >= 0x80) {
      keep = false;
    }
    if (keep) {
      out += ch;
    } else {
      append_escape(out, c);
    }
  }
  return out;
}

// Encoding a second time changes nothing: "5%" becomes "5%25", which is then left as it is.
std::string encode_url(std::string_view url) {
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c == '%') {
      // A '%' that does not start an escape would be read as one by the server.
      if (i + 2 < url.size() && is_hex(url[i + 1]) && is_hex(url[i + 2])) {
        out += '%';
      } else {
        append_escape(out, c);
      }
    } else if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(url[i]) != std::string_view::npos) {
      append_escape(out, c);
    } else {
      out += url[i];
    }
  }
  return out;
}

}  // namespace plivek
