/*
 * Drives an UpdateManager against a scripted HTTP client and made-up process and window lists, and
 * checks what fetches, server changes, the schedule loop and process scans leave in its state, the
 * recorded events, the log and the cache file. A test scripts the answers and writes the cache or
 * installed index first, then makes the manager, then waits for the work it started. Events,
 * requests and log text pile up in the fixture, so a later phase either clears the events or
 * compares running totals. Work on the manager's own threads is awaited through the returned task
 * or by polling with a limit.
 */
#include <gtest/gtest.h>

#include <thread>

#include "launcher/repository.h"
#include "support/engine_fixture.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;
using platform::HttpErrorKind;
using test::FakeHttpClient;

// Declare it before the manager it makes. Locals are destroyed in reverse order, so the manager
// then goes first, while the HTTP client, log and event list it was given still exist.
struct Engine : test::EngineFixture {
  std::unique_ptr<UpdateManager> make(std::string app_version = "2.1") {
    auto o = options("http://repo.test:8000", with_fake_http());
    o.app_version = app_version;
    o.registry = nullptr;
    // The pause before a fetch sends its request. It has to be long enough for a second call made
    // straight after the first to land inside it, and short enough for the waits of 200 ms and
    // more below to outlast it.
    o.fetch_delay = 50ms;
    o.scan_interval = 20ms;
    return attach(std::make_unique<UpdateManager>(o),
                  {"app_list_updated", "online_status_changed", "updates_found", "launcher_update_found",
                   "process_status_changed", "running_changed"});
  }

  // The manifest is captured by value because the answer is called long after the caller's
  // temporary is gone. A later call replaces the answer, which is how a test brings an offline
  // server back.
  void serve_manifest(Json manifest) {
    http.answer([manifest](const platform::HttpRequest&) { return FakeHttpClient::ok(manifest.dump()); });
  }
  void go_offline() {
    // The return type has to be spelled out: a lambda that only throws would otherwise be deduced
    // to return void.
    http.answer([](const platform::HttpRequest&) -> platform::HttpResponse {
      throw platform::HttpError(HttpErrorKind::connection, "Connection refused");
    });
  }
};

// Blocks until the fetch has finished, so its events, log lines and cache file can be checked
// straight after. False means that the server could not be read, not that an exception escaped.
bool fetch(UpdateManager& m) { return m.fetch_server_index().get().get<bool>(); }

// Three fetches on one manager: the first failure goes offline and reports it, the second failure
// is silent about the status, and the success comes back online. The status event marks a change
// of state, while app_list_updated comes with each of the three.
TEST(Catalogue, OfflineAtStartKeepsTheCacheAndComesBackOnlineOnce) {
  Engine engine;
  // Has to be on disk before make, as the manager offers this content when the server is out of
  // reach. It is the bare map of apps, without the "apps" wrapper that the server's manifest has.
  test::write_file(engine.install / ".cache" / "server_index.json", R"({"Cached": {"latest_version": "1.0"}})");
  engine.go_offline();
  auto m = engine.make();
  EXPECT_FALSE(fetch(*m));
  EXPECT_FALSE(m->is_online());
  EXPECT_EQ(m->last_check_error(), "Cannot connect: check the address, port and network");
  // A failed attempt counts as a check too, so the time is set although nothing was fetched.
  EXPECT_TRUE(m->last_checked().has_value());
  EXPECT_EQ(engine.events.names(), (std::vector<std::string>{"app_list_updated", "online_status_changed"}));
  // The first index picks the occurrence of the event, the second picks the argument within it.
  EXPECT_TRUE(engine.events.args_of("app_list_updated")[0][0].contains("Cached"));
  EXPECT_EQ(engine.events.args_of("online_status_changed")[0], Json::array({false}));
  EXPECT_NE(engine.log.text().find("Failed to fetch server index (Cannot connect: check the address, port and "
                                   "network). Entering offline mode."),
            std::string::npos);

  engine.events.clear();
  EXPECT_FALSE(fetch(*m)) << "still offline: no second status event";
  EXPECT_EQ(engine.events.names(), (std::vector<std::string>{"app_list_updated"}));

  engine.events.clear();
  engine.serve_manifest({{"apps", {{"Fresh", {{"latest_version", "2.0"}}}}}});
  EXPECT_TRUE(fetch(*m));
  EXPECT_TRUE(m->is_online());
  EXPECT_FALSE(m->last_check_error().has_value());
  EXPECT_EQ(engine.events.names(), (std::vector<std::string>{"app_list_updated", "online_status_changed"}));
  EXPECT_EQ(engine.events.args_of("online_status_changed")[0], Json::array({true}));
  // The fetched catalogue replaces the cached one and is not merged into it, so an app that the
  // server no longer lists disappears.
  EXPECT_EQ(m->server_apps()->count("Cached"), 0u);
  EXPECT_NE(engine.log.text().find("Server index fetched. Found 1 apps."), std::string::npos);
  auto cache = read_json_file(engine.install / ".cache" / "server_index.json");
  EXPECT_TRUE(cache.contains("Fresh"));
}

