// The launcher's reliability suite: real `plivek` processes, each user with folders of its own,
// against a repository server that misbehaves on purpose (tests/peers/fault_server.cpp). Several
// processes on one library, hostile catalogues, slow, endless and broken payloads, issue reports
// whose answer never ends. Peak memory is read from the kernel's account of each process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "../base/zip_test_data.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "support/servers.h"
#include "support/test_support.h"

extern char** environ;

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far above what a launcher process needs (tens of megabytes), far below what an unbounded body or
// a deeply nested catalogue costs (gigabytes).
constexpr long PEAK_LIMIT_KB = 300 * 1024;
// Enough files that unpacking and carrying the user's files over take seconds in the test build,
// so a second process started at several moments meets every step.
constexpr int MANY_FILES = 5000;

fs::path cli_program() { return (platform::program_dir() / utf8_path(PLIVEK_CLI_PROGRAM)).lexically_normal(); }

struct Finished {
  int exit_code = -1;  // -1: killed at the limit
  std::string out;
  std::string err;
  long peak_kb = 0;
  double seconds = 0;
};

// One `plivek` process started now; its output goes to files, its peak memory comes from wait4.
class CliRun {
 public:
  CliRun(const std::vector<std::string>& env, const std::vector<std::string>& args) : _dir(), _start(Clock::now()) {
    std::vector<std::string> argv_text{cli_program().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_text) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& item : env_text) {
      envp.push_back(item.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (_dir / "out").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (_dir / "err").c_str(), O_WRONLY | O_CREAT, 0644);
    int rc = ::posix_spawn(&_pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      throw std::runtime_error("cannot start plivek: " + std::string(std::strerror(rc)));
    }
  }
  CliRun(const CliRun&) = delete;
  CliRun& operator=(const CliRun&) = delete;
  ~CliRun() {
    if (_pid > 0) {
      ::kill(_pid, SIGKILL);
      ::waitpid(_pid, nullptr, 0);
    }
  }

