// The contract every OS's HTTP client keeps, checked against real servers on 127.0.0.1: the reference
// repository server and the test peer (both Linux programs; under Wine they run beside the test).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/json.h"
#include "launcher/repository.h"
#include "platform/http.h"
#include "support/servers.h"

namespace plivek::platform {
namespace {

using namespace std::chrono_literals;
using test::pattern_bytes;
using test::test_servers;

// Sets the connection limit and the limit without data, in that order; the other limits keep their
// defaults.
const HttpTimeouts SHORT{3s, 3s};

// GoogleTest builds a new fixture object for each test, so each test starts with a client of its
// own and no connection or setting carries over from the one before.
class HttpContract : public ::testing::Test {
 protected:
  const test::TestServers& servers = test_servers();
  std::unique_ptr<HttpClient> http = make_http_client();

  // Reads the peer's JSON description of the request it received: method, headers under lower-case
  // names, body and uploaded files. That way the tests see what was really sent, not what the
  // client meant to send.
  Json echo_of(const HttpResponse& response) {
    EXPECT_EQ(response.status, 200);
    return Json::parse(response.body);
  }
};

TEST_F(HttpContract, WholeBodyWithStatusHeadersAndFinalAddress) {
  std::string url = servers.repo_url() + "/repo/Ranged/1.0/payload.bin";
  HttpResponse response = http->get(url, SHORT);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, pattern_bytes(1000));
  EXPECT_EQ(response.content_length(), 1000u);
  // The odd spelling is deliberate: header names must be found whatever their case.
  EXPECT_EQ(response.headers.find("CONTENT-length"), "1000");
  EXPECT_EQ(response.final_url, url);
  EXPECT_FALSE(response.stopped);
}

TEST_F(HttpContract, StreamedBodyArrivesInOrderInChunksOfAtMost64KiB) {
  // At 64 KiB a chunk, 300000 bytes need at least five chunks, so both the order and the size
  // limit are put to the test.
  const size_t size = 300000;
  int heads = 0;
  size_t largest = 0;
  std::string received;
  HttpStreamHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_length(), size);
    // The handler runs before anything has been appended; a chunk delivered ahead of the head
    // would show up here.
    EXPECT_TRUE(received.empty()) << "the head comes before the body";
    return true;
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    largest = std::max(largest, chunk.size());
    received.append(chunk);
    return true;
  };
  HttpResponse response = http->get_streamed(servers.peer_url() + "/bytes/" + std::to_string(size), SHORT, handlers);
  EXPECT_EQ(heads, 1);
  EXPECT_EQ(received, pattern_bytes(size));
  EXPECT_LE(largest, HTTP_CHUNK_SIZE);
  // The bytes went to the handler and are not kept a second time in the response.
  EXPECT_TRUE(response.body.empty());
}

// Covers three ways out: false from the chunk handler, false from the head handler, and an
// exception. The first two are a normal end marked as stopped; the third reaches the caller.
TEST_F(HttpContract, HandlersCanEndTheTransfer) {
  std::string url = servers.peer_url() + "/bytes/400000";
  size_t chunks = 0;
  HttpStreamHandlers stop_early;
  // Returns true for the first chunk and false for the second. 400000 bytes need at least seven
  // chunks of 64 KiB, so plenty is left when the transfer stops, and the count of 2 shows that no
  // chunk follows the refusal.
  stop_early.on_chunk = [&](std::string_view) { return ++chunks < 2; };
  EXPECT_TRUE(http->get_streamed(url, SHORT, stop_early).stopped);
  EXPECT_EQ(chunks, 2u);

  HttpStreamHandlers no_body;
  no_body.on_head = [](const HttpResponseHead&) { return false; };
  // Throws if it is called at all, so body data arriving after the head was refused fails the
  // test.
  no_body.on_chunk = [](std::string_view) -> bool { throw std::logic_error("no chunk expected"); };
  HttpResponse head_only = http->get_streamed(url, SHORT, no_body);
  EXPECT_TRUE(head_only.stopped);
  EXPECT_EQ(head_only.status, 200);

  HttpStreamHandlers throwing;
  throwing.on_chunk = [](std::string_view) -> bool { throw std::invalid_argument("disk full"); };
  // The handler's own exception type must come through unchanged, not wrapped as an HttpError, so
  // callers can tell a local failure from one of the network.
  EXPECT_THROW(http->get_streamed(url, SHORT, throwing), std::invalid_argument);
}