TEST(Catalogue, CallsDuringThePauseShareOneFetchAndOneRequest) {
  Engine engine;
  engine.serve_manifest({{"apps", Json::object()}});
  auto m = engine.make();
  auto first = m->fetch_server_index();
  auto second = m->fetch_server_index();
  // Both calls are made back to back, well inside the 50 ms pause, so the second gets the task
  // that is already waiting.
  EXPECT_TRUE(first.same_as(second));
  EXPECT_TRUE(first.get().get<bool>());
  EXPECT_EQ(engine.http.requests(), (std::vector<std::string>{"http://repo.test:8000/repo/apps_manifest.json"}));
  // Comes after the request count is checked, because this call starts another fetch that would
  // add to it.
  EXPECT_FALSE(m->fetch_server_index().same_as(first)) << "a finished fetch is not reused";
}

// Zeta stands before Alpha in the index, yet the names are announced sorted. Same has 3 on both
// sides and is left out. The second fetch finds the same two names and stays silent, while
// known_updates still holds them.
TEST(Catalogue, UpdatesAreAnnouncedOnceInOrder) {
  Engine engine;
  test::write_file(engine.install / "local_installed.json",
                   R"({"Zeta": {"version": "1.0"}, "Alpha": {"version": "1.0"}, "Same": {"version": "3"}})");
  engine.serve_manifest({{"apps",
                          {{"Zeta", {{"latest_version", "1.1"}}},
                           {"Alpha", {{"latest_version", "1.1"}}},
                           {"Same", {{"latest_version", "3"}}}}}});
  auto m = engine.make();
  EXPECT_TRUE(fetch(*m));
  // One event with one argument, which is itself the list of names; hence the three levels of
  // nesting.
  EXPECT_EQ(engine.events.args_of("updates_found"), (std::vector<Json>{Json::array({Json::array({"Alpha", "Zeta"})})}));
  EXPECT_TRUE(fetch(*m));
  EXPECT_EQ(engine.events.args_of("updates_found").size(), 1u) << "the same catalogue announces nothing new";
  EXPECT_EQ(m->known_updates(), (std::set<std::string>{"Alpha", "Zeta"}));
}

