// plivek-test-peer: answers that a well-behaved repository server never gives, for the launcher's tests.
// Listens on three ports of 127.0.0.1 and prints them on the first line of standard output, followed by
// a port that was free a moment ago and has no listener:
//   <main> <mirror> <silent> <closed>
// main:   /ok, /nolauncher, /html, /list, /noapps, /appsarray   (each + /repo/apps_manifest.json)
//         /status/<code>/...       that status for GET and POST
//         /redirect/...            302 to http://localhost:<mirror>/mirror/sub/repo/apps_manifest.json
//         /redirect-to-echo        302 to /echo
//         /echo                    the request as JSON (method, path, headers, body)
//         /bytes/<n>               n bytes of a fixed pattern, with Content-Length
//         /nolength/<n>            the same without Content-Length (chunked)
// mirror: /mirror/sub/repo/apps_manifest.json, a valid manifest
// silent: accepts connections and never answers; for "GET /stall" it sends headers and 10 of 100 bytes,
//         then nothing more; for "GET /whole/<n>" it sends 200 with all n pattern bytes and their
//         Content-Length whatever the Range header asks (the server library would honour it).
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>

#include "base/json.h"

namespace {

using plivek::dump_json;
using plivek::Json;

const char* MANIFEST = R"({"apps": {"Alpha": {"latest_version": "1.0"}, "Beta": {"latest_version": "2.0"}},
 "launcher": {"latest_version": "9.9.9", "url": "/launcher.exe", "sha256": ""}})";

std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    out[i] = static_cast<char>('a' + i % 26);
  }
  return out;
}

void add_routes(httplib::Server& server, const int& mirror_port) {
  server.Get("/ok/repo/apps_manifest.json",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(MANIFEST, "application/json"); });
  server.Get("/html/repo/apps_manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><html><body><h1>Welcome</h1></body></html>", "text/html");
  });
  server.Get("/list/repo/apps_manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([{"apps": {}}])", "application/json");
  });
  server.Get("/nolauncher/repo/apps_manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"apps": {}})", "application/json");
  });
  server.Get("/noapps/repo/apps_manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"launcher": {"latest_version": "1.0"}})", "application/json");
  });
  server.Get("/appsarray/repo/apps_manifest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"apps": ["Alpha"]})", "application/json");
  });
  auto status = [](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.matches[1]);
    res.set_content("status " + std::string(req.matches[1]), "text/plain");
  };
  server.Get(R"(/status/(\d{3})(/.*)?)", status);
  server.Post(R"(/status/(\d{3})(/.*)?)", status);
  server.Get(R"(/redirect(/.*)?)", [&mirror_port](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://localhost:" + std::to_string(mirror_port) + "/mirror/sub/repo/apps_manifest.json", 302);
  });
  server.Get("/redirect-to-echo",
             [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
  server.Post("/redirect-to-echo",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 307); });
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
      std::string key;
      for (char c : name) {
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      if (key != "remote_addr" && key != "remote_port" && key != "local_addr" && key != "local_port") {
        headers[key] = value;
      }
    }
    Json out{
        {"method", req.method}, {"target", req.target}, {"path", req.path}, {"headers", headers}, {"body", req.body}};
    if (req.is_multipart_form_data()) {
      Json files = Json::object();
      for (const auto& [field, part] : req.files) {
        files[field] =
            Json{{"filename", part.filename}, {"content_type", part.content_type}, {"content", part.content}};
      }
      out["files"] = files;
    }
    // 200 and chunked, so that a Range header in the echoed request does not slice the answer.
    res.status = 200;
    auto text = std::make_shared<std::string>(dump_json(out, -1));
    res.set_chunked_content_provider("application/json", [text](size_t offset, httplib::DataSink& sink) {
      if (offset < text->size()) {
        sink.write(text->data() + offset, text->size() - offset);
      }
      sink.done();
      return true;
    });
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Get(R"(/echo/(.*))", echo);
  server.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(pattern(std::stoul(req.matches[1])), "application/octet-stream");
  });
  server.Get(R"(/nolength/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    auto body = std::make_shared<std::string>(pattern(std::stoul(req.matches[1])));
    res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
      if (offset >= body->size()) {
        sink.done();
        return true;
      }
      size_t piece = std::min<size_t>(4096, body->size() - offset);
      return sink.write(body->data() + offset, piece);
    });
  });
}

int listen_socket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 64) != 0) {
    return -1;
  }
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// Accepts and holds connections; answers nothing, except the start of a body to "GET /stall".
void run_silent(int listener) {
  std::vector<pollfd> fds{{listener, POLLIN, 0}};
  std::map<int, std::string> requests;
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      continue;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      if (fds[i].fd == listener) {
        int client = ::accept(listener, nullptr, nullptr);
        if (client >= 0) {
          fds.push_back({client, POLLIN, 0});
        }
        continue;
      }
      char buffer[4096];
      ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (got <= 0) {
        requests.erase(fds[i].fd);
        ::close(fds[i].fd);
        fds.erase(fds.begin() + static_cast<long>(i));
        --i;
        continue;
      }
      std::string& request = requests[fds[i].fd];
      bool complete_before = request.find("\r\n\r\n") != std::string::npos;
      request.append(buffer, static_cast<size_t>(got));
      bool head_complete = !complete_before && request.find("\r\n\r\n") != std::string::npos;
      if (head_complete && request.starts_with("GET /stall")) {
        std::string start = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: text/plain\r\n\r\n0123456789";
        (void)::write(fds[i].fd, start.data(), start.size());
      } else if (head_complete && request.starts_with("GET /whole/")) {
        size_t size = std::min<size_t>(std::strtoul(request.c_str() + 11, nullptr, 10), 1 << 20);
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
                             "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + pattern(size);
        for (size_t sent = 0; sent < answer.size();) {
          ssize_t wrote = ::write(fds[i].fd, answer.data() + sent, answer.size() - sent);
          if (wrote <= 0) {
            break;
          }
          sent += static_cast<size_t>(wrote);
        }
        // The client sees the end of the answer; its close then ends this connection here.
        ::shutdown(fds[i].fd, SHUT_WR);
      }
    }
  }
}

}  // namespace

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  httplib::Server main_server;
  httplib::Server mirror;
  int mirror_port = 0;
  add_routes(main_server, mirror_port);
  mirror.Get("/mirror/sub/repo/apps_manifest.json",
             [](const httplib::Request&, httplib::Response& res) { res.set_content(MANIFEST, "application/json"); });
  int main_port = main_server.bind_to_any_port("127.0.0.1");
  mirror_port = mirror.bind_to_any_port("127.0.0.1");
  int silent_port = 0;
  int silent = listen_socket(silent_port);
  if (main_port <= 0 || mirror_port <= 0 || silent < 0) {
    std::cerr << "plivek-test-peer: cannot listen on 127.0.0.1\n";
    return 1;
  }
  int closed_port = 0;
  int closed = listen_socket(closed_port);
  ::close(closed);
  std::cout << main_port << " " << mirror_port << " " << silent_port << " " << closed_port << std::endl;

  std::thread([silent] { run_silent(silent); }).detach();
  std::thread([&mirror] { mirror.listen_after_bind(); }).detach();
  std::thread([&main_server, &mirror, signals] {
    int received = 0;
    sigwait(&signals, &received);
    mirror.stop();
    main_server.stop();
  }).detach();
  main_server.listen_after_bind();
  // The silent listener's held connections end with the process.
  std::_Exit(0);
}
