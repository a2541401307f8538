// The launcher's own update: the installer is downloaded from the reference server, resumed, checked
// and announced, and never started by the engine.
#include <gtest/gtest.h>

#include <condition_variable>

#include "base/text.h"
#include "fakes/fake_http.h"
#include "fakes/fake_runner.h"
#include "fakes/fake_tool_processes.h"
#include "platform/crypto.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

// Drives an UpdateManager through updates of the launcher's own installer and checks the file on
// disk, the recorded events and the log. Each test builds a LauncherUpdate, starts an engine with
// it, then hands a launcher record to the install call, either directly or through run(), which
// waits for the task. The records carry the hash of the fixture installer unless a test passes
// another, so a download passes only when its bytes match that file. Tests of resuming put
// WatchedHttp around the real client, while tests that need no server, or must hold a request
// open, use the fake client.
const char* const INSTALLER_PATH = "/repo/launcher/PlivekLauncherSetup.exe";
const char* const CORRUPTED = "Launcher update failed: SHA256 verification failed. The installer may be corrupted.";

std::string installer_bytes() {
  return test::read_file(test::fixtures_dir() / "repo" / "launcher" / "PlivekLauncherSetup.exe");
}

// The default hash is computed from the fixture at each call. Passing std::nullopt leaves the
// "sha256" key out altogether, which is a different case from an empty or blank value.
Json record(const std::string& url, const std::optional<std::string>& sha = platform::sha256_hex(installer_bytes())) {
  Json out{{"latest_version", "9.0"}, {"url", url}};
  if (sha) {
    out["sha256"] = *sha;
  }
  return out;
}

// The OS's client, with the range asked for and the status answered of every request.
class WatchedHttp : public platform::HttpClient {
 public:
  struct Seen {
    std::string url;
    std::string range;
    // Stays 0 when no response head arrives or when the caller passed no handlers.
    int status = 0;
  };
  platform::HttpResponse send(const platform::HttpRequest& request,
                              const platform::HttpStreamHandlers* handlers) override {
    size_t index = 0;
    {
      std::lock_guard guard(_lock);
      // The slot is reserved before sending and remembered by index, not by reference, because a
      // later request may make the vector reallocate.
      index = _seen.size();
      _seen.push_back({request.url, request.range, 0});
    }
    platform::HttpStreamHandlers watched;
    if (handlers != nullptr) {
      watched = *handlers;
      // The caller's own handler is copied into the lambda, so it still runs after the status is
      // noted, and its verdict is passed on unchanged. Without one, the answer is true. The lock
      // is released before the inner handler is called.
      watched.on_head = [this, index, inner = handlers->on_head](const platform::HttpResponseHead& head) {
        {
          std::lock_guard guard(_lock);
          _seen[index].status = head.status;
        }
        return inner ? inner(head) : true;
      };
    }
    return _real->send(request, handlers != nullptr ? &watched : nullptr);
  }
  // Returns a copy made under the lock, so a test can read it while requests may still be adding
  // entries.
  std::vector<Seen> seen() const {
    std::lock_guard guard(_lock);
    return _seen;
  }

 private:
  std::unique_ptr<platform::HttpClient> _real = platform::make_http_client();
  mutable std::mutex _lock;
  std::vector<Seen> _seen;
};

struct LauncherUpdate : test::EngineFixture {
  // Must stay declared before installer, whose initialiser uses it: members are initialised in
  // declaration order.
  fs::path downloads = dir / "temp";
  fs::path installer = downloads / "PlivekLauncherSetup.exe";
  test::FakeRunner runner;
  test::FakeToolProcesses tools;
  // Declared last so that it is destroyed first, while the runner and tools it was given pointers
  // to still exist.
  std::unique_ptr<UpdateManager> engine;

