// The reference repository server, driven from outside as the launcher and an administrator use it.
#include <gtest/gtest.h>

#include <chrono>

#include "base/json.h"
#include "platform/http.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek::test {
namespace {

using namespace std::chrono_literals;
using platform::BasicAuth;
using platform::HttpResponse;

const platform::HttpTimeouts LIMITS{3s, 5s};

// A server of its own on a fresh copy of the fixture repository.
class RepoServer : public ::testing::Test {
 protected:
  TempDir dir;
  std::unique_ptr<ChildProcess> server;
  std::unique_ptr<platform::HttpClient> http = platform::make_http_client();
  std::string base;

  void start(std::vector<std::string> extra = {}) {
    if (!std::filesystem::exists(dir / "repo")) {
      std::filesystem::copy(fixtures_dir() / "repo", dir / "repo", std::filesystem::copy_options::recursive);
    }
    std::vector<std::string> args{(dir / "repo").string(), "--port", "0", "--feedback",
                                  (dir / "feedback.jsonl").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    server = std::make_unique<ChildProcess>(repo_server_program(), args);
    base = TestServers::url(std::stoi(server->first_line()));
  }
  void start_with_fixture_login() { start({"--config", (fixtures_dir() / "repo_server" / "config.json").string()}); }

  HttpResponse upload(const std::string& path, const std::optional<BasicAuth>& auth, const std::string& bytes = "PNG") {
    return http->post_file(base + path, "file", "extracted_icon.png", "image/png", bytes, LIMITS, auth);
  }
};

TEST_F(RepoServer, PathsFromRequestsNeverLeaveTheRepository) {
  write_file(dir / "secret.txt", "outside");
  start();
  for (const char* path :
       {"/repo/%2e%2e/secret.txt", "/repo/Ranged/..%2f..%2fsecret.txt", "/repo/..%5csecret.txt",
        "/repo/%2fetc%2fpasswd", "/repo//etc/passwd", "/repo/Ranged/1.0/..%00/payload.bin", "/repo/C:%5cWindows"}) {
    HttpResponse response = http->get(base + path, LIMITS);
    EXPECT_GE(response.status, 400) << path;
    EXPECT_EQ(response.body.find("outside"), std::string::npos) << path;
  }
  EXPECT_EQ(http->get(base + "/repo/Ranged/1.0", LIMITS).status, 404) << "folders are not files";
}

TEST_F(RepoServer, RangesTheLibraryCannotSliceGetTheWholeFile) {
  start();
  std::string whole = pattern_bytes(1000);
  std::string url = base + "/repo/Ranged/1.0/payload.bin";
  struct Case {
    std::string range;
    int status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"bytes=0-9", 206, whole.substr(0, 10)},
           {"bytes=-10", 206, whole.substr(990)},
           {"bytes=990-5000", 200, whole},
           {"bytes=0-1,5-6", 200, whole},
           {"bytes=999-", 206, whole.substr(999)},
       }) {
    HttpResponse response = http->get(url, LIMITS, c.range);
    EXPECT_EQ(response.status, c.status) << c.range;
    EXPECT_EQ(response.body, c.body) << c.range;
  }
  EXPECT_EQ(http->get(base + "/repo/Empty/1.0/empty.bin", LIMITS, "bytes=0-").status, 416);
  EXPECT_EQ(http->get(base + "/repo/Empty/1.0/empty.bin", LIMITS).status, 200);
}

TEST_F(RepoServer, EachReportIsOneJsonLine) {
  start();
  std::string first = R"({"type":"Bug Report","title":"Crash","user":"ädä"})";
  std::string second = R"({"type":"Other","title":"Line\nbreak"})";
  EXPECT_EQ(http->post_json(base + "/api/feedback", first, LIMITS).status, 200);
  EXPECT_EQ(http->post_json(base + "/api/feedback", second, LIMITS).status, 200);
  EXPECT_EQ(http->post_json(base + "/api/feedback", "not json", LIMITS).status, 400);
  EXPECT_EQ(http->post_json(base + "/api/feedback", "[1,2]", LIMITS).status, 400);
  EXPECT_EQ(read_file(dir / "feedback.jsonl"), first + "\n" + second + "\n");
}

