#include "platform/file_manager.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

extern char** environ;

namespace plivek::platform {

namespace {

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  bool ready = false;
  SpawnSetup() { ready = posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnSetup() {
    if (ready) {
      posix_spawn_file_actions_destroy(&actions);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

bool open_in_file_manager(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return false;
  }
  // Absolute, so the argument can never be read as an option.
  std::string target = std::filesystem::absolute(folder, ec).string();
  if (ec) {
    return false;
  }
  SpawnSetup setup;
  if (!setup.ready) {
    return false;
  }
  // The file manager may live long; it must not keep the log file or any other descriptor of ours.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, program.c_str(), &setup.actions, nullptr, argv, environ) != 0) {
    return false;
  }
  // Not waited for by the caller; a detached reaper keeps the child from lingering as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace plivek::platform