  // Waits at most `limit`; a process still running then is killed and counts as failed.
  Finished wait(std::chrono::seconds limit = 120s) {
    Finished done;
    int status = 0;
    rusage usage{};
    auto deadline = _start + limit;
    for (;;) {
      pid_t got = ::wait4(_pid, &status, WNOHANG, &usage);
      if (got == _pid) {
        break;
      }
      if (Clock::now() > deadline) {
        ::kill(_pid, SIGKILL);
        ::wait4(_pid, &status, 0, &usage);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    _pid = -1;
    done.seconds = std::chrono::duration<double>(Clock::now() - _start).count();
    done.exit_code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    done.peak_kb = usage.ru_maxrss;
    done.out = test::read_file(_dir / "out");
    done.err = test::read_file(_dir / "err");
    return done;
  }

  void kill_now() { ::kill(_pid, SIGKILL); }

 private:
  test::TempDir _dir;
  Clock::time_point _start;
  pid_t _pid = -1;
};

// The fault server over a repository folder that the tests publish into.
struct FaultServer {
  test::TempDir root;
  test::ChildProcess child{test::fault_server_program(), {root.path().string()}};
  std::string url(const std::string& mode) const { return "http://127.0.0.1:" + child.first_line() + "/" + mode; }

  // Publishes a version of a tool: its zip, and the manifest naming it as the latest.
  // `file` names the payload as the entry's `file` does; empty for the default name.
  void publish(const std::string& name, const std::string& version, const std::map<std::string, std::string>& files,
               bool declare_size = false, const std::string& file = {}) {
    fs::path zip = root / "repo" / name / version / (file.empty() ? name + "_v" + version + ".zip" : file);
    fs::create_directories(zip.parent_path());
    test::write_zip(zip, files);
    std::string bytes = test::read_file(zip);
    Json entry = {{"latest_version", version},
                  {"sha256", platform::sha256_hex(bytes)},
                  {"exe_name", "tool.sh"},
                  {"description", "for the reliability suite"}};
    if (declare_size) {
      entry["size"] = bytes.size();
    }
    if (!file.empty()) {
      entry["file"] = file;
    }
    catalogue[name] = entry;
    test::write_file(root / "repo" / "apps_manifest.json", dump_json(Json{{"apps", catalogue}}, 2));
  }
  Json catalogue = Json::object();
};

std::map<std::string, std::string> many_files(const std::string& version) {
  std::map<std::string, std::string> files{{"tool.sh", "#!/bin/sh\necho " + version + "\n"},
                                           {"readme.txt", "Many v" + version + "\n"}};
  for (int i = 0; i < MANY_FILES; ++i) {
    files["data/d" + std::to_string(i / 500) + "/f" + std::to_string(i) + ".txt"] =
        "file " + std::to_string(i) + " of v" + version + "\n";
  }
  return files;
}

// With 20 KB of data: enough that a trickle of 100 bytes a second takes far longer than the 30 s in
// which a download must keep its least rate.
std::map<std::string, std::string> small_files(const std::string& version) {
  return {{"tool.sh", "#!/bin/sh\necho " + version + "\n"},
          {"readme.txt", "Small v" + version + "\n"},
          {"data.bin", test::pattern_bytes(20000)}};
}

// One user of the launcher: install folder, settings and home of its own.
struct User {
  test::TempDir dir;
  fs::path install = dir / "tools";

  std::vector<std::string> env(const std::string& server) const {
    std::vector<std::string> out;
    for (char** item = environ; *item != nullptr; ++item) {
      std::string text = *item;
      for (const char* name : {"LOCALAPPDATA=", "HOME=", "PLIVEK_INSTALL_PATH=", "PLIVEK_SERVER_URL=",
                               "PLIVEK_UNINSTALL_KEYS=", "PLIVEK_LOG_FILE="}) {
        if (text.rfind(name, 0) == 0) {
          text.clear();
        }
      }
      if (!text.empty()) {
        out.push_back(text);
      }
    }
    out.push_back("LOCALAPPDATA=" + path_utf8(dir / "appdata"));
    out.push_back("HOME=" + path_utf8(dir / "home"));
    out.push_back("PLIVEK_INSTALL_PATH=" + path_utf8(install));
    out.push_back("PLIVEK_SERVER_URL=" + server);
    out.push_back("PLIVEK_UNINSTALL_KEYS=HKCU\\Software\\PlivekReliability\\Uninstall");
    return out;
  }
  std::unique_ptr<CliRun> start(const std::string& server, const std::vector<std::string>& args) const {
    return std::make_unique<CliRun>(env(server), args);
  }
  Finished run(const std::string& server, const std::vector<std::string>& args, std::chrono::seconds limit = 120s) {
    return start(server, args)->wait(limit);
  }
  Json index() const { return read_json_file(install / "local_installed.json"); }
  fs::path log_file() const { return dir / "home" / ".plivek_launcher" / "logs" / "launcher.log"; }
};

size_t regular_files(const fs::path& folder) {
  size_t count = 0;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    count += item.is_regular_file() ? 1 : 0;
  }
  return count;
}

std::string describe(const Finished& run) {
  return "exit " + std::to_string(run.exit_code) + " after " + std::to_string(run.seconds) + " s, peak " +
         std::to_string(run.peak_kb / 1024) + " MB\nout: " + run.out + "\nerr: " + run.err;
}

TEST(Reliability, TwoProcessesOnOneLibraryLoseNothing) {
  FaultServer server;
  // Both tools name their payload alike: each still downloads into a target of its own.
  const std::string shared = "payload.zip";
  server.publish("Small", "1.0", small_files("1.0"), false, shared);
  server.publish("Many", "1.0", many_files("1.0"), false, shared);
  struct Case {
    const char* what;
    bool update;                     // Many 1.0 is installed (with files of the user) first
    std::vector<std::string> other;  // the second process, started `delay` after the first
    double delay;
  };
  const std::vector<Case> cases = {
      {"a list while Many downloads", false, {"list"}, 0.3},
      {"a list while Many unpacks", false, {"list"}, 1.5},
      {"a list late in the install", false, {"list"}, 3.0},
      {"a list while Many updates", true, {"list"}, 0.3},
      {"a list late in the update", true, {"list"}, 2.5},
      {"two updates at once", true, {"install", "Many"}, 1.0},
      {"another tool installed meanwhile", false, {"install", "Small"}, 1.0},
  };
  const auto v1 = many_files("1.0");
  const auto v2 = many_files("2.0");
  bool v2_published = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    User user;
    std::string version = "1.0";
    if (c.update) {
      if (v2_published) {
        // Installing 1.0 needs the manifest to name it: put it back, then 2.0 again.
        server.publish("Many", "1.0", v1, false, shared);
      }
      Finished first = user.run(server.url("ok"), {"install", "Many"});
      ASSERT_EQ(first.exit_code, 0) << describe(first);
      test::write_file(user.install / "Many" / "settings.ini", "[user]\ncolour = mine\n");
      test::write_file(user.install / "Many" / "notes" / "added.txt", "my notes");
      server.publish("Many", "2.0", v2, false, shared);
      v2_published = true;
      version = "2.0";
    } else if (v2_published) {
      server.publish("Many", "1.0", v1, false, shared);
      v2_published = false;
    }

    auto installing = user.start(server.url("slow-payload"), {"install", "Many"});
    std::this_thread::sleep_for(std::chrono::duration<double>(c.delay));
    auto other = user.start(server.url("ok"), c.other);
    Finished first = installing->wait();
    Finished second = other->wait();
    EXPECT_EQ(first.exit_code, 0) << describe(first);
    EXPECT_EQ(second.exit_code, 0) << describe(second);
    EXPECT_NE(first.err.find("Many v" + version + " is ready"), std::string::npos) << describe(first);

    Json index = user.index();
    EXPECT_EQ(index["Many"]["version"], version) << index.dump();
    if (c.other.size() == 2 && c.other[1] == "Small") {
      EXPECT_EQ(index["Small"]["version"], "1.0") << "both installs are in the index: " << index.dump();
    }
    EXPECT_EQ(test::read_file(user.install / "Many" / "readme.txt"), "Many v" + version + "\n");
    size_t expected = (c.update ? v2 : v1).size() + 1 + (c.update ? 2 : 0);  // + the record, + the user's
    EXPECT_EQ(regular_files(user.install / "Many"), expected) << "the tool folder is whole";
    if (c.update) {
      EXPECT_EQ(test::read_file(user.install / "Many" / "settings.ini"), "[user]\ncolour = mine\n");
      EXPECT_EQ(test::read_file(user.install / "Many" / "notes" / "added.txt"), "my notes");
    }
    for (const char* side : {".Many.staging", ".Many.old", ".Many.removing"}) {
      EXPECT_FALSE(fs::exists(user.install / side)) << side;
    }
  }
}

