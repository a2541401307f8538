// The HTTP servers the tests talk to, all on 127.0.0.1: the reference repository server serving a copy
// of tests/fixtures/repo, and the test peer with the answers a good server never gives.
// On Linux the test process starts them on first use and stops them at exit; under Wine the wrapper
// script tests/peers/with_servers.sh starts them and passes their ports in the environment.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plivek::test {

struct TestServers {
  int repo_port = 0;
  int peer_port = 0;
  int mirror_port = 0;  // the peer's second port, where /redirect leads (as "localhost")
  int silent_port = 0;  // accepts and never answers
  int closed_port = 0;  // nothing listens there
  // Where the repository server appends issue reports; empty where the test cannot read it (Wine).
  std::filesystem::path feedback_file;
  // The served copy of tests/fixtures/repo, which a test may publish into; empty when not known.
  std::filesystem::path repo_dir;

  std::string repo_url() const { return url(repo_port); }
  std::string peer_url() const { return url(peer_port); }
  std::string silent_url() const { return url(silent_port); }
  std::string closed_url() const { return url(closed_port); }
  static std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port); }
};

// Throws when the servers cannot be started or, under Wine, were not passed in.
const TestServers& test_servers();

// The login the fixture configuration (tests/fixtures/repo_server/config.json) accepts for uploads.
inline constexpr const char* UPLOAD_USER = "admin";
inline constexpr const char* UPLOAD_PASSWORD = "correct horse";

// The bytes of tests/fixtures/repo/Ranged/1.0/payload.bin (and of the peer's /bytes/<n>).
std::string pattern_bytes(size_t size);

#ifndef _WIN32
// A child process whose first line on standard output is read at start (the servers print their
// ports there). Stopped with SIGTERM, then SIGKILL, when destroyed.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::string& standard_input = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const std::string& first_line() const { return _first_line; }
  // Waits (bounded) for the process to end by itself; gives its exit status, -1 when it did not end.
  int wait_exit(int timeout_ms);

 private:
  void read_first_line(const std::filesystem::path& program);
  void stop();

  int _pid = -1;
  int _stdout = -1;
  std::string _first_line;
};

std::filesystem::path repo_server_program();
std::filesystem::path test_peer_program();
// The server that misbehaves on purpose (tests/peers/fault_server.cpp).
std::filesystem::path fault_server_program();
#endif

}  // namespace plivek::test
