// plivek-repo-server: serves a repository folder to the launcher over HTTP.
//
//   plivek-repo-server <repository folder> [--port N] [--host ADDRESS] [--config FILE] [--feedback FILE]
//   plivek-repo-server --hash-password < password
//
// With --port 0 a free port is chosen; the port is always the first line on standard output, so a
// script or a test can read it.
#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "base/text.h"
#include "password.h"
#include "repo_server.h"

namespace {

using namespace plivek;
using namespace plivek::repo_server;

int usage(const std::string& problem) {
  std::cerr << "plivek-repo-server: " << problem << "\n"
            << "usage: plivek-repo-server <repository folder> [--port N] [--host ADDRESS] [--config FILE]"
               " [--feedback FILE]\n"
            << "       plivek-repo-server --hash-password   (reads the password from standard input)\n";
  return 2;
}

// Reads one line, since getline drops the newline, and writes only the hash to standard output so
// it can be piped straight into a configuration. Returns the exit code for main.
int print_hash() {
  std::string password;
  if (!std::getline(std::cin, password) || password.empty()) {
    std::cerr << "plivek-repo-server: give the password on standard input\n";
    return 2;
  }
  // Input with Windows line ends leaves a carriage return behind: "abc\r\n" arrives as "abc\r" and
  // must be hashed as "abc", or the later login would not match.
  if (!password.empty() && password.back() == '\r') {
    password.pop_back();
  }
  std::cout << hash_password(password) << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--hash-password") {
    return print_hash();
  }
  Config config;
  std::string host = "127.0.0.1";
  long long port = 8000;
  std::filesystem::path config_file;
  std::filesystem::path feedback_file;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as the option's value and moves i onto it, so the loop's own ++i
    // steps past it. With "--port 9000 repo", i goes from 0 to 1 here and the loop continues at 2
    // with "repo". The throw is turned into the usage text by the catch below.
    auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) {
        throw std::invalid_argument(arg + " needs a value");
      }
      return args[++i];
    };
    try {
      if (arg == "--port") {
        // The range check is what makes the later cast from long long to int lossless.
        if (!parse_int(value(), port) || port < 0 || port > 65535) {
          return usage("--port must be a number from 0 to 65535");
        }
      } else if (arg == "--host") {
        host = value();
      } else if (arg == "--config") {
        config_file = utf8_path(value());
      } else if (arg == "--feedback") {
        feedback_file = utf8_path(value());
      } else if (arg.starts_with("--")) {
        return usage("unknown option " + arg);
      } else if (config.repository.empty()) {
        config.repository = utf8_path(arg);
      } else {
        return usage("only one repository folder can be served");
      }
    } catch (const std::invalid_argument& e) {
      return usage(e.what());
    }
  }
  if (config.repository.empty()) {
    return usage("name the repository folder");
  }
  std::error_code error;
  // The error_code overload returns false for a missing or unreadable path instead of throwing, so
  // both end in the usage message.
  if (!std::filesystem::is_directory(config.repository, error)) {
    return usage(path_utf8(config.repository) + " is not a folder");
  }
  try {
    // Read after the whole command line, so the position of --config does not matter. Failures
    // from here on exit with 1, while usage errors exit with 2.
    if (!config_file.empty()) {
      read_config_file(config_file, config);
    }
  } catch (const std::exception& e) {
    std::cerr << "plivek-repo-server: " << e.what() << "\n";
    return 1;
  }
  // The --feedback option wins over the configuration's entry, which wins over the default. With
  // --config conf/server.json and no entry, reports go to conf/feedback.jsonl; without a
  // configuration file, to the working directory.
  if (!feedback_file.empty()) {
    config.feedback_file = feedback_file;
  } else if (config.feedback_file.empty()) {
    // Reports name their senders; keep them out of the served folder.
    config.feedback_file =
        config_file.empty() ? std::filesystem::path("feedback.jsonl") : config_file.parent_path() / "feedback.jsonl";
  }

  // Stop cleanly on SIGINT and SIGTERM: the signals are taken by one thread that stops the server.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Must come before any thread starts, because new threads inherit this mask. A thread with the
  // signals unblocked would let their default action end the process before sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  // The routes keep a pointer to this object, so it has to live until listening has ended.
  RepoServer repo(config);
  repo.install(server);

  // Both ways of binding are brought to one convention: the port number on success, -1 on failure.
  int bound = port == 0 ? server.bind_to_any_port(host)
                        : (server.bind_to_port(host, static_cast<int>(port)) ? static_cast<int>(port) : -1);
  if (bound <= 0) {
    std::cerr << "plivek-repo-server: cannot listen on " << host << ":" << port << "\n";
    return 1;
  }
  // Printed only once the port is bound, and endl flushes it so that a reader on a pipe gets it at
  // once. Everything after it goes to standard error.
  std::cout << bound << std::endl;
  std::cerr << "plivek-repo-server: serving " << path_utf8(config.repository) << " on http://" << host << ":" << bound
            << (config.upload_password_hash.empty() ? " (icon uploads off)" : "") << "\n";

  std::thread stopper([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
  // Detached rather than joined: if listening ends without a signal, the thread still sits in
  // sigwait and a join would hang. Leaving it joinable would terminate the program in its
  // destructor.
  stopper.detach();
  // Blocks until the stopper thread calls stop() or listening fails.
  bool ok = server.listen_after_bind();
  return ok ? 0 : 1;
}