TEST(Reliability, AProcessKilledMidInstallNeverBlocksTheNext) {
  FaultServer server;
  server.publish("Many", "1.0", many_files("1.0"));
  User user;
  for (double moment : {0.5, 2.0}) {
    SCOPED_TRACE(moment);
    auto installing = user.start(server.url("slow-payload"), {"install", "Many"});
    std::this_thread::sleep_for(std::chrono::duration<double>(moment));
    installing->kill_now();
    (void)installing->wait();
    Finished again = user.run(server.url("ok"), {"install", "Many"}, 90s);
    EXPECT_EQ(again.exit_code, 0) << describe(again);
    EXPECT_EQ(regular_files(user.install / "Many"), many_files("1.0").size() + 1);
    Finished removed = user.run(server.url("ok"), {"uninstall", "Many"});
    EXPECT_EQ(removed.exit_code, 0) << describe(removed);
  }
}

TEST(Reliability, HostileCataloguesFailClearlyAndKeepTheCachedOne) {
  FaultServer server;
  server.publish("Small", "1.0", small_files("1.0"));
  struct Case {
    const char* mode;
    const char* message;
  };
  const Case cases[] = {
      {"nested-manifest", "nested deeper than 512 levels"},
      {"huge-manifest", "larger than 32 MiB"},
      {"endless-manifest", "larger than 32 MiB"},
      {"trickle-manifest", "Timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    User user;
    Finished cached = user.run(server.url("ok"), {"--json", "list"});
    ASSERT_EQ(cached.exit_code, 0) << describe(cached);
    Finished hostile = user.run(server.url(c.mode), {"--json", "list"}, 60s);
    EXPECT_NE(hostile.err.find(c.message), std::string::npos) << describe(hostile);
    EXPECT_NE(hostile.out.find("\"Small\""), std::string::npos) << "the cached catalogue is shown";
    EXPECT_LT(hostile.peak_kb, PEAK_LIMIT_KB) << describe(hostile);
    // The whole request has 5 seconds; the rest is the process's own start and end.
    EXPECT_LT(hostile.seconds, 20) << describe(hostile);
    EXPECT_EQ(read_json_file(user.install / ".cache" / "server_index.json").count("Small"), 1u);
  }
}

// A small file system, so that an endless body meets a full disk in a moment.
class SmallDisk {
 public:
  explicit SmallDisk(const fs::path& where) : _where(where) {
    fs::create_directories(where);
    _mounted = ::geteuid() == 0 && ::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=8m") == 0;
  }
  ~SmallDisk() {
    if (_mounted) {
      ::umount2(_where.c_str(), MNT_DETACH);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return _mounted; }

 private:
  fs::path _where;
  bool _mounted = false;
};

std::map<std::string, std::uintmax_t> file_sizes(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> sizes;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      sizes[path_utf8(fs::relative(item.path(), folder))] = item.file_size();
    }
  }
  return sizes;
}