TEST_F(RepoServer, UploadStoresTheIconAndNamesItInTheManifest) {
  start_with_fixture_login();
  std::string before = read_file(dir / "repo" / "apps_manifest.json");
  BasicAuth good{UPLOAD_USER, UPLOAD_PASSWORD};
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{"root", UPLOAD_PASSWORD}).status, 401);
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{UPLOAD_USER, "correct horse "}).status, 401);
  EXPECT_EQ(upload("/upload_icon/IconTool/9.9", good).status, 404);
  EXPECT_EQ(upload("/upload_icon/NoFolder/3.0", good).status, 404);
  EXPECT_EQ(upload("/upload_icon/%2e%2e/2.0", good).status, 400);
  EXPECT_EQ(read_file(dir / "repo" / "apps_manifest.json"), before) << "refused uploads change nothing";

  ASSERT_EQ(upload("/upload_icon/IconTool/2.0", good, "icon bytes").status, 200);
  EXPECT_EQ(read_file(dir / "repo" / "IconTool" / "2.0" / "icon.png"), "icon bytes");
  Json manifest = read_json_file(dir / "repo" / "apps_manifest.json");
  EXPECT_EQ(manifest["apps"]["IconTool"]["icon"], "icon.png");
  EXPECT_EQ(manifest["generated_by"], "fixture") << "the rest of the manifest is kept";
  EXPECT_EQ(manifest["apps"]["Ranged"]["description"], "A payload for ranged requests");
  EXPECT_FALSE(std::filesystem::exists(dir / "repo" / "apps_manifest.json.tmp"));
}

TEST_F(RepoServer, WithoutAConfiguredLoginUploadsAreRefused) {
  start();
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{"admin", ""}).status, 403);
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{"", ""}).status, 403);
}

TEST_F(RepoServer, HashPasswordModeMakesAHashTheServerAccepts) {
  ChildProcess hasher(repo_server_program(), {"--hash-password"}, "pass phrase with blanks\n");
  EXPECT_EQ(hasher.wait_exit(10000), 0);
  std::string hash = hasher.first_line();
  EXPECT_TRUE(hash.starts_with("pbkdf2-sha256$")) << hash;
  EXPECT_EQ(hash.find("pass phrase"), std::string::npos);

  ChildProcess again(repo_server_program(), {"--hash-password"}, "pass phrase with blanks\n");
  EXPECT_NE(again.first_line(), hash) << "every hash has its own salt";

  write_file(dir / "config.json", dump_json(Json{{"upload_user", "editor"}, {"upload_password_hash", hash}}, 2));
  start({"--config", (dir / "config.json").string()});
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{"editor", "pass phrase with blanks"}).status, 200);
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{"editor", "pass phrase"}).status, 401);
}

TEST_F(RepoServer, RefusesToStartOnBadArguments) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {},
           {(dir / "missing").string()},
           {dir.path().string(), "--port", "70000"},
           {dir.path().string(), "--config", (dir / "missing.json").string()},
       }) {
    // A refusal ends the program before it prints a port.
    EXPECT_THROW(ChildProcess(repo_server_program(), args), std::runtime_error) << args.size();
  }
}

TEST_F(RepoServer, ASignedCatalogueIsServedWithItsSignatureAndAnIconUploadLeavesItAlone) {
  std::filesystem::copy(fixtures_dir() / "repo", dir / "repo", std::filesystem::copy_options::recursive);
  std::string signature = "{\"key_id\": \"0011223344556677\", \"signature\": \"AAAA\"}\n";
  write_file(dir / "repo" / "apps_manifest.json.sig", signature);
  std::string manifest = read_file(dir / "repo" / "apps_manifest.json");
  start_with_fixture_login();
  HttpResponse served = http->get(base + "/repo/apps_manifest.json.sig", LIMITS);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, signature);
  // Naming the icon would change the signed bytes, and every launcher that checks them would refuse.
  EXPECT_EQ(upload("/upload_icon/IconTool/2.0", BasicAuth{UPLOAD_USER, UPLOAD_PASSWORD}).status, 409);
  EXPECT_EQ(read_file(dir / "repo" / "apps_manifest.json"), manifest);
}

}  // namespace
}  // namespace plivek::test
