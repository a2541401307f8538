/*
 * Lays out signed repository cases on disk and offers them over HTTP, so a test can try one case
 * through each server that reaches it. get() prepares the folder of keys, files and payloads once
 * per process, and key_text() and file() only read from it. The first serve() sets up the servers;
 * each call then writes a case below their shared root and returns one address per server. On
 * Linux these are the reference server and nginx over the same folder, on Windows just the
 * reference server that is already running.
 */
#include "support/signed_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "base/text.h"
#include "platform/environment.h"
#include "support/servers.h"
#include "support/test_support.h"

#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/http.h"
#endif

namespace plivek::test {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// nginx needs its port written in its configuration, so the kernel is asked for one first: binding
// to port 0 picks a free port, getsockname tells which, and closing the socket releases it for
// nginx.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port for nginx");
  }
  int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}
#endif

// Strips line ends only; trailing spaces stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// Each address in `bases` leads to the same `root`, so a case written once is visible through all
// of them. On Linux the child processes are declared after `www` and therefore stop before that
// folder is destroyed.
struct SignedFixtures::Servers {
  Servers();
  fs::path root;                                           // served as /repo/ by the reference server
  std::vector<std::pair<std::string, std::string>> bases;  // server name, base address of root
#ifndef _WIN32
  TempDir www;  // nginx's document root: www/repo is the reference server's folder
  std::unique_ptr<ChildProcess> reference;
  std::unique_ptr<ChildProcess> nginx;
#endif
};

SignedFixtures::SignedFixtures(fs::path dir) : _dir(std::move(dir)) {}

// Nothing is started until a case is served. call_once lets concurrent callers wait for the same
// start, and if the constructor throws, the next call tries again.
const SignedFixtures::Servers& SignedFixtures::servers() const {
  std::call_once(_started, [this] { _servers = std::make_unique<Servers>(); });
  return *_servers;
}