TEST_F(HttpContract, RangeIsAnsweredWith206Or200Or416) {
  struct Case {
    std::string range;
    int status;
    std::string body;
  };
  // The file's last byte is number 999. "bytes=100-" therefore yields 900 bytes, while
  // "bytes=1000-" already starts one past the end and gets 416. An empty range asks for the whole
  // file.
  std::string whole = pattern_bytes(1000);
  for (const Case& c : std::vector<Case>{
           {"bytes=100-", 206, whole.substr(100)},
           {"", 200, whole},
           {"bytes=1000-", 416, ""},
           {"bytes=5000-", 416, ""},
       }) {
    SCOPED_TRACE(c.range);
    HttpResponse response = http->get(servers.repo_url() + "/repo/Ranged/1.0/payload.bin", SHORT, c.range);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    if (c.status == 206) {
      // For a partial answer the length is that of the part, 900 here; the full size stands only
      // after the slash in Content-Range.
      EXPECT_EQ(response.content_length(), c.body.size());
      EXPECT_EQ(response.headers.find("Content-Range"), "bytes 100-999/1000");
    }
  }
}

TEST_F(HttpContract, BlanksAndNonAsciiInAddressesAreEncoded) {
  std::string expected = "hello from a folder with blanks\n";
  // As the launcher builds it, each segment encoded...
  std::string built = repo_file_url(servers.repo_url(), "Blank Tool", "1.0 β", "data file.txt");
  // A blank becomes %20 and β its two UTF-8 bytes, %CE%B2; the slashes between the segments stay
  // as they are.
  EXPECT_EQ(built, servers.repo_url() + "/repo/Blank%20Tool/1.0%20%CE%B2/data%20file.txt");
  EXPECT_EQ(http->get(built, SHORT).body, expected);
  // ...and as typed: the client encodes what a URL cannot hold.
  EXPECT_EQ(http->get(servers.repo_url() + "/repo/Blank Tool/1.0 β/data file.txt", SHORT).body, expected);
}

TEST_F(HttpContract, RedirectsAreFollowedAndTheFinalAddressReported) {
  // This redirect leads to another host name and port, so the final address differs from the
  // requested one in more than its path.
  HttpResponse other_host = http->get(servers.peer_url() + "/redirect/repo/apps_manifest.json", SHORT);
  EXPECT_EQ(other_host.status, 200);
  EXPECT_EQ(other_host.final_url,
            "http://localhost:" + std::to_string(servers.mirror_port) + "/mirror/sub/repo/apps_manifest.json");
  EXPECT_TRUE(Json::parse(other_host.body).contains("apps"));

  HttpResponse relative = http->get(servers.peer_url() + "/redirect-to-echo", SHORT);
  EXPECT_EQ(relative.final_url, servers.peer_url() + "/echo");
  EXPECT_EQ(echo_of(relative)["method"], "GET");
}

TEST_F(HttpContract, StatusesAreReportedAndRaisedOnlyOnRequest) {
  // 201 stands for the statuses that are no error. For all three, get itself returns normally;
  // only throw_for_status turns 404 and 500 into an exception.
  for (int status : {404, 500, 201}) {
    HttpResponse response = http->get(servers.peer_url() + "/status/" + std::to_string(status) + "/x", SHORT);
    EXPECT_EQ(response.status, status);
    if (status >= 400) {
      try {
        throw_for_status(response);
        // Reached only when throw_for_status returned without throwing.
        ADD_FAILURE() << "no error for " << status;
      } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::status);
        EXPECT_EQ(e.status(), status);
      }
    } else {
      EXPECT_NO_THROW(throw_for_status(response));
    }
  }
}

TEST_F(HttpContract, BodyWithoutContentLength) {
  HttpResponse response = http->get(servers.peer_url() + "/nolength/20000", SHORT);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, pattern_bytes(20000));
  // A missing length must be reported as no value. A zero would claim an empty body, while 20000
  // bytes arrived.
  EXPECT_FALSE(response.content_length().has_value());
  EXPECT_FALSE(response.headers.find("Content-Length").has_value());
}

