// plivek-fault-server: a repository server that misbehaves on purpose, for the launcher's
// reliability tests. It serves the files under the folder it is given, on 127.0.0.1, and prints its
// port on the first line of standard output.
//
// The first part of every path names the behaviour, the rest is the file: a launcher whose server
// is http://127.0.0.1:<port>/<mode> asks for /<mode>/repo/apps_manifest.json and so on. A mode is
// "ok" or "<fault>-<kind>": the fault applies to files of that kind only (manifest: the catalogue;
// readme: README.md; icon: *.png; payload: anything else; feedback: POST /api/feedback), every
// other request is answered properly (with Range support). Faults:
//   trickle   the whole Content-Length announced, then one byte a second (payloads: 100 bytes a
//             second, slower than any download may be but never silent long enough to time out)
//   slow      about 1 MiB a second, Range honoured: a download that takes a while, for races
//   endless   the file, then junk without end; no Content-Length, so only the client can stop it
//   huge      a manifest of 40 MiB, announced and sent in full
//   nested    a manifest nested 100,000 levels deep (about 200 KB)
//   cut       the whole Content-Length announced, half of the file sent, then the connection closes
//   reset     half of the file, then the connection is reset
//   norange   a Range header is ignored: 200 and the whole file
//   drip      (feedback) 200 with a body of 100 bytes announced, one byte a second
//   short     (feedback) 200 with a body of 100 bytes announced, 10 sent, then the connection closes
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path served_root;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string head(int status, const char* reason, std::optional<size_t> length, const std::string& extra = {}) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (length) {
    text += "Content-Length: " + std::to_string(*length) + "\r\n";
  }
  return text + extra + "Connection: close\r\n\r\n";
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string kind_of(const std::string& method, const std::string& file) {
  if (method == "POST") {
    return "feedback";
  }
  if (file.ends_with("apps_manifest.json")) {
    return "manifest";
  }
  if (file.ends_with("README.md")) {
    return "readme";
  }
  if (file.ends_with(".png")) {
    return "icon";
  }
  return "payload";
}

// Sends `body` in pieces of `piece` bytes, one every `pause`; false once the client is gone.
bool pace(int fd, std::string_view body, size_t piece, std::chrono::milliseconds pause) {
  for (size_t at = 0; at < body.size(); at += piece) {
    if (!send_all(fd, body.substr(at, piece))) {
      return false;
    }
    std::this_thread::sleep_for(pause);
  }
  return true;
}

void answer_normally(int fd, const std::string& body, const std::string& range) {
  size_t from = 0;
  if (range.rfind("bytes=", 0) == 0) {
    from = std::stoul(range.substr(6));
    if (from >= body.size()) {
      send_all(fd, head(416, "Range Not Satisfiable", 0));
      return;
    }
    std::string extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) + "/" +
                        std::to_string(body.size()) + "\r\n";
    send_all(fd, head(206, "Partial Content", body.size() - from, extra) + body.substr(from));
    return;
  }
  send_all(fd, head(200, "OK", body.size()) + body);
}

void serve(int fd) {
  std::string request;
  char buffer[65536];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < sizeof buffer) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return;
    }
    request.append(buffer, static_cast<size_t>(got));
  }
  std::istringstream lines(request);
  std::string method;
  std::string target;
  lines >> method >> target;
  std::string range;
  size_t content_length = 0;
  for (std::string line; std::getline(lines, line);) {
    auto lower = line;
    for (auto& c : lower) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower.rfind("range:", 0) == 0) {
      range = line.substr(6, line.find_last_not_of("\r ") - 5);
      range.erase(0, range.find_first_not_of(' '));
    } else if (lower.rfind("content-length:", 0) == 0) {
      content_length = std::stoul(line.substr(15));
    }
  }
  // The request body of a POST is read so the client is never cut off mid-send.
  size_t body_start = request.find("\r\n\r\n") + 4;
  size_t have = request.size() - body_start;
  while (have < content_length) {
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      return;
    }
    have += static_cast<size_t>(got);
  }

  size_t slash = target.find('/', 1);
  if (target.size() < 2 || slash == std::string::npos) {
    send_all(fd, head(404, "Not Found", 0));
    return;
  }
  std::string mode = target.substr(1, slash - 1);
  std::string file = target.substr(slash + 1);
  std::string kind = kind_of(method, file);
  size_t dash = mode.find('-');
  std::string fault = dash == std::string::npos ? std::string() : mode.substr(0, dash);
  if (dash == std::string::npos || mode.substr(dash + 1) != kind) {
    fault.clear();  // this request behaves
  }

  if (kind == "feedback") {
    if (fault == "drip") {
      send_all(fd, head(200, "OK", 100));
      pace(fd, std::string(100, 'x'), 1, 1000ms);
    } else if (fault == "short") {
      send_all(fd, head(200, "OK", 100) + std::string(10, 'x'));
    } else {
      send_all(fd, head(200, "OK", 2) + "ok");
    }
    return;
  }
  if (fault == "nested" || fault == "huge") {
    std::string body;
    if (fault == "nested") {
      body = R"({"apps": {"Deep": )" + std::string(100000, '[') + std::string(100000, ']') + "}}";
    } else {
      body = R"({"apps": {}, "pad": ")" + std::string(size_t{40} << 20, 'x') + "\"}";
    }
    send_all(fd, head(200, "OK", body.size()) + body);
    return;
  }
  if (file.find("..") != std::string::npos) {
    send_all(fd, head(404, "Not Found", 0));
    return;
  }
  auto body = read_file(served_root / file);
  if (!body) {
    send_all(fd, head(404, "Not Found", 0));
    return;
  }
  if (fault == "trickle") {
    send_all(fd, head(200, "OK", body->size()));
    if (kind == "payload") {
      pace(fd, *body, 10, 100ms);
    } else {
      pace(fd, *body, 1, 1000ms);
    }
  } else if (fault == "slow") {
    std::string whole;
    if (range.rfind("bytes=", 0) == 0 && std::stoul(range.substr(6)) < body->size()) {
      size_t from = std::stoul(range.substr(6));
      std::string extra = "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body->size() - 1) +
                          "/" + std::to_string(body->size()) + "\r\n";
      send_all(fd, head(206, "Partial Content", body->size() - from, extra));
      pace(fd, std::string_view(*body).substr(from), 16384, 16ms);
    } else {
      send_all(fd, head(200, "OK", body->size()));
      pace(fd, *body, 16384, 16ms);
    }
  } else if (fault == "endless") {
    if (send_all(fd, head(200, "OK", std::nullopt) + *body)) {
      std::string junk(65536, 'j');
      while (send_all(fd, junk)) {
      }
    }
  } else if (fault == "cut") {
    send_all(fd, head(200, "OK", body->size()) + body->substr(0, body->size() / 2));
  } else if (fault == "reset") {
    send_all(fd, head(200, "OK", body->size()) + body->substr(0, body->size() / 2));
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else if (fault == "norange") {
    send_all(fd, head(200, "OK", body->size()) + *body);
  } else {
    answer_normally(fd, *body, range);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !fs::is_directory(argv[1])) {
    std::cerr << "usage: plivek-fault-server FOLDER\n";
    return 2;
  }
  served_root = argv[1];
  std::signal(SIGPIPE, SIG_IGN);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::cerr << "plivek-fault-server: cannot listen on 127.0.0.1: " << std::strerror(errno) << "\n";
    return 1;
  }
  std::cout << ntohs(address.sin_port) << std::endl;
  for (;;) {
    int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    std::thread([client] {
      serve(client);
      ::close(client);
    }).detach();
  }
}
