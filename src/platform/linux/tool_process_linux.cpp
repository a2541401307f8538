#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/linux/posix.h"
#include "platform/processes.h"
#include "platform/tool_process.h"

extern char** environ;

namespace plivek::platform {
namespace {

using posix::UniqueFd;

using Clock = std::chrono::steady_clock;

// How long a tree gets to end on TERM before KILL follows, and how long KILL gets.
constexpr auto TERM_GRACE = std::chrono::seconds(2);
constexpr auto KILL_WAIT = std::chrono::seconds(2);

std::string errno_text(int error) { return std::strerror(error); }

// What the starting side of a failed start reports through the pipe: the step and its errno.
enum class Step : int { session = 1, fork, folder, exec };

struct StartFailure {
  Step step;
  int error;
};

// Only async-signal-safe calls from here on: the launcher has other threads, whose locks a forked
// child may find held.
[[noreturn]] void fail_start(int pipe_fd, Step step) {
  StartFailure failure{step, errno};
  ssize_t ignored = ::write(pipe_fd, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

void close_other_descriptors(int keep, int max_fd) {
  // close_range is one call; the loop serves older kernels.
  bool below = keep <= 3 || ::syscall(SYS_close_range, 3U, static_cast<unsigned>(keep - 1), 0U) == 0;
  bool above = ::syscall(SYS_close_range, static_cast<unsigned>(std::max(keep + 1, 3)), ~0U, 0U) == 0;
  if (below && above) {
    return;
  }
  for (int fd = 3; fd < max_fd; ++fd) {
    if (fd != keep) {
      ::close(fd);
    }
  }
}

// The tool's side of the start: a clean signal state, its own session, its folder, none of the
// launcher's descriptors, then the program.
[[noreturn]] void become_tool(int pipe_fd, const char* program, char* const* argv, char* const* envp,
                              const char* folder, int max_fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    ::sigaction(signal, &standard, nullptr);  // fails harmlessly for KILL, STOP and reserved ones
  }
  if (::setsid() < 0) {
    fail_start(pipe_fd, Step::session);
  }
  if (folder != nullptr && ::chdir(folder) < 0) {
    fail_start(pipe_fd, Step::folder);
  }
  close_other_descriptors(pipe_fd, max_fd);
  ::execve(program, argv, envp);
  fail_start(pipe_fd, Step::exec);
}

std::string failure_text(const StartFailure& failure, const std::string& folder) {
  std::string reason = errno_text(failure.error);
  switch (failure.step) {
    case Step::folder:
      return "cannot enter the working folder " + folder + ": " + reason;
    case Step::session:
    case Step::fork:
      return "cannot start a process of its own: " + reason;
    case Step::exec:
      break;
  }
  return reason;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// One process of a tree being ended. The pidfd pins the process, so a pid that is reused after it
// ended is never signalled; kernels without pidfds fall back to the bare pid.
struct Member {
  pid_t pid = 0;
  UniqueFd fd;
  bool use_pid = false;

  bool alive() const {
    if (use_pid) {
      return ::kill(pid, 0) == 0;
    }
    pollfd entry{fd.get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
  }
  // 0, or the errno of a failed signal to a process still there.
  int signal(int number) const {
    int done = use_pid ? ::kill(pid, number)
                       : static_cast<int>(::syscall(SYS_pidfd_send_signal, fd.get(), number, nullptr, 0U));
    return done == 0 || errno == ESRCH ? 0 : errno;
  }
};

std::optional<Member> pin(pid_t pid) {
  Member member;
  member.pid = pid;
  int fd = pidfd_open(pid);
  if (fd >= 0) {
    member.fd.reset(fd);
    return member;
  }
  if (errno == ENOSYS) {
    member.use_pid = true;
    return member;
  }
  return std::nullopt;  // gone already
}

std::map<pid_t, std::vector<pid_t>> children_by_parent() {
  auto processes = make_process_table()->snapshot();
  if (!processes) {
    throw std::runtime_error("the process list cannot be read");
  }
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& process : *processes) {
    if (process.pid != process.parent_pid) {
      children[static_cast<pid_t>(process.parent_pid)].push_back(static_cast<pid_t>(process.pid));
    }
  }
  return children;
}

// Adds the living descendants of the given processes to the tree, each pinned.
void add_descendants(std::map<pid_t, Member>& tree, std::vector<pid_t> roots) {
  auto children = children_by_parent();
  std::set<pid_t> seen;
  while (!roots.empty()) {
    pid_t parent = roots.back();
    roots.pop_back();
    if (!seen.insert(parent).second) {
      continue;
    }
    for (pid_t child : children[parent]) {
      if (tree.count(child) == 0) {
        if (auto member = pin(child)) {
          tree.emplace(child, std::move(*member));
        }
      }
      roots.push_back(child);
    }
  }
}

bool wait_until_ended(const std::map<pid_t, Member>& tree, Clock::duration limit) {
  auto until = Clock::now() + limit;
  for (;;) {
    bool any = false;
    for (const auto& [pid, member] : tree) {
      any = any || member.alive();
    }
    if (!any) {
      return true;
    }
    if (Clock::now() >= until) {
      return false;
    }
    ::usleep(20 * 1000);
  }
}

class LinuxToolProcesses final : public ToolProcesses {
 public:
  void start(const ToolStart& request) override {
    if (request.program.empty()) {
      throw std::runtime_error("no program was given");
    }
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(request.program, ignored);
    std::string program = path_utf8(ignored ? request.program : absolute);
    std::string folder = path_utf8(request.working_dir);
    if (!folder.empty() && !std::filesystem::is_directory(request.working_dir, ignored)) {
      throw std::runtime_error("the working folder " + folder + " does not exist");
    }

    // Everything the forked side needs is made here: it may not allocate.
    std::vector<std::string> args = split_parameters(request.parameters);
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    char** envp = environ;
    rlimit files{};
    int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                     ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, INT_MAX))
                     : 65536;

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      throw std::runtime_error(errno_text(errno));
    }
    UniqueFd reader(ends[0]);
    UniqueFd writer(ends[1]);

    // Two forks: the middle process ends at once, so the tool's parent is the system, which reaps
    // it; the launcher reaps only the middle one. The pipe closes on exec, or carries the failure.
    pid_t middle = ::fork();
    if (middle < 0) {
      throw std::runtime_error("cannot start a process: " + errno_text(errno));
    }
    if (middle == 0) {
      pid_t tool = ::fork();
      if (tool < 0) {
        fail_start(writer.get(), Step::fork);
      }
      if (tool > 0) {
        ::_exit(0);
      }
      become_tool(writer.get(), program.c_str(), argv.data(), envp, folder.empty() ? nullptr : folder.c_str(), max_fd);
    }
    writer.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }

    StartFailure failure{};
    size_t got = 0;
    while (got < sizeof failure) {
      ssize_t n = ::read(reader.get(), reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (got == sizeof failure) {
      throw std::runtime_error(failure_text(failure, folder));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      throw std::runtime_error("the program could not be started");
    }
  }

  void start_elevated(const ToolStart&) override {
    throw std::runtime_error("programs cannot be run with administrator rights on Linux");
  }

  void end_tree(std::uint32_t pid) override {
    // 0 and values beyond pid_t would address process groups or every process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
      throw std::runtime_error("there is no process " + std::to_string(pid));
    }
    auto root_pid = static_cast<pid_t>(pid);
    auto root = pin(root_pid);
    if (!root) {
      return;
    }
    std::map<pid_t, Member> tree;
    tree.emplace(root_pid, std::move(*root));
    // The whole tree is known before anything is signalled: the children of an ended process pass
    // to the system and cannot be traced back to it afterwards.
    add_descendants(tree, {root_pid});

    int refused = tree.at(root_pid).signal(SIGTERM);
    if (refused != 0) {
      throw std::runtime_error("cannot end process " + std::to_string(pid) + ": " + errno_text(refused));
    }
    for (const auto& [member_pid, member] : tree) {
      if (member_pid != root_pid) {
        member.signal(SIGTERM);
      }
    }
    if (wait_until_ended(tree, TERM_GRACE)) {
      return;
    }
    // Processes started while the tree was ending belong to it too.
    std::vector<pid_t> living;
    for (const auto& [member_pid, member] : tree) {
      if (member.alive()) {
        living.push_back(member_pid);
      }
    }
    add_descendants(tree, living);
    for (const auto& [member_pid, member] : tree) {
      if (member.alive()) {
        member.signal(SIGKILL);
      }
    }
    wait_until_ended(tree, KILL_WAIT);
  }
};

}  // namespace

ToolProcesses& os_tool_processes() {
  static LinuxToolProcesses processes;
  return processes;
}

}  // namespace plivek::platform
