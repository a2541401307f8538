// The engine against the reference repository server and the test peer on 127.0.0.1.
#include <gtest/gtest.h>

#include "launcher/repository.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;

// Talks to the test servers over real HTTP and records three kinds of event, so tests can check
// both what was announced and in which order.
struct ServerEngine : test::EngineFixture {
  std::unique_ptr<UpdateManager> make(const std::string& server) {
    auto o = options(server);
    // These tests concern the catalogue alone, so the engine gets no registry.
    o.registry = nullptr;
    o.fetch_delay = 10ms;
    return attach(std::make_unique<UpdateManager>(o),
                  {"app_list_updated", "online_status_changed", "launcher_update_found"});
  }
  // Each event's name, and its flag when it carries one.
  std::vector<std::string> seen() const {
    std::vector<std::string> out;
    for (const auto& [name, args] : events.all()) {
      // A boolean first argument is added to the name, giving for example "online_status_changed
      // false"; other events appear by name alone.
      out.push_back(name + (args[0].is_boolean() ? (args[0].get<bool>() ? " true" : " false") : ""));
    }
    return out;
  }
};

TEST(CatalogueServer, FetchesTheRealManifestCachesItAndAnnouncesTheLauncher) {
  ServerEngine engine;
  // The added slash shows that the address is normalised before use.
  auto m = engine.make(test::test_servers().repo_url() + "/");
  EXPECT_EQ(m->server_url(), test::test_servers().repo_url());
  // The fetch hands back a future: the first get waits for it to finish, the second reads the JSON
  // result as a boolean.
  ASSERT_TRUE(m->fetch_server_index().get().get<bool>()) << engine.log.text();
  EXPECT_EQ(m->server_apps()->count("Blank Tool"), 1u);
  EXPECT_EQ(m->server_apps()->at("Blank Tool")["latest_version"], "1.0 β");
  // The launcher is announced before the list. A first fetch that succeeds reports no change of
  // online status.
  EXPECT_EQ(engine.seen(), (std::vector<std::string>{"launcher_update_found", "app_list_updated"}));
  auto cache = read_json_file(engine.dir / "tools" / ".cache" / "server_index.json");
  EXPECT_EQ(cache.size(), m->server_apps()->size());
}

TEST(CatalogueServer, EachKindOfFailureIsWordedForTheUser) {
  const auto& servers = test::test_servers();
  struct Case {
    std::string address;
    std::string error;
  };
  // One case for each stage that can fail: no connection, a missing manifest, a server error, a
  // body that is not JSON, and JSON without an app list.
  const std::vector<Case> cases = {
      {servers.closed_url(), "Cannot connect: check the address, port and network"},
      {servers.peer_url() + "/status/404", "Not a Plivek server (no /repo/apps_manifest.json)"},
      {servers.peer_url() + "/status/500", "Server error (HTTP 500)"},
      {servers.peer_url() + "/html", "Not a Plivek server (response is not a manifest)"},
      {servers.peer_url() + "/list", "Not a Plivek server (manifest has no app list)"},
  };
  for (const auto& c : cases) {
    // A new engine for each case, so the events and online state left by one failure cannot affect
    // the next.
    ServerEngine engine;
    auto m = engine.make(c.address);
    EXPECT_FALSE(m->fetch_server_index().get().get<bool>()) << c.address;
    EXPECT_EQ(m->last_check_error(), c.error) << c.address;
    EXPECT_EQ(engine.seen(), (std::vector<std::string>{"app_list_updated", "online_status_changed false"}));
  }
}

TEST(CatalogueServer, ProbeAndResolvedBaseChangeNothing) {
  ServerEngine engine;
  const auto& servers = test::test_servers();
  auto m = engine.make(servers.repo_url());
  // Surrounding spaces and the trailing slash are trimmed, as with an address typed by hand.
  auto probe = m->probe_server(" " + servers.repo_url() + "/ ");
  EXPECT_EQ(probe["ok"], true) << probe.dump();
  EXPECT_EQ(probe["apps"], read_json_file(test::fixtures_dir() / "repo" / "apps_manifest.json")["apps"].size());
  EXPECT_EQ(probe["launcher"], "2.2.0");
  EXPECT_TRUE(probe["ms"].is_number_integer());
  EXPECT_EQ(m->probe_server("ftp://nowhere")["error"], "Enter a full address such as http://host:5000");
  // The resolved base is where the redirect ends, on the mirror's port, and not the address that
  // was asked.
  EXPECT_EQ(m->resolve_base(servers.peer_url() + "/redirect"),
            "http://localhost:" + std::to_string(servers.mirror_port) + "/mirror/sub");
  EXPECT_TRUE(m->server_apps()->empty()) << "a probe is not a fetch";
  EXPECT_TRUE(engine.seen().empty());
}

}  // namespace
}  // namespace plivek