TEST(Catalogue, LauncherReleaseIsAnnouncedOncePerVersionAndAgainAfterAServerChange) {
  struct Case {
    const char* published;
    bool announced;
  };
  for (const Case c : {Case{"2.1", false}, Case{"2.0.9", false}, Case{"2.2", true}}) {
    Engine engine;
    Json record = {{"latest_version", c.published}, {"url", "/launcher/setup.exe"}, {"sha256", "ab"}};
    engine.serve_manifest({{"apps", Json::object()}, {"launcher", record}});
    auto m = engine.make("2.1");
    EXPECT_TRUE(fetch(*m));
    // The second fetch would raise the count to 2 if the announced version were not remembered.
    EXPECT_TRUE(fetch(*m));
    auto announced = engine.events.args_of("launcher_update_found");
    ASSERT_EQ(announced.size(), c.announced ? 1u : 0u) << c.published;
    if (c.announced) {
      EXPECT_EQ(announced[0][0], record);
      EXPECT_NE(engine.log.text().find("Launcher update found: v2.2"), std::string::npos);
      // The spaces and the final slash are dropped before the address is stored. The scripted
      // client gives the same answer for every address, so the new server publishes the same 2.2,
      // and the second announcement shows that the memory of announced versions is cleared on a
      // change of server.
      EXPECT_TRUE(m->update_server_url("  http://other.test:9000/ ").get().get<bool>());
      EXPECT_EQ(engine.events.args_of("launcher_update_found").size(), 2u);
      EXPECT_EQ(m->server_url(), "http://other.test:9000");
      // An address chosen here goes into the config and ends the override that came with the
      // options.
      EXPECT_FALSE(m->server_url_overridden());
      EXPECT_EQ(engine.config->get_server_url(), "http://other.test:9000");
    }
  }
}

TEST(Catalogue, BadServerAddressIsRefusedAndChangesNothing) {
  Engine engine;
  engine.serve_manifest({{"apps", Json::object()}});
  auto m = engine.make();
  // The refusal is thrown by the call itself and not through the returned task, so no get is
  // needed. The override from the options has to survive it.
  EXPECT_THROW(m->update_server_url("ftp://x"), ServerUrlError);
  EXPECT_EQ(m->server_url(), "http://repo.test:8000");
  EXPECT_TRUE(m->server_url_overridden());
  EXPECT_TRUE(engine.http.requests().empty());
}

// During a relocation the fetch still succeeds and updates the list in memory; only the write into
// the install folder, which is being moved, is left out.
TEST(Catalogue, FetchDuringARelocationDoesNotWriteTheCache) {
  Engine engine;
  engine.serve_manifest({{"apps", {{"Tool", {{"latest_version", "1"}}}}}});
  auto m = engine.make();
  m->set_relocating(true);
  EXPECT_TRUE(fetch(*m));
  EXPECT_FALSE(std::filesystem::exists(engine.install / ".cache" / "server_index.json"));
  EXPECT_EQ(m->server_apps()->count("Tool"), 1u);
}

