#include "platform/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/linux/posix.h"

extern char** environ;

namespace plivek::platform {
namespace {

using posix::UniqueFd;

std::string errno_text(int error) { return std::strerror(error); }

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    _attr_ok = ::posix_spawnattr_init(&_attr) == 0;
    _actions_ok = ::posix_spawn_file_actions_init(&_actions) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (_attr_ok) {
      ::posix_spawnattr_destroy(&_attr);
    }
    if (_actions_ok) {
      ::posix_spawn_file_actions_destroy(&_actions);
    }
  }
  bool ok() const { return _attr_ok && _actions_ok; }
  posix_spawnattr_t* attr() { return &_attr; }
  posix_spawn_file_actions_t* actions() { return &_actions; }

 private:
  posix_spawnattr_t _attr{};
  posix_spawn_file_actions_t _actions{};
  bool _attr_ok = false;
  bool _actions_ok = false;
};

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so that a wait never ends early; -1 for none.
int remaining_ms(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) {
    return -1;
  }
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

enum class Waited { exited, timed_out, failed };

// Waits for the child to end, reaping it. The child's pidfd wakes the wait the moment it ends;
// kernels without pidfds get a short polling loop instead.
Waited wait_for_child(pid_t pid, const std::optional<Clock::time_point>& deadline, int& status, int& error) {
  UniqueFd pidfd(pidfd_open(pid));
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return Waited::exited;
    }
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      return Waited::failed;
    }
    int left = remaining_ms(deadline);
    if (left == 0) {
      return Waited::timed_out;
    }
    if (pidfd.get() >= 0) {
      pollfd entry{pidfd.get(), POLLIN, 0};
      if (::poll(&entry, 1, left) < 0 && errno != EINTR) {
        error = errno;
        return Waited::failed;
      }
    } else {
      int step = left < 0 ? 20 : std::min(left, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(step));
    }
  }
}

// A child left running after its time limit is reaped whenever it ends, so it does not stay a
// zombie for the launcher's lifetime. The thread touches nothing but the pid.
void reap_later(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread to spare: the child is reaped by the OS when the launcher exits.
  }
}

std::string signal_text(int signal) {
  const char* name = ::strsignal(signal);
  return "the program was ended by signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  RunResult run_and_wait(const RunRequest& request) override {
    if (request.elevated) {
      return RunResult::failed("programs cannot be run with administrator rights on Linux");
    }
    if (request.program.empty()) {
      return RunResult::failed("no program was given");
    }

    // A relative path names a file from the launcher's folder, as it would on Windows, not from the
    // child's working folder.
    std::string program = request.program;
    if (program.find('/') != std::string::npos) {
      std::error_code ignored;
      auto absolute = std::filesystem::absolute(utf8_path(program), ignored);
      if (!ignored) {
        program = path_utf8(absolute);
      }
    }

    std::vector<std::string> args = split_parameters(request.parameters);
    args.insert(args.begin(), request.program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    if (!setup.ok()) {
      return RunResult::failed(errno_text(ENOMEM));
    }
    // The child starts clean: no blocked or ignored signals inherited from the launcher's threads,
    // and none of the launcher's open files (as with handle inheritance off on Windows).
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(setup.attr(), &none);
    ::posix_spawnattr_setsigdefault(setup.attr(), &all);
    ::posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
    std::string working_dir;
    if (request.working_dir && !request.working_dir->empty()) {
      working_dir = path_utf8(*request.working_dir);
      // The spawn would report a missing folder as a missing program.
      std::error_code ignored;
      if (!std::filesystem::is_directory(*request.working_dir, ignored)) {
        return RunResult::failed("the working folder " + working_dir + " does not exist");
      }
      ::posix_spawn_file_actions_addchdir_np(setup.actions(), working_dir.c_str());
    }

    std::optional<Clock::time_point> deadline;
    if (request.timeout_seconds) {
      double seconds = std::max(0.0, *request.timeout_seconds);
      deadline = Clock::now() +
                 std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(seconds, 1e9)));
    }

    pid_t pid = 0;
    int spawned = ::posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (spawned != 0) {
      return RunResult::failed(errno_text(spawned));
    }

    int status = 0;
    int error = 0;
    switch (wait_for_child(pid, deadline, status, error)) {
      case Waited::timed_out:
        reap_later(pid);
        return RunResult::failed(std::string(RUN_TIMED_OUT));
      case Waited::failed:
        return RunResult::failed(errno_text(error));
      case Waited::exited:
        break;
    }
    if (WIFEXITED(status)) {
      return RunResult::exited(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
      return RunResult::failed(signal_text(WTERMSIG(status)));
    }
    return RunResult::failed("the program ended in an unknown way");
  }
};

}  // namespace

ProcessRunner& os_process_runner() {
  static LinuxProcessRunner runner;
  return runner;
}

std::unique_ptr<ProcessRunner> make_os_process_runner() { return std::make_unique<LinuxProcessRunner>(); }

}  // namespace plivek::platform