// The kind of the failure, with the OS's own wording after it for the test's message.
std::pair<HttpErrorKind, std::string> failure_of(HttpClient& http, const std::string& url,
                                                 const HttpTimeouts& timeouts) {
  // Only HttpError is caught, so an exception of another type ends the calling test as a failure.
  // A request that succeeds is recorded as a failure too, and the kind returned then is just a
  // filler to let the caller go on.
  try {
    http.get(url, timeouts);
  } catch (const HttpError& e) {
    EXPECT_NE(std::string(e.what()), "");
    return {e.kind(), e.what()};
  }
  ADD_FAILURE() << "no failure for " << url;
  return {HttpErrorKind::other, ""};
}

TEST_F(HttpContract, FailuresAreClassified) {
  // Two seconds to connect, one second without data.
  const HttpTimeouts one_second{2s, 1s};
  struct Case {
    std::string url;
    HttpTimeouts timeouts;
    HttpErrorKind kind;
  };
  auto started = std::chrono::steady_clock::now();
  for (const Case& c : std::vector<Case>{
           // Accepts and never answers: the limit without data ends the wait for the head...
           {servers.silent_url() + "/repo/apps_manifest.json", one_second, HttpErrorKind::timeout},
           // ...and for the rest of a body that stalls.
           {servers.silent_url() + "/stall", one_second, HttpErrorKind::timeout},
           // The whole-request limit ends a body that stalls long before the limit without data.
           {servers.silent_url() + "/stall", HttpTimeouts{.connect = 2s, .idle = 20s, .total = 1s},
            HttpErrorKind::timeout},
           // A body held in memory never outgrows its cap, with or without a length announced.
           {servers.peer_url() + "/bytes/100000", HttpTimeouts{.connect = 3s, .idle = 3s, .max_body = 1000},
            HttpErrorKind::too_large},
           {servers.peer_url() + "/nolength/100000", HttpTimeouts{.connect = 3s, .idle = 3s, .max_body = 1000},
            HttpErrorKind::too_large},
           {servers.closed_url() + "/repo/apps_manifest.json", SHORT, HttpErrorKind::connection},
           {"http://no-such-host.invalid/repo/apps_manifest.json", SHORT, HttpErrorKind::connection},
       }) {
    auto [kind, text] = failure_of(*http, c.url, c.timeouts);
    // The system's own wording is printed along with the address, since the kind alone would not
    // show which cause was misjudged.
    EXPECT_EQ(kind, c.kind) << c.url << ": " << text;
  }
  // The bound covers all cases together, not each one. It is needed because the kind says only
  // that a timeout came, not whether it came at the limit that was set.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the limits bound the waits";
}

TEST_F(HttpContract, ARequestUnderWayEndsSoonAfterItsCancelFlagIsSet) {
  std::atomic<bool> cancel{false};
  // The 8 s without data are well beyond both the 500 ms until the flag is set and the 5 s allowed
  // below, so an early end can only come from the flag. The client gets a pointer, so the flag has
  // to outlive the request.
  HttpTimeouts patient{.connect = 2s, .idle = 8s, .cancel = &cancel};
  std::thread canceller([&] {
    // Gives the request time to get under way, so that the flag meets a blocked read and not a
    // request yet to start.
    std::this_thread::sleep_for(500ms);
    cancel.store(true);
  });
  auto started = std::chrono::steady_clock::now();
  auto [kind, text] = failure_of(*http, servers.silent_url() + "/stall", patient);
  // The thread holds a reference to the flag and must be finished before the flag goes out of
  // scope; destroying a thread that has not been joined would end the program.
  canceller.join();
  EXPECT_EQ(kind, HttpErrorKind::cancelled) << text;
#ifndef _WIN32
  // WinHTTP ends a blocked synchronous read when its handle is closed; Wine's WinHTTP does not, and
  // there the read ends at its limit without data, as cancelled all the same.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "not the 8 s without data";
#else
  (void)started;
#endif
}

TEST_F(HttpContract, PostJsonSendsTheBodyAsApplicationJson) {
  std::string body = R"({"type":"Bug Report","title":"Crash","description":"Crashes on start"})";
  Json echo = echo_of(http->post_json(servers.peer_url() + "/echo", body, SHORT));
  EXPECT_EQ(echo["method"], "POST");
  // Compared whole, so an added parameter such as a charset would fail.
  EXPECT_EQ(echo["headers"]["content-type"], "application/json");
  EXPECT_EQ(echo["body"], body);
}

