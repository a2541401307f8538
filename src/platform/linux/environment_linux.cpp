/*
 * Reports on the process and its user: environment variables, ids, standard directories, the
 * program's own path and the local time. Directory lookups prefer a non-empty environment variable
 * and otherwise use a derived or fixed path. They neither create the directory nor check that it
 * exists.
 */
#include "platform/environment.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace plivek::platform {

std::optional<std::string> get_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Unset and empty differ here: a variable set to "" gives an empty string, not nullopt.
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

void set_env(const std::string& name, const std::string& value) {
  // The 1 overwrites an existing value; setenv refuses a name that is empty or contains '='.
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
    throw std::runtime_error("cannot set environment variable " + name);
  }
}

void unset_env(const std::string& name) { ::unsetenv(name.c_str()); }

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

static std::optional<std::filesystem::path> non_empty_env_path(const char* name) {
  auto value = get_env(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return std::filesystem::path(*value);
}

std::filesystem::path home_dir() {
  if (auto home = non_empty_env_path("HOME")) {
    return *home;
  }
  // Reached when HOME is unset or empty; the user database then supplies the directory.
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::filesystem::path local_app_data_dir() {
  // LOCALAPPDATA comes first on Linux too, so setting it redirects the directory. With neither
  // variable set and HOME=/home/u, the result is /home/u/.config.
  if (auto dir = non_empty_env_path("LOCALAPPDATA")) {
    return *dir;
  }
  if (auto dir = non_empty_env_path("XDG_CONFIG_HOME")) {
    return *dir;
  }
  return home_dir() / ".config";
}

std::filesystem::path temp_dir() {
  if (auto dir = non_empty_env_path("TMPDIR")) {
    return *dir;
  }
  return "/tmp";
}

std::filesystem::path program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return std::filesystem::current_path() / "plivek-launcher";
  }
  return exe;
}

std::filesystem::path program_dir() { return program_path().parent_path(); }

std::filesystem::path default_install_dir() { return home_dir() / "PlivekTools"; }

LocalTime local_time_now() {
  auto now = std::chrono::system_clock::now();
  auto seconds = std::chrono::system_clock::to_time_t(now);
  // Keeps only the part within the second: 5250 ms gives 250.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::localtime_r(&seconds, &tm);
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms)};
}

bool runs_windows_installers() { return false; }

void set_current_thread_name(const std::string& name) {
  // The kernel keeps at most 15 characters.
  ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace plivek::platform