SignedFixtures::Servers::Servers() {
#ifdef _WIN32
  const TestServers& servers = test_servers();
  if (servers.repo_dir.empty()) {
    throw std::runtime_error("PLIVEK_TEST_REPO_DIR is not set: run the test through with_servers.sh");
  }
  root = servers.repo_dir / "signed-cases";
  bases.emplace_back("reference server", servers.repo_url() + "/repo/signed-cases");
#else
  fs::path repo = www / "repo";
  root = repo / "signed-cases";
  fs::create_directories(root);
  // An empty but valid manifest at the top of the repository, which is also what the readiness
  // check below fetches through nginx.
  write_file(repo / "apps_manifest.json", "{\"apps\": {}}");
  reference =
      std::make_unique<ChildProcess>(repo_server_program(), std::vector<std::string>{repo.string(), "--port", "0"});
  bases.emplace_back("reference server", TestServers::url(std::stoi(reference->first_line())) + "/repo/signed-cases");

  int port = free_port();
  fs::path conf = www / "nginx.conf";
  // The pid file, error log and body folder are all placed under `www`, so this nginx does not use
  // the system's own. When started as root, nginx would switch its workers to an unprivileged
  // user, who may be unable to read the temporary folder; "user root" prevents that.
  fs::create_directories(www / "nginx-temp");
  write_file(conf, std::string(::getuid() == 0 ? "user root;\n" : "") + "worker_processes 1;\npid " +
                       (www / "nginx.pid").string() + ";\nerror_log " + (www / "nginx-error.log").string() +
                       " warn;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                       "  default_type application/octet-stream;\n  client_body_temp_path " +
                       (www / "nginx-temp").string() + ";\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
                       ";\n    root " + www.path().string() + ";\n  }\n}\n");
  // exec keeps the process id, so stopping the shell stops nginx itself.
  nginx = std::make_unique<ChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "echo started; exec /usr/sbin/nginx -p '" + www.path().string() +
                                                    "' -c '" + conf.string() + "' -g 'daemon off;' 2>&1"});
  // The shell's "started" line satisfies ChildProcess before nginx is listening, so readiness has
  // to be found out by asking it.
  std::string base = TestServers::url(port);
  auto http = platform::make_http_client();
  // A refused connection and a status other than 200 both mean another try. The pauses add up to
  // about five seconds (101 of 50 ms) before giving up with nginx's error log in the message.
  for (int attempt = 0;; ++attempt) {
    try {
      if (http->get(base + "/repo/apps_manifest.json", {std::chrono::seconds(1), std::chrono::seconds(1)}).status ==
          200) {
        break;
      }
    } catch (const platform::HttpError&) {
    }
    if (attempt > 100) {
      throw std::runtime_error("nginx did not start: " + read_file(www / "nginx-error.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  bases.emplace_back("nginx", base + "/repo/signed-cases");
#endif
}

// Defined here because Servers is a complete type at this point and can be destroyed.
SignedFixtures::~SignedFixtures() = default;

const SignedFixtures& SignedFixtures::get() {
  // The lambda's result is constructed directly in the static; it could not be moved there, since
  // the object holds a once_flag.
  static const SignedFixtures fixtures = [] {
#ifdef _WIN32
    auto dir = platform::get_env("PLIVEK_TEST_SIGNING_DIR");
    if (!dir || dir->empty()) {
      throw std::runtime_error("PLIVEK_TEST_SIGNING_DIR is not set: with_servers.sh makes the signed fixtures");
    }
    std::string path = *dir;
    if (path[0] == '/') {
      // A Linux folder, seen through Wine's Z: drive.
      std::replace(path.begin(), path.end(), '/', '\\');
      path = "Z:" + path;
    }
    return SignedFixtures(utf8_path(path));
#else
    // Static so that the folder outlives this lambda; it is also finished before `fixtures` is,
    // and so destroyed after it.
    static TempDir made;
    fs::path dir = made / "signing";
    // The script receives the publisher program, the fixtures folder and the folder to fill.
    // Single quotes keep paths with spaces in one piece.
    std::string command = "sh '" + (fixtures_dir().parent_path() / "peers" / "make_signed_fixtures.sh").string() +
                          "' '" + PLIVEK_TEST_PUBLISHER_EXE + "' '" + fixtures_dir().string() + "' '" + dir.string() +
                          "'";
    if (std::system(command.c_str()) != 0) {
      throw std::runtime_error("make_signed_fixtures.sh failed: " + command);
    }
    return SignedFixtures(dir);
#endif
  }();
  return fixtures;
}

std::string SignedFixtures::key_text(const std::string& key) const {
  return trimmed(read_file(_dir / "keys" / (key + ".key.pub")));
}

std::string SignedFixtures::file(const std::string& name) const { return read_file(_dir / "files" / name); }

std::vector<SignedFixtures::Served> SignedFixtures::serve(const std::string& name, const std::string& manifest,
                                                          const std::string& signature, bool with_signature) const {
  // Each case is a repository of its own under a path: <base>/<name>/repo/apps_manifest.json.
  const Servers& running = servers();
  fs::path folder = running.root / name / "repo";
  // Serving a name again replaces the earlier case entirely, so no old signature or payload can
  // linger.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // File by file: MinGW's recursive copy refuses a target folder that exists.
  fs::path payloads = _dir / "payloads";
  for (const auto& item : fs::recursive_directory_iterator(payloads)) {
    // The path below `payloads` is kept: payloads/A/1.0/x lands in <folder>/A/1.0/x. A directory
    // is visited before its contents, so the target's parent already exists when a file is copied.
    fs::path target = folder / fs::relative(item.path(), payloads);
    if (item.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(item.path(), target, fs::copy_options::overwrite_existing);
    }
  }
  write_file(folder / "apps_manifest.json", manifest);
  // An empty signature still writes an empty .sig file; only with_signature = false leaves the
  // file out, so a request for it finds nothing.
  if (with_signature) {
    write_file(folder / "apps_manifest.json.sig", signature);
  }
  std::vector<Served> out;
  // The folder is the same in each entry and only the address differs: a case "x" is at <base>/x
  // for each server.
  for (const auto& [server, base] : running.bases) {
    out.push_back({server, base + "/" + name, folder});
  }
  return out;
}

}  // namespace plivek::test
