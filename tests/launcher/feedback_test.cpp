// Issue reports: the form's rules, the request as it leaves, and what each answer becomes, against the
// reference server's /api/feedback and the test peer.
#include "launcher/feedback.h"

#include <gtest/gtest.h>

#include "fakes/fake_http.h"
#include "platform/session.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;

const char* const DESCRIPTION = "The tool stops when I open a second file.";

// Appends whole strings, so a letter of two bytes can be repeated, which the count constructor of
// std::string cannot do.
std::string repeat(const std::string& piece, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    out += piece;
  }
  return out;
}

TEST(Feedback, ValidateGivesAtMostOneMessagePerField) {
  const std::string long_title = "Keep the title under 120 characters.";
  const std::string short_description = "Describe what happened (at least 10 characters).";
  const std::string long_description = "Keep the description under 5000 characters.";
  // The three inputs are Json rather than strings so that a case can pass null for a field that is
  // absent.
  struct Case {
    const char* what;
    Json type;
    Json title;
    Json description;
    std::map<std::string, std::string> errors;
  };
  // The length limits count differently. The title is measured without surrounding blanks: 2 + 120
  // + 2 characters pass. The description's lower limit also ignores them, so nine letters between
  // six blanks fail. Its upper limit counts the text as given: 4990 letters and 20 blanks make
  // 5010 and are refused, although 4990 alone would fit. Types must match exactly, including case.
  const Case cases[] = {
      {"a good report", "Bug Report", "Crash on start", DESCRIPTION, {}},
      {"every type", "Feature Suggestion", "t", DESCRIPTION, {}},
      {"the last type", "Other", "t", DESCRIPTION, {}},
      {"120 characters with blanks around", "Other", "  " + std::string(120, 't') + "\t ", DESCRIPTION, {}},
      {"121 characters", "Other", std::string(121, 't'), DESCRIPTION, {{"title", long_title}}},
      // Characters, not bytes: 120 two-byte letters fit, 121 do not.
      {"120 letters of two bytes", "Other", repeat("é", 120), DESCRIPTION, {}},
      {"121 letters of two bytes", "Other", repeat("é", 121), DESCRIPTION, {{"title", long_title}}},
      {"a title of blanks", "Other", " \t\n ", DESCRIPTION, {{"title", "Add a short title."}}},
      {"no title", "Other", nullptr, DESCRIPTION, {{"title", "Add a short title."}}},
      {"nine letters with blanks around", "Other", "t", "   abcdefghi   ", {{"description", short_description}}},
      {"ten letters", "Other", "t", "abcdefghij", {}},
      {"no description", "Other", "t", nullptr, {{"description", short_description}}},
      {"exactly 5000", "Other", "t", std::string(5000, 'd'), {}},
      {"ten short of the limit and 20 blanks",
       "Other",
       "t",
       std::string(4990, 'd') + std::string(20, ' '),
       {{"description", long_description}}},
      {"an unknown type and an empty title",
       "Question",
       "",
       DESCRIPTION,
       {{"type", "Choose a report type."}, {"title", "Add a short title."}}},
      {"a type in other case", "bug report", "t", DESCRIPTION, {{"type", "Choose a report type."}}},
      {"no type", nullptr, "t", DESCRIPTION, {{"type", "Choose a report type."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Comparing the whole map also catches a message for a field that should have none.
    EXPECT_EQ(feedback::validate(c.type, c.title, c.description), c.errors);
  }
}

TEST(Feedback, SystemInfoDescribesThisUserMachineAndSystem) {
  Json info = feedback::system_info("2.1");
  ASSERT_EQ(info.size(), 4u);
  // The iterator walks the members in stored order, so this checks their sequence as well as their
  // names. Sorted by name, "machine" would come first.
  auto it = info.begin();
  for (const char* key : {"user", "machine", "os", "version"}) {
    EXPECT_EQ(it.key(), key);
    ++it;
  }
  EXPECT_EQ(info["user"], platform::current_user_name());
  EXPECT_FALSE(info["machine"].get<std::string>().empty());
  EXPECT_EQ(info["version"], "2.1");
  std::string os = info["os"];
#ifdef _WIN32
  const std::string system = "Windows ";
#else
  const std::string system = "Linux ";
#endif
  // Strictly longer, because a bare system name with nothing after the blank would otherwise pass.
  ASSERT_GT(os.size(), system.size()) << os;
  EXPECT_EQ(os.substr(0, system.size()), system) << "the release follows the name";
}

TEST(Feedback, TheReportGoesAsOneJsonPostWithoutCredentials) {
  test::FakeHttpClient http;
  platform::HttpRequest sent;
  // The request is copied out so that it can be examined after submit has returned.
  http.answer([&](const platform::HttpRequest& request) {
    sent = request;
    return test::FakeHttpClient::ok("stored");
  });
  // The address has blanks around it, a base path and a closing slash. The blanks go, the path
  // stays, and exactly one slash joins it to api/feedback. Title and description are trimmed in
  // the same way before they are sent.
  Json result =
      feedback::submit(http, " http://repo.example:5000/base/ ", "2.1", "Bug Report", "  Crash  ",
                       "\n  " + std::string(DESCRIPTION) + "  \n", std::string("Portable"), std::string("2.0"));
  EXPECT_EQ(result, (Json{{"ok", true}}));
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "http://repo.example:5000/base/api/feedback");
  EXPECT_EQ(sent.content_type, "application/json");
  EXPECT_FALSE(sent.auth.has_value());
  // No time-outs were passed, so these are the defaults of submit.
  EXPECT_EQ(sent.timeouts.connect, 10s);
  EXPECT_EQ(sent.timeouts.idle, 10s);
  Json info = feedback::system_info("2.1");
  // Members are added in the order in which they should leave: the form's fields first, then the
  // four of system_info. The dumped texts are compared, so a changed order fails the test.
  Json expected = Json::object();
  expected["type"] = "Bug Report";
  expected["target_tool"] = "Portable";
  expected["target_version"] = "2.0";
  expected["title"] = "Crash";
  expected["description"] = DESCRIPTION;
  for (const char* key : {"user", "machine", "os", "version"}) {
    expected[key] = info[key];
  }
  EXPECT_EQ(Json::parse(sent.body).dump(), expected.dump()) << "members and their order";
}

TEST(Feedback, NothingIsSentForAFormThatDoesNotValidateOrABadAddress) {
  test::FakeHttpClient http;
  http.answer([](const platform::HttpRequest&) { return test::FakeHttpClient::ok(""); });
  // A form that fails validation is answered with "errors", one message per field. The bad address
  // below passes validation and is answered with a single "error" text instead.
  EXPECT_EQ(feedback::submit(http, "http://repo.example", "2.1", "Question", "", DESCRIPTION),
            (Json{{"ok", false}, {"errors", {{"title", "Add a short title."}, {"type", "Choose a report type."}}}}));
  EXPECT_EQ(
      feedback::submit(http, "repo.example", "2.1", "Other", "t", DESCRIPTION),
      (Json{{"ok", false}, {"error", "Server address is invalid: Enter a full address such as http://host:5000"}}));
  // The fake would have answered both calls with success, so an empty request list shows that
  // submit stopped before using the client.
  EXPECT_TRUE(http.requests().empty());
}

TEST(Feedback, TheReferenceServerStoresAReportAboutTheLauncher) {
  auto http = platform::make_http_client();
  const auto& servers = test::test_servers();
  // With its blanks the title is 122 characters long, so it is accepted only if trimming comes
  // before the length check, and it must be stored as the bare 120 letters.
  std::string title = " " + std::string(120, 'T') + " ";
  Json result = feedback::submit(*http, servers.repo_url(), "2.1", "Other", title, DESCRIPTION);
  ASSERT_EQ(result, (Json{{"ok", true}})) << result.dump();
  // Only the look into the file is skipped; the server's answer has been checked above.
  if (servers.feedback_file.empty()) {
    GTEST_SKIP() << "the server's report file is not readable from here";
  }
  std::string stored = test::read_file(servers.feedback_file);
  // Other tests may have reported too; this report is the last line.
  ASSERT_FALSE(stored.empty());
  // Drops the closing line break, which rfind would otherwise find and leave nothing to parse.
  // With "a\nb\n" the text becomes "a\nb", the break is at 1 and "b" is parsed. If there is only
  // one report, rfind returns npos, npos + 1 wraps to 0 and the whole text is used.
  stored.pop_back();
  Json line = Json::parse(stored.substr(stored.rfind('\n') + 1));
  // No tool or version was passed to submit, and the members are expected as null in the stored
  // report.
  EXPECT_EQ(line["target_tool"], nullptr);
  EXPECT_EQ(line["target_version"], nullptr);
  EXPECT_EQ(line["title"], std::string(120, 'T'));
  EXPECT_EQ(line["description"], DESCRIPTION);
  EXPECT_EQ(line["version"], "2.1");
  EXPECT_EQ(line["user"], platform::current_user_name());
}

TEST(Feedback, RefusalsAndTransportFailuresBecomeOneText) {
  const auto& servers = test::test_servers();
  auto http = platform::make_http_client();
  struct Case {
    std::string server;
    std::string error;
  };
  // 404 has a text of its own because it means that the address has no report service. Status 201
  // is a failure too, although HTTP counts it as success. The last case never gets an HTTP status,
  // so its text describes the connection.
  const Case cases[] = {
      {servers.peer_url() + "/status/404", "This server does not accept reports (no /api/feedback)."},
      {servers.peer_url() + "/status/500", "The server could not save the report (HTTP 500)."},
      {servers.peer_url() + "/status/201", "The server could not save the report (HTTP 201)."},
      {servers.closed_url(), "Cannot connect: check the address, port and network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    EXPECT_EQ(feedback::submit(*http, c.server, "2.1", "Bug Report", "Crash", DESCRIPTION),
              (Json{{"ok", false}, {"error", c.error}}));
  }
  // A report's time-out names the report's own limit.
  Json slow = feedback::submit(*http, servers.silent_url(), "2.1", "Bug Report", "Crash", DESCRIPTION, std::nullopt,
                               std::nullopt, platform::HttpTimeouts{2s, 2s});
  // The figure in the text follows the limits passed in the call, 2 seconds here, and not the
  // default of 10. The short limit also keeps the test quick.
  EXPECT_EQ(slow, (Json{{"ok", false}, {"error", "Timed out: the server did not answer within 2 seconds"}}));
}

}  // namespace
}  // namespace plivek
