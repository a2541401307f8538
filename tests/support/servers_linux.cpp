/*
 * Starts the test servers as child processes and learns their ports from the first line each
 * prints. ChildProcess owns the process id and the read end of its output pipe: the constructor
 * spawns and waits for that line, and the destructor stops the child. test_servers() does this
 * once, on a copy of the fixture repository, and hands out the same ports afterwards.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/servers.h"
#include "support/test_support.h"

extern char** environ;

namespace plivek::test {

namespace {

constexpr int START_LIMIT_MS = 10000;

// Members are destroyed in reverse order, so both children are stopped before the folder they work
// in goes away.
struct Running {
  TempDir dir;
  std::unique_ptr<ChildProcess> repo;
  std::unique_ptr<ChildProcess> peer;
  TestServers ports;
};

// Reads until the first thing that is not a number, so "8080 x" gives one entry; the caller checks
// how many came.
std::vector<int> numbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<int> out;
  int value = 0;
  while (in >> value) {
    out.push_back(value);
  }
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                           const std::string& standard_input) {
  int out_pipe[2];
  int in_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the spawned programs. The copies that dup2
  // makes as standard input and output do not carry the flag, so those stay open in the child.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(in_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_text) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int rc = ::posix_spawn(&_pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
  // After the spawn the child's ends are closed here as well: with out_pipe[1] still open in this
  // process, reading would never report end of file when the child exits.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(in_pipe[0]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(in_pipe[1]);
    _pid = -1;
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
  }
  _stdout = out_pipe[0];
  // Closing the write end afterwards gives the child end of file; with no input to pass it sees
  // that at once.
  if (!standard_input.empty()) {
    (void)::write(in_pipe[1], standard_input.data(), standard_input.size());
  }
  ::close(in_pipe[1]);

  // A constructor that throws never gets its destructor run, so the child and the pipe have to be
  // cleaned up here.
  try {
    read_first_line(program);
  } catch (...) {
    stop();
    throw;
  }
}

void ChildProcess::read_first_line(const std::filesystem::path& program) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(START_LIMIT_MS);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      throw std::runtime_error(program.string() + " printed no first line in time");
    }
    pollfd fd{_stdout, POLLIN, 0};
    // Zero (time is up) and -1 (such as a signal) both go back to the deadline check, which
    // decides whether to throw.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    // One byte at a time, so nothing after the newline is taken out of the pipe.
    char c = 0;
    ssize_t got = ::read(_stdout, &c, 1);
    if (got <= 0) {
      if (!_first_line.empty()) {
        return;  // ended after its only line
      }
      throw std::runtime_error(program.string() + " ended before printing its first line");
    }
    if (c == '\n') {
      return;
    }
    _first_line += c;
  }
}

// Polls every 10 ms and looks at least once, even with a timeout of 0. Once the child is reaped,
// _pid becomes -1, so stop() cannot signal a process that has since received the same id; a later
// call returns -1 straight away.
int ChildProcess::wait_exit(int timeout_ms) {
  for (int waited = 0; _pid > 0 && waited <= timeout_ms; waited += 10) {
    int status = 0;
    if (::waitpid(_pid, &status, WNOHANG) == _pid) {
      _pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  if (_pid > 0) {
    ::kill(_pid, SIGTERM);
    // SIGTERM gets about three seconds to work before SIGKILL. The blocking waitpid then reaps the
    // child.
    if (wait_exit(3000) == -1 && _pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }
  if (_stdout >= 0) {
    ::close(_stdout);
    _stdout = -1;
  }
}

std::filesystem::path repo_server_program() { return PLIVEK_REPO_SERVER_EXE; }
std::filesystem::path test_peer_program() { return PLIVEK_TEST_PEER_EXE; }
std::filesystem::path fault_server_program() { return PLIVEK_FAULT_SERVER_EXE; }

const TestServers& test_servers() {
  // Lives until exit, so the children are stopped when the test process ends.
  static std::unique_ptr<Running> running = [] {
    // If anything here throws, the static stays uninitialised and the next call starts over; the
    // children already started are stopped as `state` is destroyed.
    auto state = std::make_unique<Running>();
    std::filesystem::copy(fixtures_dir() / "repo", state->dir / "repo", std::filesystem::copy_options::recursive);
    state->repo = std::make_unique<ChildProcess>(
        repo_server_program(), std::vector<std::string>{(state->dir / "repo").string(), "--port", "0", "--config",
                                                        (fixtures_dir() / "repo_server" / "config.json").string(),
                                                        "--feedback", (state->dir / "feedback.jsonl").string()});
    state->peer = std::make_unique<ChildProcess>(test_peer_program(), std::vector<std::string>{});
    auto repo = numbers(state->repo->first_line());
    auto peer = numbers(state->peer->first_line());
    if (repo.size() != 1 || peer.size() != 4) {
      throw std::runtime_error("unexpected first lines from the test servers");
    }
    // Positional: the peer prints its main, mirror, silent and closed ports in this order.
    state->ports =
        TestServers{repo[0], peer[0], peer[1], peer[2], peer[3], state->dir / "feedback.jsonl", state->dir / "repo"};
    return state;
  }();
  return running->ports;
}

}  // namespace plivek::test
