/*
 * Names the user, the machine, the system and the login session, each read afresh on every call
 * with no state kept between them. A lookup that fails gives a fallback text instead of an error,
 * so callers get a usable name either way.
 */
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <vector>

#include "platform/environment.h"
#include "platform/session.h"

namespace plivek::platform {
namespace {

// Outside text becomes part of a socket's file name: only letters and digits pass.
std::string letters_and_digits(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The cast is needed because isalnum is undefined for the negative values a plain char can
    // hold. The cap counts kept characters, so "c-2/x" gives "c2x".
    if (std::isalnum(static_cast<unsigned char>(c)) && out.size() < 32) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string current_user_name() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // The entry's strings live in buffer, so the name is copied into the result before buffer goes.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  // A user without a passwd entry (a container's arbitrary uid) is still one user.
  return "uid" + std::to_string(::geteuid());
}

std::string machine_name() {
  utsname names{};
  if (::uname(&names) != 0 || names.nodename[0] == '\0') {
    return "unknown";
  }
  return names.nodename;
}

std::string os_description() {
  utsname names{};
  if (::uname(&names) != 0) {
    return "Linux";
  }
  return std::string(names.sysname) + " " + names.release;
}

std::string login_session_id() {
  if (auto session = get_env("XDG_SESSION_ID")) {
    if (auto id = letters_and_digits(*session); !id.empty()) {
      return id;
    }
  }
  // Reached when the variable is missing or has no letter or digit left after filtering.
  std::ifstream audit("/proc/self/sessionid");
  std::string line;
  if (audit && std::getline(audit, line)) {
    if (auto id = letters_and_digits(line); !id.empty()) {
      return id;
    }
  }
  return "0";
}

void allow_any_foreground_window() {}

}  // namespace plivek::platform
