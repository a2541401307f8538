/*
 * Tests how the update manager fetches and caches READMEs and icons, uploads a program's icon to
 * the repository server, and measures and clears the cache. An engine fixture supplies the install
 * folder, settings, events and log, and its make call builds a manager from a server address,
 * options, settings text and a starting catalogue. Requests go to a fake client where exact
 * addresses or failures matter, and otherwise to test servers. A catalogue fetch starts the asset
 * prefetch in the background, so tests wait for its event before they look at the files.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/text.h"
#include "fakes/fake_http.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;
using test::read_file;
using test::test_servers;
using test::write_file;

// The text form lets one search cover all keys and nested values of a record, as the checks for a
// leaked password need.
std::string dump(const Json& value) { return value.dump(); }

TEST(Assets, CacheNamesComeFromTheCatalogueElseTheIndexAndNeverLeaveTheCache) {
  test::EngineFixture engine;
  write_file(engine.install / "local_installed.json", R"({
    "Tool": {"version": "1.0", "icon": "old.png"},
    "Local": {"version": "1.5", "icon": "l.png"},
    "BadLocal": {"version": "..", "icon": "l.png"}})");
  test::FakeHttpClient http;
  // All requests get the same body, so the cached icon further down also holds "# readme".
  http.answer([](const platform::HttpRequest&) { return test::FakeHttpClient::ok("# readme"); });
  UpdateManagerOptions options;
  options.http = &http;
  auto m = engine.make("http://repo.test", options, {}, Json::parse(R"({
    "Tool": {"latest_version": "2.0", "icon": "t.png"},
    "Plain": {"latest_version": "2.0"},
    "NoVersion": {"icon": "n.png"},
    "..\\Evil": {"latest_version": "1.0", "icon": "e.png"},
    "BadVersion": {"latest_version": "../1.0", "icon": "b.png"},
    "BadIcon": {"latest_version": "1.0", "icon": "..\\b.png"},
    "DriveIcon": {"latest_version": "1.0", "icon": "C:b.png", "no_readme": true}})"));
  auto readmes = engine.install / ".cache" / "readmes";
  auto icons = engine.install / ".cache" / "icons";
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> readme;
    std::optional<std::filesystem::path> icon;
  };
  // Tool is listed as 2.0 and installed as 1.0, and the catalogue wins for both version and icon.
  // Local is only installed, so its 1.5 is used, and a name known to neither gets 0.0.0. A
  // catalogue entry without a version gives no name at all instead of that default. A bad tool
  // name or version rules out both files, a bad icon name only the icon.
  for (const Case& c : {
           Case{"Tool", readmes / "Tool_2.0.md", icons / "Tool_2.0_t.png"},
           Case{"Plain", readmes / "Plain_2.0.md", std::nullopt},
           Case{"Local", readmes / "Local_1.5.md", icons / "Local_1.5_l.png"},
           Case{"Nobody", readmes / "Nobody_0.0.0.md", std::nullopt},
           Case{"NoVersion", std::nullopt, std::nullopt},
           Case{"..\\Evil", std::nullopt, std::nullopt},
           Case{"BadVersion", std::nullopt, std::nullopt},
           Case{"BadLocal", std::nullopt, std::nullopt},
           Case{"BadIcon", readmes / "BadIcon_1.0.md", std::nullopt},
           Case{"DriveIcon", readmes / "DriveIcon_1.0.md", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(m->readme_file(c.name), c.readme);
    EXPECT_EQ(m->icon_file(c.name), c.icon);
  }

  Json arrived = m->prefetch_assets().get();
  // Local is missing because only catalogue tools are prefetched, and DriveIcon because its README
  // is switched off and its icon name is unusable. BadIcon still arrives through its README alone.
  EXPECT_EQ(arrived, Json::parse(R"(["BadIcon", "Plain", "Tool"])"));
  for (const auto& url : http.requests()) {
    EXPECT_EQ(url.find(".."), std::string::npos) << url;
    // This one search covers both unusable icon names, "..\b.png" and "C:b.png", since each ends
    // in it.
    EXPECT_EQ(url.find("b.png"), std::string::npos) << url;
    EXPECT_EQ(url.find("n.png"), std::string::npos) << url;
  }
  EXPECT_EQ(http.requests().size(), 4u) << "three READMEs and the one usable icon";
  EXPECT_EQ(read_file(icons / "Tool_2.0_t.png"), "# readme");
  EXPECT_EQ(m->get_readme("..\\Evil"), std::nullopt);
  EXPECT_EQ(http.requests().size(), 4u) << "an unusable name is never asked for";
}

// The no_readme flag holds back the prefetch only. A direct get_readme still downloads the text
// and stores it, after which the cached-only read finds it.
TEST(Assets, NoReadmeToolIsNotPrefetchedButAPageStillGetsItsReadme) {
  const auto& servers = test_servers();
  test::EngineFixture engine;
  auto m = engine.make(servers.repo_url(), {}, {},
                       Json::parse(R"({"IconTool": {"latest_version": "2.0", "no_readme": true}})"));
  EXPECT_EQ(m->prefetch_assets().get(), Json::array());
  EXPECT_TRUE(engine.events.args_of("assets_updated").empty()) << "nothing arrived, nothing announced";
  auto file = *m->readme_file("IconTool");
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(m->get_readme("IconTool", false), std::nullopt) << "a cached-only read fetches nothing";
  EXPECT_FALSE(std::filesystem::exists(file));

  std::string published = read_file(test::fixtures_dir() / "repo" / "IconTool" / "2.0" / "README.md");
  EXPECT_EQ(m->get_readme("IconTool"), published);
  EXPECT_EQ(read_file(file), published);
  EXPECT_EQ(m->get_readme("IconTool", false), published) << "now from the cache";
}

// The closed address makes the download fail, and the result is an empty optional, both for a
// listed tool and for an unknown one.
TEST(Assets, OfflineReadmeThatWasNeverCachedIsNothing) {
  test::EngineFixture engine;
  auto m = engine.make(test_servers().closed_url(), {}, {}, Json::parse(R"({"IconTool": {"latest_version": "2.0"}})"));
  EXPECT_EQ(m->get_readme("IconTool"), std::nullopt);
  EXPECT_EQ(m->get_readme("Unlisted"), std::nullopt);
  EXPECT_TRUE(engine.events.args_of("error_occurred").empty());
  EXPECT_TRUE(engine.log.records().empty()) << "asset fetches report nothing";
}

// The manager starts with a catalogue that names 1.0, while the server's own names 2.0. The
// version is part of each file name, so the new files land beside the old ones and a stale README
// cannot pass for the new one.
TEST(Assets, VersionBumpFetchesTheNewFilesAfterTheCatalogueFetchAndKeepsTheOldOnes) {
  const auto& servers = test_servers();
  test::EngineFixture engine;
  auto m = engine.make(servers.repo_url(), {}, {},
                       Json::parse(R"({"Assets": {"latest_version": "1.0", "icon": "icon.png"}})"));
  auto readmes = engine.install / ".cache" / "readmes";
  auto icons = engine.install / ".cache" / "icons";
  EXPECT_EQ(m->prefetch_assets().get(), Json::array({"Assets"}));
  // The outer vector has one entry per event, each entry is the array of that event's arguments,
  // and the single argument here is the list of tool names.
  EXPECT_EQ(engine.events.args_of("assets_updated"), (std::vector<Json>{Json::array({Json::array({"Assets"})})}));
  EXPECT_EQ(read_file(readmes / "Assets_1.0.md"), "# Assets 1.0\n");
  EXPECT_EQ(read_file(icons / "Assets_1.0_icon.png"), "icon of 1.0");
  EXPECT_EQ(m->prefetch_assets().get(), Json::array()) << "files already cached are not fetched again";

  // Without this the wait below would be met at once by the announcement of the 1.0 files.
  engine.events.clear();
  ASSERT_TRUE(m->fetch_server_index().get().get<bool>());
  ASSERT_TRUE(
      engine.events.wait_for("assets_updated", [](const std::vector<Json>& events) { return !events.empty(); }));
  // The server's catalogue also lists other tools, whose files may arrive in the same event, so
  // only the presence of this name is checked.
  EXPECT_NE(dump(engine.events.args_of("assets_updated")[0][0]).find("\"Assets\""), std::string::npos);
  EXPECT_EQ(read_file(readmes / "Assets_2.0.md"), "# Assets 2.0\n");
  EXPECT_EQ(read_file(icons / "Assets_2.0_icon.png"), "icon of 2.0");
  EXPECT_EQ(read_file(readmes / "Assets_1.0.md"), "# Assets 1.0\n") << "the old version's files stay";
  EXPECT_EQ(read_file(icons / "Assets_1.0_icon.png"), "icon of 1.0");
  // The cached-only read follows the catalogue's version, now 2.0, although the 1.0 file is still
  // there.
  EXPECT_EQ(m->get_readme("Assets", false), "# Assets 2.0\n");
}

TEST(Assets, NoPrefetchAfterAFetchDuringAFolderMove) {
  test::EngineFixture engine;
  test::FakeHttpClient http;
  Json manifest = {{"apps", {{"Tool", {{"latest_version", "1.0"}}}}}};
  // The manifest is also the answer to the README request, which is enough here because only the
  // requested addresses are compared.
  http.answer([manifest](const platform::HttpRequest&) { return test::FakeHttpClient::ok(manifest.dump()); });
  UpdateManagerOptions options;
  options.http = &http;
  auto m = engine.make("http://repo.test", options);
  // While the folder is being moved, a prefetch would write into the cache below it. The catalogue
  // fetch itself must still succeed.
  m->set_relocating(true);
  ASSERT_TRUE(m->fetch_server_index().get().get<bool>());
  std::this_thread::sleep_for(100ms);  // room for a prefetch that must not come
  EXPECT_EQ(http.requests(), (std::vector<std::string>{"http://repo.test/repo/apps_manifest.json"}));

  m->set_relocating(false);
  ASSERT_TRUE(m->fetch_server_index().get().get<bool>());
  ASSERT_TRUE(
      engine.events.wait_for("assets_updated", [](const std::vector<Json>& events) { return !events.empty(); }));
  // Tool has no icon in the manifest, so its README is the only asset to fetch and the last
  // request.
  EXPECT_EQ(http.requests().back(), "http://repo.test/repo/Tool/1.0/README.md");
}

// --- icon upload ---

const char* WITH_PASSWORD = "[Repository]\nadmin_username = admin\nadmin_password = s3cret pass\n";

// The rows fix which error wins when several apply. HasIcon has no password either, yet reports
// the existing icon, and Published without a password shows that the password is asked for after
// the program was found.
TEST(IconTarget, ChecksComeInOrderAndNeedNoNetwork) {
  test::EngineFixture engine;
  write_file(
      engine.install / "local_installed.json",
      R"({"Published": {"version": "1.0", "exe_name": "pub.exe"}, "HasIcon": {"version": "1.0", "exe_name": "h.exe"},
                 "Gone": {"version": "1.0", "exe_name": "gone.exe"}, "NoExe": {"version": "1.0"}})");
  write_file(engine.install / "Published" / "pub.exe", "program");
  write_file(engine.install / "HasIcon" / "h.exe", "program");
  // The folder holds a program, but the index records no exe_name for it, and the expected error
  // shows that x.exe is not picked up as a guess.
  write_file(engine.install / "NoExe" / "x.exe", "program");
  Json catalogue =
      Json::parse(R"({"Published": {"latest_version": "1.0"}, "HasIcon": {"latest_version": "1.0", "icon": "h.png"},
      "Unpublished": {"description": "no version"}, "NotInstalled": {"latest_version": "1.0"},
      "Gone": {"latest_version": "1.0"}, "NoExe": {"latest_version": "1.0"}})");
  test::FakeHttpClient http;
  UpdateManagerOptions options;
  options.http = &http;
  struct Case {
    const char* name;
    bool password;
    const char* error;  // nullptr: ok
  };
  for (const Case& c : {
           Case{"Missing", true, "Missing is not published on this server"},
           Case{"Unpublished", true, "Unpublished is not published on this server"},
           Case{"HasIcon", false, "The server already has an icon for HasIcon (h.png)"},
           Case{"NotInstalled", true, "Install NotInstalled first: the icon is read out of its .exe"},
           Case{"Gone", true, "Install Gone first: the icon is read out of its .exe"},
           Case{"NoExe", true, "Install NoExe first: the icon is read out of its .exe"},
           Case{"Published", false, "Uploading needs the admin password in settings.ini ([Repository] admin_password)"},
           Case{"Published", true, nullptr},
       }) {
    SCOPED_TRACE(std::string(c.name) + (c.password ? " with password" : ""));
    auto m = engine.make("http://repo.example:8000", options, c.password ? WITH_PASSWORD : "[Repository]\n", catalogue);
    Json record = m->icon_target(c.name);
    EXPECT_EQ(record["ok"], c.error == nullptr);
    EXPECT_EQ(m->can_upload_icon(c.name), c.error == nullptr) << "the card's answer is the record's";
    // On success the error key holds a JSON null, which callers can compare without first testing
    // whether the key exists.
    EXPECT_EQ(record["error"], c.error == nullptr ? Json(nullptr) : Json(c.error));
    EXPECT_EQ(record["app"], c.name);
    EXPECT_EQ(record["server"], "http://repo.example:8000");
    // The rows without a password have no user name in their settings either, so this also pins
    // "admin" as the default.
    EXPECT_EQ(record["user"], "admin");
    EXPECT_EQ(record["insecure"], true) << "plain http to another host";
    if (c.error == nullptr) {
      EXPECT_EQ(record["version"], "1.0");
      EXPECT_EQ(record["exe"], path_utf8(engine.install / "Published" / "pub.exe"));
      // The record names the server and the user but must not carry the password.
      EXPECT_EQ(dump(record).find("s3cret"), std::string::npos);
    }
  }
  EXPECT_TRUE(http.requests().empty());
}

// An engine ready to upload the icon of "Tool" through a fake client whose manifest request ends at `base`.
struct FakeUpload {
  // The answer function below captures this object and the options point at its client, so it has
  // to outlive the manager made from it. The tests declare it first, which destroys it last.
  test::EngineFixture engine;
  test::FakeHttpClient http;
  std::mutex lock;
  std::vector<std::string> posts;  // "url user:password"
  // Both settings are read when a POST arrives, not when the manager is made.
  int post_status = 200;
  bool post_fails = false;

  std::unique_ptr<UpdateManager> make(const std::string& server, const std::string& base) {
    write_file(engine.install / "local_installed.json", R"({"Tool": {"version": "1.0", "exe_name": "tool.exe"}})");
    write_file(engine.install / "Tool" / "tool.exe", "program");
    http.answer([this, base](const platform::HttpRequest& request) {
      if (request.method == "POST") {
        std::lock_guard guard(lock);
        // Recorded before any failure is raised, so even a post that ends in an error counts as
        // one that carried the credentials.
        posts.push_back(request.url + " " + (request.auth ? request.auth->user + ":" + request.auth->password : ""));
        if (post_fails) {
          throw platform::HttpError(platform::HttpErrorKind::connection, "Connection refused");
        }
        platform::HttpResponse response;
        response.status = post_status;
        if (post_status >= 300 && post_status < 400) {
          response.headers.add("location", "https://login.example/sso?next=upload");
        }
        return response;
      }
      // The second argument is the address at which the manifest request ended. A base different
      // from the configured server therefore plays a redirect of the whole repository.
      return test::FakeHttpClient::ok(R"({"apps": {"Tool": {"latest_version": "1.0"}}})",
                                      base + "/repo/apps_manifest.json");
    });
    UpdateManagerOptions options;
    options.http = &http;
    // Any size but 64 finds no icon, so a successful upload also proves that 64 was requested.
    options.exe_icon_png = [](const std::filesystem::path&, int size) -> std::optional<std::string> {
      return size == 64 ? std::optional<std::string>("PNG!") : std::nullopt;
    };
    return engine.make(server, options, WITH_PASSWORD, Json::parse(R"({"Tool": {"latest_version": "1.0"}})"));
  }
};

TEST(UploadIcon, PasswordGoesOnlyWhereTheConfiguredAddressWouldSendIt) {
  struct Case {
    const char* server;
    const char* base;
    bool refused;
  };
  for (const Case& c : {
           Case{"https://repo.example", "http://repo.example", true},
           Case{"https://repo.example/sub", "http://mirror.example/sub", true},
           Case{"http://localhost:8000", "http://repo.example", true},
           Case{"https://repo.example", "https://mirror.example/sub", false},
           Case{"https://repo.example", "http://localhost:8000", false},
           Case{"http://repo.example", "http://repo.example", false},  // its target already said insecure
       }) {
    SCOPED_TRACE(std::string(c.server) + " -> " + c.base);
    FakeUpload upload;
    auto m = upload.make(c.server, c.base);
    Json record = m->upload_icon("Tool");
    if (c.refused) {
      EXPECT_EQ(record["ok"], false);
      EXPECT_EQ(record["error"], std::string(c.server) + " redirects to " + c.base +
                                     ", which is not HTTPS: the admin password would be sent unencrypted");
      EXPECT_EQ(record["server"], c.server);
      EXPECT_TRUE(upload.posts.empty()) << "no request carried the password";
    } else {
      EXPECT_EQ(record["ok"], true) << dump(record);
      // A successful record names the address that really received the icon, whereas a refused one
      // keeps the configured address.
      EXPECT_EQ(record["server"], c.base);
      // The four bytes are the "PNG!" that the fake icon reader returns.
      EXPECT_EQ(record["bytes"], 4);
      EXPECT_EQ(upload.posts,
                (std::vector<std::string>{std::string(c.base) + "/upload_icon/Tool/1.0 admin:s3cret pass"}));
    }
    EXPECT_EQ(upload.engine.log.text().find("s3cret"), std::string::npos);
  }
}

// Builds the full expected message. Its target is the location header that FakeUpload sends for
// 3xx answers, so the two addresses must be changed together.
std::string redirected(int status) {
  return "The server answered the upload with a redirect (HTTP " + std::to_string(status) +
         ") to https://login.example/sso?next=upload; the admin credentials are not sent on, so the icon was not "
         "uploaded. Check the server address in settings.ini ([Repository] server_url).";
}

// A wrong password or a missing folder is an answer the user can act on, so it is returned without
// a log entry. Server errors, redirects and connection failures are logged as well.
TEST(UploadIcon, FailedPostsGiveTheirTextsAndOnlyUnexpectedOnesAreLogged) {
  struct Case {
    int status;
    bool fails;
    std::string error;
    bool logged;
  };
  for (const Case& c : {
           Case{401, false, "Rejected: wrong admin user or password", false},
           Case{404, false, "The server has no Tool v1.0 folder to put the icon in", false},
           Case{500, false, "Server error (HTTP 500)", true},
           // Nothing was stored, and the credentials must not follow the redirect.
           Case{301, false, redirected(301), true},
           Case{302, false, redirected(302), true},
           Case{307, false, redirected(307), true},
           Case{0, true, "Cannot connect: check the address, port and network", true},
       }) {
    SCOPED_TRACE(c.error);
    FakeUpload upload;
    // The 0 of the connection row is never sent, because the fake throws before it copies the
    // status into a response.
    upload.post_status = c.status;
    upload.post_fails = c.fails;
    auto m = upload.make("https://repo.example", "https://repo.example");
    Json record = m->upload_icon("Tool");
    EXPECT_EQ(record["ok"], false);
    EXPECT_EQ(record["error"], c.error);
    EXPECT_FALSE(record.contains("bytes"));
    std::string log = upload.engine.log.text();
    // Compares in both directions: the line must be there when logging is expected and absent when
    // it is not.
    EXPECT_EQ(log.find("Icon upload for Tool failed: ") != std::string::npos, c.logged) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
    EXPECT_EQ(dump(record).find("s3cret"), std::string::npos);
  }
}

// Both managers use an address that nothing answers. The first still reports the missing icon, so
// the program is read before any request is made; the second has an icon and gets as far as the
// connection error.
TEST(UploadIcon, ProgramWithoutAnIconAndAnUnreachableServer) {
  test::EngineFixture engine;
  write_file(engine.install / "local_installed.json", R"({"Tool": {"version": "1.0", "exe_name": "tool.exe"}})");
  write_file(engine.install / "Tool" / "tool.exe", "program");
  UpdateManagerOptions options;
  options.exe_icon_png = [](const std::filesystem::path&, int) { return std::optional<std::string>(); };
  Json catalogue = Json::parse(R"({"Tool": {"latest_version": "1.0"}})");
  auto iconless = engine.make(test_servers().closed_url(), options, WITH_PASSWORD, catalogue);
  EXPECT_EQ(iconless->upload_icon("Tool")["error"], "No icon found in tool.exe");
  // Ends the first manager before another one is made on the same install folder.
  iconless.reset();

  options.exe_icon_png = [](const std::filesystem::path&, int) { return std::optional<std::string>("PNG!"); };
  auto offline = engine.make(test_servers().closed_url(), options, WITH_PASSWORD, catalogue);
  EXPECT_EQ(offline->upload_icon("Tool")["error"], "Cannot connect: check the address, port and network");
  EXPECT_TRUE(engine.log.records().empty()) << "failures before the upload itself are not logged";
}

TEST(UploadIcon, AgainstTheRepositoryServerRejectedThenStoredAndNamedInTheManifest) {
  const auto& servers = test_servers();
  test::EngineFixture engine;
  write_file(
      engine.install / "local_installed.json",
      R"({"IconTool": {"version": "2.0", "exe_name": "tool.exe"}, "NoFolder": {"version": "3.0", "exe_name": "tool.exe"}})");
  write_file(engine.install / "IconTool" / "tool.exe", "program");
  write_file(engine.install / "NoFolder" / "tool.exe", "program");
  // The eight signature bytes of a PNG and " icon" make 13 bytes. They include a carriage return
  // and bytes outside plain text, so any text conversion on the way would show in the final
  // comparison.
  std::string png = "\x89PNG\r\n\x1a\n icon";
  UpdateManagerOptions options;
  options.exe_icon_png = [png](const std::filesystem::path&, int) { return std::optional<std::string>(png); };
  auto m =
      engine.make(servers.repo_url(), options,
                  std::string("[Repository]\nadmin_username = ") + test::UPLOAD_USER + "\nadmin_password = wrong\n");
  // No starting catalogue was passed, and icon_target accepts only published tools, so the
  // server's list must be loaded first.
  ASSERT_TRUE(m->fetch_server_index().get().get<bool>());

  Json rejected = m->upload_icon("IconTool");
  EXPECT_EQ(rejected["error"], "Rejected: wrong admin user or password");
  EXPECT_EQ(rejected["server"], servers.repo_url());

  // The same manager is used on, so the upload has to read the password from the settings each
  // time and not keep the one it started with.
  engine.config->set_admin_password(test::UPLOAD_PASSWORD);
  EXPECT_EQ(m->upload_icon("NoFolder")["error"], "The server has no NoFolder v3.0 folder to put the icon in");
  // Only the level is checked, not an empty log, so entries of lower levels may be present.
  for (const auto& record : engine.log.records()) {
    EXPECT_NE(record.level, LogLevel::error) << record.message;
  }

  // Drops the list announced by the first fetch, so that the wait below sees only what follows the
  // upload.
  engine.events.clear();
  Json stored = m->upload_icon("IconTool");
  EXPECT_EQ(stored["ok"], true) << dump(stored);
  EXPECT_EQ(stored["error"], nullptr);
  EXPECT_EQ(stored["server"], servers.repo_url());
  EXPECT_EQ(stored["bytes"], png.size());
  EXPECT_EQ(stored["version"], "2.0");
  std::string logged =
      "Uploaded the icon of IconTool v2.0 to " + servers.repo_url() + " (" + std::to_string(png.size()) + " bytes)";
  EXPECT_NE(engine.log.text().find(logged), std::string::npos) << engine.log.text();

  // The catalogue fetch the upload started brings the new icon field.
  ASSERT_TRUE(engine.events.wait_for("app_list_updated", [](const std::vector<Json>& events) {
    // Looks at the newest event, whose first argument is the app list, and waits until the tool
    // has its icon field there.
    return !events.empty() && events.back()[0]["IconTool"].contains("icon");
  }));
  EXPECT_EQ(m->server_apps()->at("IconTool")["icon"], "icon.png");
  // The new icon also changes the upload check: the tool that was accepted a moment ago is now
  // refused.
  EXPECT_EQ(m->icon_target("IconTool")["error"], "The server already has an icon for IconTool (icon.png)");
  // A separate client reads the file back from the server, so the check does not depend on the
  // manager's own record.
  auto http = platform::make_http_client();
  EXPECT_EQ(http->get(servers.repo_url() + "/repo/IconTool/2.0/icon.png", {}).body, png);
  EXPECT_EQ(engine.log.text().find(test::UPLOAD_PASSWORD), std::string::npos);
}

// --- cache ---

TEST(Cache, SizeCountsEveryFileAndClearingWaitsForTasks) {
  test::EngineFixture engine;
  auto m = engine.make("http://127.0.0.1:1");
  auto cache = engine.install / ".cache";
  write_file(cache / "readmes" / "Tool_1.0.md", std::string(10, 'r'));
  write_file(cache / "downloads" / "Tool_v1.0.zip", std::string(100, 'd'));
  write_file(cache / "server_index.json", "{}");
  write_file(cache / "stray" / "deeper" / "file", std::string(7, 's'));
  // The sum is 10 + 100 + 2 + 7 = 119, where the 2 is the "{}" of the index; the nested file in an
  // unknown folder counts too.
  EXPECT_EQ(m->get_cache_size(), 119u);

  // The task stays unfinished until its value is set below, so the manager sees a running download
  // without any real one.
  UpdateManager::Task install;
  m->track_task("Tool", install);
  EXPECT_FALSE(m->clear_cache());
  EXPECT_EQ(engine.events.args_of("error_occurred"),
            (std::vector<Json>{Json::array({"Wait for downloads to finish before clearing the cache."})}));
  EXPECT_EQ(m->get_cache_size(), 119u) << "nothing was deleted";

  install.set_value(true);  // finished, even if still in the map
  // A task of another launcher process on this library: its tool lock is held.
  {
    // The lock is held by this variable until the block ends, which is why the same call succeeds
    // right after it.
    auto other = try_lock_tool(engine.install, "Other");
    ASSERT_TRUE(other);
    EXPECT_FALSE(m->clear_cache());
    EXPECT_EQ(engine.events.args_of("error_occurred").size(), 2u);
    EXPECT_EQ(m->get_cache_size(), 119u) << "nothing was deleted";
  }
  EXPECT_TRUE(m->clear_cache());
  std::vector<std::string> left;
  for (const auto& item : std::filesystem::recursive_directory_iterator(cache)) {
    left.push_back(path_utf8(item.path().lexically_relative(cache)));
  }
  // Directory iteration has no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  // The three standard folders remain, empty, while the index file and the unknown folder are
  // gone.
  EXPECT_EQ(left, (std::vector<std::string>{"downloads", "icons", "readmes"}));
  EXPECT_EQ(m->get_cache_size(), 0u);
  EXPECT_TRUE(engine.log.records().empty());
}

}  // namespace
}  // namespace plivek