TEST_F(HttpContract, OnlyRangeAndAuthorizationAreAddedToTheStandardHeaders) {
  Json plain = echo_of(http->get(servers.peer_url() + "/echo", SHORT));
  EXPECT_FALSE(plain["headers"].contains("range"));
  EXPECT_FALSE(plain["headers"].contains("authorization"));

  Json ranged = echo_of(http->get(servers.peer_url() + "/echo", SHORT, "bytes=7-"));
  EXPECT_EQ(ranged["headers"]["range"], "bytes=7-");

  // The list is an upper bound: a client may leave some of these out, but any other name fails.
  // Authorization is missing from it on purpose, as no credentials were given.
  const std::vector<std::string> standard = {"host",       "accept",         "user-agent",  "range",
                                             "connection", "content-length", "content-type"};
  for (const auto& [name, value] : ranged["headers"].items()) {
    EXPECT_NE(std::find(standard.begin(), standard.end(), name), standard.end()) << "unexpected header " << name;
  }
}

// The refused uploads come first, then the accepted one. After that the icon is read back through
// the manifest, which shows that it was stored and not merely acknowledged.
TEST_F(HttpContract, MultipartUploadWithBasicAuthentication) {
  // The eight bytes of the PNG signature followed by 3000 filler bytes: binary data that would not
  // survive being treated as text.
  std::string icon = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\x01');
  std::string url = servers.repo_url() + "/upload_icon/IconTool/2.0";
  auto upload = [&](const std::string& target, std::optional<BasicAuth> auth) {
    return http->post_file(target, "file", "extracted_icon.png", "image/png", icon, SHORT, auth);
  };
  EXPECT_EQ(upload(url, std::nullopt).status, 401);
  EXPECT_EQ(upload(url, BasicAuth{test::UPLOAD_USER, "wrong"}).status, 401);
  EXPECT_EQ(
      upload(servers.repo_url() + "/upload_icon/NoFolder/3.0", BasicAuth{test::UPLOAD_USER, test::UPLOAD_PASSWORD})
          .status,
      404);
  HttpResponse accepted = upload(url, BasicAuth{test::UPLOAD_USER, test::UPLOAD_PASSWORD});
  // The checks below rely on the stored icon, so the test stops here if the upload failed, showing
  // the server's answer.
  ASSERT_EQ(accepted.status, 200) << accepted.body;

  Json manifest = Json::parse(http->get(servers.repo_url() + "/repo/apps_manifest.json", SHORT).body);
  ASSERT_TRUE(manifest["apps"]["IconTool"].contains("icon"));
  // The name comes from the manifest because it need not be the file name sent with the upload.
  std::string name = manifest["apps"]["IconTool"]["icon"];
  EXPECT_EQ(http->get(repo_file_url(servers.repo_url(), "IconTool", "2.0", name), SHORT).body, icon);
}

TEST_F(HttpContract, MultipartFormCarriesOneNamedFileField) {
  // The explicit length of 8 keeps the bytes after the NUL, which would otherwise end the string.
  // The line break and two dashes look like the start of a multipart boundary, and the content
  // must still arrive whole.
  std::string bytes("a\0b\r\n--c", 8);
  Json echo = echo_of(http->post_file(servers.peer_url() + "/echo", "file", "icon.png", "image/png", bytes, SHORT));
  // The client chooses the boundary itself, so only the text before it can be compared.
  EXPECT_TRUE(std::string(echo["headers"]["content-type"]).starts_with("multipart/form-data; boundary="));
  ASSERT_EQ(echo["files"].size(), 1u);
  EXPECT_EQ(echo["files"]["file"]["filename"], "icon.png");
  EXPECT_EQ(echo["files"]["file"]["content_type"], "image/png");
  EXPECT_EQ(echo["files"]["file"]["content"], bytes);
}

TEST_F(HttpContract, CredentialsAreNotCarriedAlongARedirect) {
  HttpResponse response = http->post_file(servers.peer_url() + "/redirect-to-echo", "file", "a.png", "image/png", "png",
                                          SHORT, BasicAuth{"admin", "secret"});
  // Unlike the plain GET to this address, the upload with credentials is not redirected: the
  // caller gets the 307 itself. Had it been followed, the final address would end in /echo.
  EXPECT_EQ(response.status, 307);
  EXPECT_EQ(response.final_url, servers.peer_url() + "/redirect-to-echo");
}

}  // namespace
}  // namespace plivek::platform