  // Replaces the engine and records its events from here on, so call it before run(), which uses
  // the engine without a null check.
  UpdateManager& start(const std::string& server, platform::HttpClient* http = nullptr) {
    UpdateManagerOptions base;
    base.launcher_download_dir = downloads;
    base.http = http;
    base.runner = &runner;
    base.tool_processes = &tools;
    engine = make(server, base);
    events.attach(*engine, {"launcher_ready_to_install", "launcher_update_found"});
    return *engine;
  }
  // Blocks until the task ends. The tests expect the installer's path as a string on success and
  // null on failure.
  Json run(const Json& launcher_record) {
    auto task = engine->install_launcher_update(launcher_record);
    Json result = task.get();
    EXPECT_FALSE(engine->is_busy(UpdateManager::LAUNCHER_TASK)) << "the task takes its entry out";
    return result;
  }
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& args : events.args_of("error_occurred")) {
      out.push_back(args[0].get<std::string>());
    }
    return out;
  }
  // Drops the leading name from each event and keeps [percent, stage] pairs, for example [85,
  // "Verifying"].
  std::vector<Json> launcher_progress() const {
    std::vector<Json> out;
    for (const auto& args : events.args_of("download_progress")) {
      EXPECT_EQ(args[0], "Launcher");
      out.push_back(Json::array({args[1], args[2]}));
    }
    return out;
  }
};

TEST(LauncherUpdate, TheAnnouncedRecordIsDownloadedCheckedAndReportedReadyButNotStarted) {
  LauncherUpdate t;
  auto& m = t.start(test::test_servers().repo_url());
  ASSERT_TRUE(m.fetch_server_index().get().get<bool>()) << t.log.text();
  auto found = t.events.args_of("launcher_update_found");
  ASSERT_EQ(found.size(), 1u);

  // The record is the first argument of the announcement, so what is installed is exactly what the
  // engine published from the server's index.
  Json result = t.run(found[0][0]);
  ASSERT_EQ(result, path_utf8(t.installer)) << t.log.text();
  EXPECT_EQ(test::read_file(t.installer), installer_bytes());
  EXPECT_EQ(t.events.args_of("launcher_ready_to_install"), std::vector<Json>{Json::array({path_utf8(t.installer)})});
  EXPECT_TRUE(t.errors().empty());
  auto progress = t.launcher_progress();
  // Three entries are the least that keep the first, the last but one and the last distinct, and
  // the index size() - 2 in range.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), Json::array({10, "Downloading"}));
  EXPECT_EQ(progress[progress.size() - 2], Json::array({85, "Verifying"}));
  EXPECT_EQ(progress.back(), Json::array({100, "Ready"}));
  EXPECT_NE(t.log.text().find("Starting Launcher update to v2.2.0"), std::string::npos) << t.log.text();
  // Neither way of launching a program was used, which is what shows that the installer was left
  // unstarted.
  EXPECT_TRUE(t.runner.requests().empty());
  EXPECT_TRUE(t.tools.starts().empty());
}

