// The repository client rules: the address check, the clear-text check, the manifest fetch and the
// wording of request failures, each failure produced by a real server process on 127.0.0.1.
#include "launcher/repository.h"

#include <gtest/gtest.h>

#include "support/servers.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;
using test::test_servers;

// Outer blanks and all trailing slashes go, so "//" at the end leaves nothing behind. Letter case,
// the path below the host and a port within 1 to 65535 are kept as typed.
TEST(NormalizeServerUrl, KeepsWhatWasTypedWithoutBlanksAndTrailingSlashes) {
  struct Case {
    const char* typed;
    const char* normal;
  };
  for (const Case& c : std::vector<Case>{
           {"  http://repo.corp:8000//  ", "http://repo.corp:8000"},
           {"HTTPS://Repo.Corp/Tools/Sub/", "HTTPS://Repo.Corp/Tools/Sub"},
           {"http://[::1]:5000", "http://[::1]:5000"},
           {"http://10.0.0.5", "http://10.0.0.5"},
           {"http://h:65535", "http://h:65535"},
           {"http://h:1/", "http://h:1"},
       }) {
    EXPECT_EQ(normalize_server_url(c.typed), c.normal) << c.typed;
  }
}

TEST(NormalizeServerUrl, RefusesWithTheMessageForTheFirstProblem) {
  const std::string full = "Enter a full address such as http://host:5000";
  const std::string query = "The server address cannot contain ? or #";
  const std::string port = "The port must be a number between 1 and 65535";
  struct Case {
    const char* typed;
    const std::string& message;
  };
  for (const Case& c : std::vector<Case>{
           {"repo.corp:8000", full},
           {"ftp://repo.corp", full},
           {"http://", full},
           {"http:///path", full},
           {"", full},
           {"   ", full},
           {"http://h/?x=1", query},
           {"http://h#top", query},
           {"http://h:0", port},
           {"http://h:65536", port},
           {"http://h:80a", port},
           {"http://h:", port},
           {"http://h:-1", port},
           {"http://h:+80", port},
       }) {
    try {
      normalize_server_url(c.typed);
      // Reached only if no exception came; it records the failure and lets the remaining rows run.
      ADD_FAILURE() << "accepted " << c.typed;
    } catch (const ServerUrlError& e) {
      EXPECT_EQ(e.what(), c.message) << c.typed;
    }
  }
}

TEST(SendsPasswordInClear, OnlyPlainHttpToAnotherMachine) {
  struct Case {
    const char* address;
    bool in_clear;
  };
  for (const Case& c : std::vector<Case>{
           {"https://repo.corp", false},
           {"HTTPS://10.0.0.5:8443/x", false},
           {"http://localhost:8000", false},
           {"http://LOCALHOST", false},
           {"http://127.0.0.1:5000/sub", false},
           {"http://[::1]:5000", false},
           {"http://repo.corp:8000", true},
           {"HTTP://repo.corp", true},
           {"http://192.168.1.20:8000", true},
           {"http://127.0.0.2", true},
       }) {
    EXPECT_EQ(sends_password_in_clear(c.address), c.in_clear) << c.address;
  }
}

TEST(RepoFileUrl, EncodesEachSegmentSoNoNameCanChangeTheAddress) {
  EXPECT_EQ(repo_file_url("http://h", "My Tool", "1.0", "My Tool_v1.0.zip"),
            "http://h/repo/My%20Tool/1.0/My%20Tool_v1.0.zip");
  // A slash, question mark, hash or percent sign inside a name must become data. Left as it is,
  // "a/b" would add a path level and "1?x" would start a query.
  EXPECT_EQ(repo_file_url("http://h", "a/b", "1?x", "c#d%"), "http://h/repo/a%2Fb/1%3Fx/c%23d%25");
  // Other letters are encoded byte by byte from UTF-8: Ü is C3 9C and becomes %C3%9C.
  EXPECT_EQ(repo_file_url("http://h", "Ünï", "2", "f"), "http://h/repo/%C3%9Cn%C3%AF/2/f");
}

// One row of the wording table, produced by a real server.
struct ErrorRow {
  std::string address;  // relative to the peer unless it starts with "http"
  std::string text;
};

// GoogleTest builds a new fixture object for each test, so every test has its own client, while
// the server processes come from the shared test_servers.
class RequestErrors : public ::testing::Test {
 protected:
  const test::TestServers& servers = test_servers();
  std::unique_ptr<platform::HttpClient> http = platform::make_http_client();
  // Shorter than the defaults, so that the row with the silent server does not hold up the test
  // run.
  const platform::HttpTimeouts short_limits{3s, 1s};

  // Returns the wording for whatever the fetch throws. The text for a success matches no expected
  // wording, so an address that unexpectedly works shows up as a mismatch.
  std::string failure_text(const std::string& address) {
    try {
      get_manifest(*http, address, short_limits);
    } catch (const std::exception& e) {
      return describe_request_error(e);
    }
    return "(no failure)";
  }
};

