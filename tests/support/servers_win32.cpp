/*
 * Takes the ports of servers that are already running from environment variables, once per
 * process. A missing port variable raises an exception, whereas a missing repository folder only
 * leaves repo_dir empty.
 */
#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "platform/environment.h"
#include "support/servers.h"

namespace plivek::test {

const TestServers& test_servers() {
  static const TestServers ports = [] {
    auto repo = platform::get_env("PLIVEK_TEST_REPO_PORT");
    auto peer = platform::get_env("PLIVEK_TEST_PEER_PORTS");
    if (!repo || !peer) {
      throw std::runtime_error(
          "PLIVEK_TEST_REPO_PORT and PLIVEK_TEST_PEER_PORTS are not set: run the test through "
          "tests/peers/with_servers.sh, which starts the Linux test servers");
    }
    TestServers out;
    out.repo_port = std::stoi(*repo);
    std::istringstream in(*peer);
    in >> out.peer_port >> out.mirror_port >> out.silent_port >> out.closed_port;
    // Fewer than four numbers leave the stream failed; reaching the end right after the fourth
    // does not.
    if (!in) {
      throw std::runtime_error("PLIVEK_TEST_PEER_PORTS must hold four port numbers");
    }
    if (auto dir = platform::get_env("PLIVEK_TEST_REPO_DIR"); dir && !dir->empty()) {
      // A Linux folder, seen through Wine's Z: drive.
      std::string path = *dir;
      // For example, /tmp/repo becomes Z:\tmp\repo; a path that does not start with a slash is
      // kept as it is.
      if (path[0] == '/') {
        std::replace(path.begin(), path.end(), '/', '\\');
        path = "Z:" + path;
      }
      out.repo_dir = utf8_path(path);
    }
    return out;
  }();
  return ports;
}

}  // namespace plivek::test