TEST(LauncherUpdate, APathComesFromTheCurrentServerAndAFullAddressFromWhereItPoints) {
  const auto& servers = test::test_servers();
  struct Case {
    std::string server;
    std::string url;
    // No value means the update must succeed; otherwise this is the start of the expected message.
    std::optional<std::string> error;
  };
  // Pairing the closed server with a full address shows that the current server plays no part in
  // such a download. With a bare path the same server must fail, and only the prefix is compared,
  // as the rest depends on the connection error.
  const Case cases[] = {
      {servers.repo_url(), INSTALLER_PATH, std::nullopt},
      // Written without its leading "/", the path still means the same file on the server.
      {servers.repo_url(), std::string(INSTALLER_PATH).substr(1), std::nullopt},
      {servers.closed_url(), servers.repo_url() + INSTALLER_PATH, std::nullopt},
      {servers.closed_url(), INSTALLER_PATH, "Launcher update failed: "},
      {servers.repo_url(), "/repo/launcher/Missing.exe", "Launcher update failed: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server + " + " + c.url);
    LauncherUpdate t;
    t.start(c.server);
    Json result = t.run(record(c.url));
    if (!c.error) {
      EXPECT_TRUE(result.is_string()) << t.log.text();
      EXPECT_TRUE(t.errors().empty());
      continue;
    }
    EXPECT_TRUE(result.is_null());
    ASSERT_EQ(t.errors().size(), 1u);
    // rfind(text, 0) can match only at position 0, so this is a test for a prefix.
    EXPECT_EQ(t.errors()[0].rfind(*c.error, 0), 0u) << t.errors()[0];
    EXPECT_NE(t.log.text().find(t.errors()[0]), std::string::npos) << "logged as it was shown";
    EXPECT_TRUE(t.events.args_of("launcher_ready_to_install").empty());
  }
}

TEST(LauncherUpdate, ALeftoverInstallerIsResumedOrTakenAsCompleteWhenTheServerHasNothingMore) {
  std::string bytes = installer_bytes();
  struct Case {
    size_t kept;
    int status;
  };
  // For an installer of 1000 bytes, keeping 500 asks for "bytes=500-" and gets 206 with the rest.
  // Keeping all 1000 asks for "bytes=1000-", one past the last byte 999, and gets 416.
  for (const Case& c : {Case{bytes.size() / 2, 206}, Case{bytes.size(), 416}}) {
    SCOPED_TRACE(c.kept);
    LauncherUpdate t;
    WatchedHttp http;
    t.start(test::test_servers().repo_url(), &http);
    test::write_file(t.installer, bytes.substr(0, c.kept));
    ASSERT_EQ(t.run(record(INSTALLER_PATH)), path_utf8(t.installer)) << t.log.text();
    EXPECT_EQ(test::read_file(t.installer), bytes);
    auto seen = http.seen();
    // A single request proves that the kept bytes were used and not fetched again.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(c.kept) + "-");
    EXPECT_EQ(seen[0].status, c.status);
    EXPECT_EQ(t.events.args_of("launcher_ready_to_install").size(), 1u);
  }
}

TEST(LauncherUpdate, ALeftoverOfAnotherReleaseIsFetchedOnceMoreFromTheStart) {
  // Every release's installer has the same name: what the last update left is another release's,
  // and resuming into it gives a file that fails the check, once.
  std::string bytes = installer_bytes();
  // Filler of half the length is continued to a file of the right size with wrong content; filler
  // of the full length leaves nothing to fetch. Either way only the hash can tell that the
  // leftover is foreign.
  for (const std::string& leftover : {std::string(bytes.size() / 2, 'o'), std::string(bytes.size(), 'o')}) {
    SCOPED_TRACE(leftover.size());
    LauncherUpdate t;
    WatchedHttp http;
    t.start(test::test_servers().repo_url(), &http);
    test::write_file(t.installer, leftover);
    ASSERT_EQ(t.run(record(INSTALLER_PATH)), path_utf8(t.installer)) << t.log.text();
    EXPECT_EQ(test::read_file(t.installer), bytes);
    // The failed first check is not shown to the user, since the retry puts it right.
    EXPECT_TRUE(t.errors().empty());
    auto seen = http.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].range, "") << "the second request is for the whole file";
  }
}