TEST(Reliability, PayloadsThatMisbehave) {
  FaultServer server;
  server.publish("Small", "1.0", small_files("1.0"));
  const std::string zip = test::read_file(server.root / "repo" / "Small" / "1.0" / "Small_v1.0.zip");
  struct Case {
    const char* what;
    const char* mode;
    bool declare_size;
    std::string partial;  // left in the download target by an earlier attempt
    bool ok;
    const char* message;  // in the failure
    int seconds;          // the run ends within this
  };
  const std::vector<Case> cases = {
      {"a trickle fails once the rate stays too low", "trickle-payload", false, "", false,
       "less than 1024 bytes a second for 30 s", 60},
      {"an endless body stops at the declared size", "endless-payload", true, "", true, "", 30},
      {"a cut body fails and is resumed next time", "cut-payload", false, "", false, "Failed to install Small", 30},
      {"a reset connection fails", "reset-payload", false, "", false, "Failed to install Small", 30},
      {"a server ignoring Range rewrites the partial file", "norange-payload", false, zip.substr(0, 100), true, "", 30},
      {"a stale partial of another file is fetched again from the start", "ok", false, std::string(100, 'j'), true, "",
       30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.publish("Small", "1.0", small_files("1.0"), c.declare_size);
    User user;
    if (!c.partial.empty()) {
      test::write_file(user.install / ".cache" / "downloads" / "Small" / "1.0" / "Small_v1.0.zip", c.partial);
    }
    Finished run = user.run(server.url(c.mode), {"install", "Small"}, std::chrono::seconds(c.seconds + 30));
    EXPECT_EQ(run.exit_code, c.ok ? 0 : 1) << describe(run);
    EXPECT_LT(run.seconds, c.seconds) << describe(run);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << describe(run);
    EXPECT_LT(run.peak_kb, PEAK_LIMIT_KB) << describe(run);
    if (!c.ok) {
      // What was received stays for a resume; the next attempt on a good server completes it.
      Finished again = user.run(server.url("ok"), {"install", "Small"});
      EXPECT_EQ(again.exit_code, 0) << describe(again);
    }
    EXPECT_EQ(test::read_file(user.install / "Small" / "readme.txt"), "Small v1.0\n");
    EXPECT_FALSE(fs::exists(user.install / ".cache" / "downloads" / "Small")) << "the used payload is gone";
  }
}

TEST(Reliability, AnEndlessPayloadOnAFullDiskLeavesTheDiskAsItWas) {
  FaultServer server;
  server.publish("Small", "1.0", small_files("1.0"));
  User user;
  SmallDisk disk(user.install);
  if (!disk.mounted()) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  Finished listed = user.run(server.url("ok"), {"list"});
  ASSERT_EQ(listed.exit_code, 0) << describe(listed);
  auto before = file_sizes(user.install);
  Finished run = user.run(server.url("endless-payload"), {"install", "Small"}, 60s);
  EXPECT_EQ(run.exit_code, 1) << describe(run);
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << describe(run);
  auto after = file_sizes(user.install);
  after.erase(".plivek_tasks/Small.lock");  // the tool's (empty) task lock is all that is new
  EXPECT_EQ(after, before) << "no junk is kept for a resume that cannot succeed";
  // With room again, the next attempt works.
  Finished again = user.run(server.url("ok"), {"install", "Small"});
  EXPECT_EQ(again.exit_code, 0) << describe(again);
}

TEST(Reliability, AnIssueReportCountsAsSavedOnceTheServerSaidSo) {
  FaultServer server;
  test::write_file(server.root / "repo" / "apps_manifest.json", R"({"apps": {}})");
  for (const char* mode : {"ok", "drip-feedback", "short-feedback"}) {
    SCOPED_TRACE(mode);
    User user;
    Finished run = user.run(server.url(mode),
                            {"--json", "report", "--type", "Bug Report", "--title", "It broke", "--description",
                             "Something broke while I worked."},
                            60s);
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_NE(run.out.find("\"ok\": true"), std::string::npos) << describe(run);
    // The answer's body (100 bytes at one a second) is never waited for.
    EXPECT_LT(run.seconds, 10) << describe(run);
  }
}

}  // namespace
}  // namespace plivek
