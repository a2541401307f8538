// The engine against the reference repository server and the test peer on 127.0.0.1.
#include <gtest/gtest.h>

#include "fakes/fake_desktop.h"
#include "fakes/recording_log.h"
#include "launcher/config_manager.h"
#include "launcher/repository.h"
#include "launcher/update_manager.h"
#include "support/servers.h"
#include "support/test_support.h"

namespace plivek {
namespace {

using namespace std::chrono_literals;

struct ServerEngine {
  test::TempDir dir;
  ConfigManager config{{dir / "settings.ini"}};
  test::RecordingLog log;
  test::FakeProcessTable processes;
  test::FakeDesktop desktop;
  ProcessMonitor monitor{processes, desktop};
  std::vector<std::string> events;
  std::mutex lock;

  std::unique_ptr<UpdateManager> make(const std::string& server) {
    UpdateManagerOptions options;
    options.install_path = dir / "tools";
    options.server_url = server;
    options.config = &config;
    options.logger = &log;
    options.process_monitor = &monitor;
    options.fetch_delay = 10ms;
    auto m = std::make_unique<UpdateManager>(options);
    for (const char* name : {"app_list_updated", "online_status_changed", "launcher_update_found"}) {
      m->on(name, make_handler([this, name](const Json& args) {
              std::lock_guard guard(lock);
              events.push_back(std::string(name) +
                               (args[0].is_boolean() ? (args[0].get<bool>() ? " true" : " false") : ""));
            }));
    }
    return m;
  }
};

TEST(CatalogueServer, FetchesTheRealManifestCachesItAndAnnouncesTheLauncher) {
  ServerEngine engine;
  auto m = engine.make(test::test_servers().repo_url() + "/");
  EXPECT_EQ(m->server_url(), test::test_servers().repo_url());
  ASSERT_TRUE(m->fetch_server_index().get().get<bool>()) << engine.log.text();
  EXPECT_EQ(m->server_apps()->count("Blank Tool"), 1u);
  EXPECT_EQ(m->server_apps()->at("Blank Tool")["latest_version"], "1.0 β");
  EXPECT_EQ(engine.events, (std::vector<std::string>{"launcher_update_found", "app_list_updated"}));
  auto cache = read_json_file(engine.dir / "tools" / ".cache" / "server_index.json");
  EXPECT_EQ(cache.size(), m->server_apps()->size());
}

TEST(CatalogueServer, EachKindOfFailureIsWordedForTheUser) {
  const auto& servers = test::test_servers();
  struct Case {
    std::string address;
    std::string error;
  };
  const std::vector<Case> cases = {
      {servers.closed_url(), "Cannot connect: check the address, port and network"},
      {servers.peer_url() + "/status/404", "Not a Plivek server (no /repo/apps_manifest.json)"},
      {servers.peer_url() + "/status/500", "Server error (HTTP 500)"},
      {servers.peer_url() + "/html", "Not a Plivek server (response is not a manifest)"},
      {servers.peer_url() + "/list", "Not a Plivek server (manifest has no app list)"},
  };
  for (const auto& c : cases) {
    ServerEngine engine;
    auto m = engine.make(c.address);
    EXPECT_FALSE(m->fetch_server_index().get().get<bool>()) << c.address;
    EXPECT_EQ(m->last_check_error(), c.error) << c.address;
    EXPECT_EQ(engine.events, (std::vector<std::string>{"app_list_updated", "online_status_changed false"}));
  }
}

TEST(CatalogueServer, ProbeAndResolvedBaseChangeNothing) {
  ServerEngine engine;
  const auto& servers = test::test_servers();
  auto m = engine.make(servers.repo_url());
  auto probe = m->probe_server(" " + servers.repo_url() + "/ ");
  EXPECT_EQ(probe["ok"], true) << probe.dump();
  EXPECT_EQ(probe["apps"], read_json_file(test::fixtures_dir() / "repo" / "apps_manifest.json")["apps"].size());
  EXPECT_EQ(probe["launcher"], "2.2.0");
  EXPECT_TRUE(probe["ms"].is_number_integer());
  EXPECT_EQ(m->probe_server("ftp://nowhere")["error"], "Enter a full address such as http://host:5000");
  EXPECT_EQ(m->_resolve_base(servers.peer_url() + "/redirect"),
            "http://localhost:" + std::to_string(servers.mirror_port) + "/mirror/sub");
  EXPECT_TRUE(m->server_apps()->empty()) << "a probe is not a fetch";
  EXPECT_TRUE(engine.events.empty());
}

}  // namespace
}  // namespace plivek