TEST(LauncherUpdate, AnInstallerThatCannotBeCheckedIsNeverReportedReady) {
  struct Case {
    const char* what;
    std::optional<std::string> sha;
    std::string error;
  };
  // The wrong hash has the full 64 hex digits, so it fails by comparison and not by its form. A
  // hash of blanks must count as none at all.
  const Case cases[] = {
      {"a wrong hash", std::string(64, 'a'), CORRUPTED},
      {"no hash", std::nullopt, "Launcher update failed: the launcher record publishes no SHA-256"},
      {"an empty hash", std::string("  "), "Launcher update failed: the launcher record publishes no SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LauncherUpdate t;
    t.start(test::test_servers().repo_url());
    EXPECT_TRUE(t.run(record(INSTALLER_PATH, c.sha)).is_null());
    ASSERT_EQ(t.errors().size(), 1u);
    EXPECT_EQ(t.errors()[0].rfind(c.error, 0), 0u) << t.errors()[0];
    EXPECT_TRUE(t.events.args_of("launcher_ready_to_install").empty());
    EXPECT_FALSE(fs::exists(t.installer)) << "nothing unchecked is left to resume or start";
  }
}

TEST(LauncherUpdate, AnAddressWithoutABareFileNameAtItsEndIsRefusedBeforeAnyRequest) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::string not_plain = "does not end in a plain file name";
  const Case cases[] = {
      {"", "the launcher record names no installer address"},
      {"/repo/launcher/", not_plain},
      {"/repo/launcher/..", not_plain},
      {"/repo/launcher/C:Setup.exe", not_plain},
      {"/repo/launcher/..\\..\\Setup.exe", not_plain},
      {"/repo/launcher/ Setup.exe", not_plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    LauncherUpdate t;
    test::FakeHttpClient http;
    // A request would be answered with success, so a missed refusal shows up in the request list
    // and not as a connection error.
    http.answer([](const platform::HttpRequest&) { return test::FakeHttpClient::ok("unexpected"); });
    t.start("http://127.0.0.1:9", &http);
    EXPECT_TRUE(t.run(record(c.url)).is_null());
    ASSERT_EQ(t.errors().size(), 1u);
    EXPECT_EQ(t.errors()[0].rfind("Launcher update failed: ", 0), 0u);
    // Prefix and reason are looked for separately, which leaves the text between them free.
    EXPECT_NE(t.errors()[0].find(c.error), std::string::npos) << t.errors()[0];
    EXPECT_TRUE(http.requests().empty());
    // The folder need not exist; testing that first keeps is_empty from throwing on a missing
    // path.
    EXPECT_TRUE(!fs::exists(t.downloads) || fs::is_empty(t.downloads));
  }
}

TEST(LauncherUpdate, ASecondRequestWhileTheDownloadRunsJoinsIt) {
  LauncherUpdate t;
  test::FakeHttpClient http;
  std::mutex lock;
  std::condition_variable changed;
  bool release = false;
  int arrived = 0;
  // Holds the request open on the engine's side until the test sets release. Waiting gives up the
  // mutex, so the test can take it meanwhile.
  http.answer([&](const platform::HttpRequest&) {
    std::unique_lock guard(lock);
    ++arrived;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
    return test::FakeHttpClient::ok(installer_bytes());
  });
  auto& m = t.start("http://127.0.0.1:9", &http);
  auto first = m.install_launcher_update(record(INSTALLER_PATH));
  {
    std::unique_lock guard(lock);
    // Once the request has arrived, the first task is certainly in the middle of its download, so
    // the second call cannot come too early or too late.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return arrived == 1; }));
  }
  auto second = m.install_launcher_update(record(INSTALLER_PATH));
  EXPECT_TRUE(second.same_as(first));
  EXPECT_TRUE(m.is_busy(UpdateManager::LAUNCHER_TASK));
  {
    std::lock_guard guard(lock);
    // Set under the mutex so that the handler cannot miss the change between testing the condition
    // and going to sleep.
    release = true;
  }
  changed.notify_all();
  EXPECT_EQ(first.get(), path_utf8(t.installer)) << t.log.text();
  // Two calls but one request: the second caller shares the first download.
  EXPECT_EQ(http.requests(), std::vector<std::string>{"http://127.0.0.1:9" + std::string(INSTALLER_PATH)});
  EXPECT_EQ(t.events.args_of("launcher_ready_to_install").size(), 1u);

  // Once it has ended, accepting again is a new attempt.
  auto again = m.install_launcher_update(record(INSTALLER_PATH));
  EXPECT_FALSE(again.same_as(first));
  // release is still true, so the handler answers this attempt without waiting.
  EXPECT_TRUE(again.get().is_string()) << t.log.text();
}

}  // namespace
}  // namespace plivek