TEST(Catalogue, ScheduleLoopFetchesAtOnceAndANewIntervalPostponesTheNextFetch) {
  Engine engine;
  engine.serve_manifest({{"apps", Json::object()}});
  auto m = engine.make();
  m->start_auto_check();
  // Waits at most 200 times 10 ms, two seconds, and stops at the first request.
  for (int i = 0; i < 200 && engine.http.requests().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(engine.http.requests().size(), 1u) << "the first fetch runs as soon as the loop starts";
  auto before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  m->update_check_interval(3600);
  // Four times the 50 ms pause, so a fetch set off by the wake would have reached the client by
  // now.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(m->next_check_at().has_value());
  // Both times are seconds since the epoch. The new interval counts from the moment it is set; the
  // 5 seconds of tolerance cover a slow machine.
  EXPECT_NEAR(*m->next_check_at(), before + 3600, 5);
  EXPECT_EQ(engine.http.requests().size(), 1u) << "a wake never fetches at once";
  m->stop();
}

TEST(Catalogue, ScheduleLoopHoldsBackDuringARelocation) {
  Engine engine;
  engine.serve_manifest({{"apps", Json::object()}});
  auto m = engine.make();
  m->set_relocating(true);
  m->start_auto_check();
  // Without the hold the first request would come after about 50 ms, so 300 ms of silence is down
  // to the relocation flag.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(engine.http.requests().empty());
  m->set_relocating(false);
  for (int i = 0; i < 200 && engine.http.requests().empty(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(engine.http.requests().size(), 1u);
  m->stop();
}

// --- running tools ---

platform::TopLevelWindow window(platform::WindowId handle, std::uint32_t pid, std::string title = "Main") {
  platform::TopLevelWindow w;
  w.handle = handle;
  w.visible = true;
  w.title = std::move(title);
  w.pid = pid;
  return w;
}

// Follows one set of tools through a start, a rename, a new window and a failed snapshot. Names
// are matched without regard to case, so SHARED.exe fits both Alpha and Beta and goes to Beta
// alone. NoExe has an empty name and matches no process.
TEST(RunningTools, AttributionClashesAndEvents) {
  Engine engine;
  test::write_file(engine.install / "local_installed.json", R"({
    "Alpha": {"exe_name": "Shared.exe"}, "Beta": {"exe_name": "shared.EXE"},
    "Quiet": {"exe_name": "quiet.exe"}, "NoExe": {"exe_name": ""}})");
  auto m = engine.make();
  engine.processes.processes = std::vector<platform::ProcessEntry>{{10, 1, "SHARED.exe"}, {20, 1, "quiet.exe"}};
  engine.desktop.windows = {window(100, 10)};
  m->check_running_processes();
  // The second scan sees the same state; a repeated warning or event would show in the counts
  // below.
  m->check_running_processes();
  EXPECT_FALSE(m->is_running("Alpha")) << "the later tool in index order takes the executable";
  EXPECT_TRUE(m->is_running("Beta"));
  EXPECT_TRUE(m->is_running("Quiet"));
  EXPECT_FALSE(m->is_running("NoExe"));
  // A running tool without a window gives an empty array, not null.
  EXPECT_EQ(m->get_app_windows("Quiet"), Json::array());
  EXPECT_EQ(m->get_app_windows("Beta"), Json::parse(R"([{"hwnd": 100, "title": "Main"}])"));
  auto warning = "Beta and Alpha both run shared.exe; running instances are attributed to Beta";
  EXPECT_NE(engine.log.text().find(warning), std::string::npos);
  EXPECT_EQ(engine.log.records().size(), 1u) << "the clash is written once";
  EXPECT_EQ(engine.events.args_of("process_status_changed"),
            (std::vector<Json>{Json::array({"Beta", true}), Json::array({"Quiet", true})}));
  // Two tools started in one scan: a status event for each, but a single running_changed for the
  // scan as a whole.
  EXPECT_EQ(engine.events.args_of("running_changed").size(), 1u);

  engine.events.clear();
  engine.processes.processes->push_back({11, 1, "shared.exe"});  // a second process, no new window
  engine.desktop.windows[0].title = "Renamed";
  m->check_running_processes();
  // Beta was running already and still has window 100, so neither the extra process 11 nor the new
  // title counts as a change.
  EXPECT_TRUE(engine.events.names().empty());

  // Process 11 belongs to Beta, so its window 200 joins Beta's list. That raises running_changed,
  // but no status event, as Beta does not start anew.
  engine.desktop.windows.push_back(window(200, 11));
  m->check_running_processes();
  EXPECT_EQ(engine.events.names(), (std::vector<std::string>{"running_changed"}));

  engine.events.clear();
  engine.processes.processes = std::nullopt;  // a failed snapshot: everything reads as stopped
  m->check_running_processes();
  EXPECT_EQ(engine.events.args_of("process_status_changed"),
            (std::vector<Json>{Json::array({"Beta", false}), Json::array({"Quiet", false})}));
  EXPECT_TRUE(m->running_processes()->empty());
}

TEST(RunningTools, RescanSoonRunsAScanLater) {
  Engine engine;
  test::write_file(engine.install / "local_installed.json", R"({"Tool": {"exe_name": "tool.exe"}})");
  auto m = engine.make();
  engine.processes.processes = std::vector<platform::ProcessEntry>{{5, 1, "tool.exe"}};
  // The delays are in seconds: 0.05 is 50 ms, and the 30.0 below lies far beyond the end of the
  // test.
  m->rescan_soon({0.05});
  for (int i = 0; i < 200 && !m->is_running("Tool"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(m->is_running("Tool"));
  m->rescan_soon({30.0});  // dropped when the engine stops; must not hold the test up
}

}  // namespace
}  // namespace plivek