// An answer that is JSON without a usable app list, one that is no manifest at all and a 404 each
// have their own wording, while other server errors give the status number. A refused connection
// and a host name that cannot be resolved share one text; names under .invalid are reserved and do
// not resolve.
TEST_F(RequestErrors, EveryRowOfTheWordingTable) {
  std::string peer = servers.peer_url();
  for (const ErrorRow& row : std::vector<ErrorRow>{
           {peer + "/list", "Not a Plivek server (manifest has no app list)"},
           {peer + "/noapps", "Not a Plivek server (manifest has no app list)"},
           {peer + "/appsarray", "Not a Plivek server (manifest has no app list)"},
           {servers.silent_url(), "Timed out: the server did not answer within 5 seconds"},
           {servers.closed_url(), "Cannot connect: check the address, port and network"},
           {"http://no-such-host.invalid", "Cannot connect: check the address, port and network"},
           {peer + "/status/404", "Not a Plivek server (no /repo/apps_manifest.json)"},
           {peer + "/status/500", "Server error (HTTP 500)"},
           {peer + "/status/503", "Server error (HTTP 503)"},
           {peer + "/html", "Not a Plivek server (response is not a manifest)"},
       }) {
    // The time-out row reads 5 seconds although the fetch ran with shorter limits: the number
    // comes from the default argument of describe_request_error, not from the request.
    EXPECT_EQ(failure_text(row.address), row.text) << row.address;
  }
}

TEST_F(RequestErrors, AnythingElseKeepsItsOwnText) {
  // A port the client cannot even use: neither a time-out, nor a refused connection, nor a status.
  std::string text = failure_text("http://127.0.0.1:99999");
  // The exact text belongs to the HTTP client and may vary, so the test asks only that it is not
  // the connection wording and not empty.
  EXPECT_NE(text, "Cannot connect: check the address, port and network");
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(describe_request_error(std::runtime_error("No space left on device")), "No space left on device");
  EXPECT_EQ(describe_request_error(ManifestError("its own words")), "its own words");
  // For a time-out the exception's own text "t" is dropped, and the second argument supplies the
  // seconds.
  EXPECT_EQ(describe_request_error(platform::HttpError(platform::HttpErrorKind::timeout, "t"), 10),
            "Timed out: the server did not answer within 10 seconds");
}

TEST_F(RequestErrors, ManifestIsGivenWholeAndTheBaseFollowsRedirects) {
  Json manifest = get_manifest(*http, servers.repo_url());
  // Keys beside the app list have to survive as well, since callers read the launcher entry from
  // the same manifest.
  EXPECT_EQ(manifest["apps"].size(), 5u);
  EXPECT_EQ(manifest["generated_by"], "fixture");
  EXPECT_EQ(manifest["launcher"]["latest_version"], "2.2.0");

  EXPECT_EQ(resolve_base(*http, servers.repo_url()), servers.repo_url());
  // The base is the address where the redirect ended, without the manifest's own path, so that
  // later file addresses can be built on it directly.
  EXPECT_EQ(resolve_base(*http, servers.peer_url() + "/redirect"),
            "http://localhost:" + std::to_string(servers.mirror_port) + "/mirror/sub");
  EXPECT_THROW(resolve_base(*http, servers.peer_url() + "/status/404"), platform::HttpError);
}

TEST_F(RequestErrors, ProbeServerGivesTheRecordOfTheTest) {
  // The blanks and the trailing slash show that the probe normalises the typed address before it
  // sends a request.
  Json good = probe_server(*http, "  " + servers.repo_url() + "/ ");
  EXPECT_EQ(good["ok"], true);
  EXPECT_EQ(good["apps"], 5);
  EXPECT_TRUE(good["ms"].is_number_integer());
  // Zero is allowed because a local server can answer in less than a millisecond.
  EXPECT_GE(good["ms"].get<long long>(), 0);
  EXPECT_EQ(good["launcher"], "2.2.0");

  Json without_launcher = probe_server(*http, servers.peer_url() + "/nolauncher");
  EXPECT_EQ(without_launcher["ok"], true);
  // An empty app list is still a valid server. The launcher key is present but null when the
  // manifest has no such entry.
  EXPECT_EQ(without_launcher["apps"], 0);
  EXPECT_TRUE(without_launcher["launcher"].is_null());

  // Failures come back as a record instead of an exception, even for an address that was never
  // contacted. Comparing the whole object also makes sure that a failure carries no keys besides
  // ok and error.
  EXPECT_EQ(probe_server(*http, "repo:8000"),
            (Json{{"ok", false}, {"error", "Enter a full address such as http://host:5000"}}));
  EXPECT_EQ(probe_server(*http, servers.peer_url() + "/html"),
            (Json{{"ok", false}, {"error", "Not a Plivek server (response is not a manifest)"}}));
  EXPECT_EQ(probe_server(*http, servers.closed_url()),
            (Json{{"ok", false}, {"error", "Cannot connect: check the address, port and network"}}));
}

}  // namespace
}  // namespace plivek
