// The engine against a server that misbehaves on purpose (tests/peers/fault_server.cpp): assets
// without end are capped, and stopping the engine ends a request under way.
#include <gtest/gtest.h>

#include <future>

#include "../base/zip_test_data.h"
#include "platform/crypto.h"
#include "support/engine_fixture.h"
#include "support/servers.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Faulty : test::EngineFixture {
  test::TempDir served;
  test::ChildProcess server{test::fault_server_program(), {served.path().string()}};
  std::unique_ptr<UpdateManager> engine;

  Faulty() {
    auto version = served / "repo" / "Small" / "1.0";
    test::write_zip(version / "Small_v1.0.zip", {{"data.bin", test::pattern_bytes(20000)}});
    test::write_file(version / "README.md", "# Small\n");
    test::write_file(version / "icon.png", "not really a png");
    Json entry = {{"latest_version", "1.0"},
                  {"sha256", platform::sha256_hex(test::read_file(version / "Small_v1.0.zip"))},
                  {"icon", "icon.png"}};
    test::write_file(dir / "tools" / ".cache" / "server_index.json", Json{{"Small", entry}}.dump());
  }
  UpdateManager& start(const std::string& mode) {
    auto o = options("http://127.0.0.1:" + server.first_line() + "/" + mode);
    o.process_monitor = nullptr;
    o.registry = nullptr;
    o.fetch_delay = UpdateManagerOptions{}.fetch_delay;
    engine = std::make_unique<UpdateManager>(o);
    return *engine;
  }
};

TEST(EngineLimits, AssetsWithoutEndAreCappedAndNothingIsCached) {
  Faulty f;
  auto& readme_engine = f.start("endless-readme");
  auto readme = std::async(std::launch::async, [&] { return readme_engine.get_readme("Small"); });
  ASSERT_EQ(readme.wait_for(60s), std::future_status::ready) << "an endless README is not read to its end";
  EXPECT_FALSE(readme.get());
  EXPECT_FALSE(readme_engine.readme_file("Small") && fs::exists(*readme_engine.readme_file("Small")));

  auto& icon_engine = f.start("endless-icon");
  auto target = f.dir / "icon.png";
  auto icon = std::async(std::launch::async, [&] { return icon_engine.fetch_asset("Small", "icon.png", target); });
  ASSERT_EQ(icon.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(icon.get());
  EXPECT_FALSE(fs::exists(target));

  // The same files from a server that behaves are fetched: the cap is far above any real asset.
  auto& good = f.start("ok");
  EXPECT_EQ(good.get_readme("Small").value_or(""), "# Small\n");
  EXPECT_TRUE(good.fetch_asset("Small", "icon.png", target));
}

TEST(EngineLimits, StoppingTheEngineEndsADownloadUnderWay) {
  Faulty f;
  auto& engine = f.start("trickle-payload");
  auto task = engine.install_app("Small");
  ASSERT_TRUE(task);
  EXPECT_FALSE(task->wait_for(1s)) << "the trickle takes minutes";
  auto stopped = std::async(std::launch::async, [&] {
    f.engine->stop();
    f.engine.reset();  // waits for the pool's workers
  });
  // The trickle would hold the worker for 30 s (its least rate) and the transfer for minutes.
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready) << "stop waits for the stuck request";
  EXPECT_FALSE(task->get().get<bool>());
}

}  // namespace
}  // namespace plivek
