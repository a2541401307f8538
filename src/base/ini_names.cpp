#include "base/ini_names.h"

namespace plivek::ini_names {

namespace {

constexpr char QUOTE = '"';

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bytes that never appear raw inside the quoted form, whichever place it goes to. Blanks are among
// them so that every quoted form holds an escape, which is what tells it from a name that merely
// begins and ends with a quote.
bool escaped_in_quotes(unsigned char c) {
  switch (c) {
    case ' ':
    case '%':
    case '"':
    case '[':
    case ']':
    case '#':
    case ';':
    case '=':
    case ':':
    case ',':
      return true;
    default:
      return is_control(c);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

bool is_plain(std::string_view name, Place place) {
  if (name.empty()) {
    return true;
  }
  // The reader trims around keys and items, and a leading quote would read as the quoted form.
  if (is_blank(name.front()) || is_blank(name.back()) || name.front() == QUOTE) {
    return false;
  }
  if (place == Place::key && (name.front() == '[' || name.front() == '#' || name.front() == ';')) {
    return false;
  }
  for (unsigned char c : name) {
    if (is_control(c)) {
      return false;
    }
    if (place == Place::key ? (c == '=' || c == ':') : (c == ',' || c == '%')) {
      return false;
    }
  }
  return true;
}

std::string store(std::string_view name, Place place) {
  if (is_plain(name, place)) {
    return std::string(name);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out(1, QUOTE);
  for (unsigned char c : name) {
    if (escaped_in_quotes(c)) {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0x0f];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += QUOTE;
  return out;
}

std::string load(std::string_view stored) {
  if (stored.size() < 2 || stored.front() != QUOTE || stored.back() != QUOTE) {
    return std::string(stored);
  }
  std::string_view inner = stored.substr(1, stored.size() - 2);
  std::string out;
  bool escaped = false;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    char c = inner[i];
    if (c == QUOTE) {
      return std::string(stored);
    }
    if (c != '%') {
      out += c;
      continue;
    }
    int high = i + 2 < inner.size() ? hex_value(inner[i + 1]) : -1;
    int low = high >= 0 ? hex_value(inner[i + 2]) : -1;
    if (low < 0) {
      return std::string(stored);  // not our form: a name that merely looks quoted
    }
    out += static_cast<char>(high * 16 + low);
    escaped = true;
    i += 2;
  }
  return escaped ? out : std::string(stored);
}

}  // namespace plivek::ini_names
