// Building every app card for a catalogue of 1,000 tools, icons already cached: what each "apps"
// event costs. Half the tools are installed (a third of those installer tools), every tool has a
// real 4 KiB PNG icon in its folder, and a tenth are favourites.
//
// Figure to hold: at most 20 ms for all 1,000 cards.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include <unistd.h>

#include "base/json.h"
#include "launcher/config_manager.h"
#include "launcher/prefs.h"
#include "launcher/store.h"
#include "launcher/update_manager.h"

namespace {

using namespace plivek;

constexpr int TOOLS = 1000;

// Drops its messages, so that logging adds no output or file writes to the measured time.
class QuietLog : public Log {
 public:
  void write(LogLevel, std::string_view) override {}
};

// Creates the parent folders first, because an ofstream does not make them itself.
void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The order of the members matters: later ones are built from earlier ones by pointer or
// reference, and destruction runs in reverse, so the log and the configuration go last.
struct Catalogue {
  std::filesystem::path dir;
  QuietLog log;
  std::unique_ptr<ConfigManager> config;
  std::unique_ptr<UpdateManager> engine;
  std::unique_ptr<Prefs> prefs;
  std::unique_ptr<AppStore> store;

  Catalogue() {
    dir = std::filesystem::temp_directory_path() / ("plivek-store-bench-" + std::to_string(::getpid()));
    auto install = dir / "tools";
    std::string png(4096, '\0');
    for (size_t i = 0; i < png.size(); ++i) {
      png[i] = static_cast<char>(i * 31 % 251);
    }
    Json listed = Json::object();
    Json local = Json::object();
    for (int i = 0; i < TOOLS; ++i) {
      std::string name = "Tool " + std::to_string(i);
      // Picks tools 1, 7, 13 and so on, 167 in all. These indexes are odd, so every installer tool
      // is also one of the 500 installed below.
      bool installer = i % 6 == 1;
      listed[name] = {{"latest_version", "2." + std::to_string(i % 7)},
                      {"description", "A tool that does thing number " + std::to_string(i)},
                      {"category", i % 3 == 0 ? "Dev" : "Office"},
                      {"author", "Team " + std::to_string(i % 10)},
                      {"last_updated", "2024-03-05T10:00:00Z"},
                      {"changelog", "Fixes and improvements"},
                      {"icon", "icon.png"},
                      {"payload", installer ? "exe" : "zip"},
                      {"silent_args", installer ? "/S" : ""},
                      {"sha256", std::string(64, 'a')}};
      if (i % 2 == 1) {
        // Installed copies are at 2.0 while the catalogue offers 2.0 to 2.6 by i % 7, so tool 7 is
        // current and tool 9, offered at 2.2, has an update.
        local[name] = {{"version", "2.0"}, {"exe_name", "tool.exe"}, {"icon", "icon.png"}};
        if (installer) {
          local[name]["payload"] = "exe";
          local[name]["exe_path"] = (dir / "programs" / name / "tool.exe").string();
          local[name]["exe_found"] = true;
        }
      }
      // An installed installer tool keeps its files where its exe_path points, as tool 7 does. The
      // rest, installed or not, get a folder under the install path.
      auto folder = installer && i % 2 == 1 ? dir / "programs" / name : install / name;
      write(folder / "icon.png", png);
      write(folder / "tool.exe", "program");
    }
    // Both indexes are on disk before the engine is built, so they are there whenever it reads
    // them.
    write(install / ".cache" / "server_index.json", listed.dump());
    write(install / "local_installed.json", local.dump());
    config = std::make_unique<ConfigManager>(std::vector{dir / "settings.ini"});
    UpdateManagerOptions options;
    options.install_path = install;
    options.server_url = "http://127.0.0.1:9";
    options.config = config.get();
    options.logger = &log;
    engine = std::make_unique<UpdateManager>(options);
    prefs = std::make_unique<Prefs>(*config, std::nullopt, false, &log);
    std::set<std::string> favorites;
    // Favourites are tools 0, 10, 20 up to 990. Their indexes are even, so none of them is
    // installed.
    for (int i = 0; i < TOOLS; i += 10) {
      favorites.insert("Tool " + std::to_string(i));
    }
    prefs->set_favorites(favorites);
    // Wired as the program wires it.
    store = std::make_unique<AppStore>(*engine, *prefs, engine_calls(*engine));
    store->apps();  // fills the icon cache
  }

  // The store goes before the engine it was built on, and both go before their folder is deleted.
  // The error code keeps a failed deletion from throwing out of the destructor, which would end
  // the program.
  ~Catalogue() {
    store.reset();
    engine.reset();
    std::error_code error;
    std::filesystem::remove_all(dir, error);
  }
};

void BM_AllCards(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles on an
  // iteration count. The catalogue is then built once, outside the timed loop.
  static Catalogue catalogue;
  size_t cards = 0;
  for (auto _ : state) {
    Json all = catalogue.store->apps();
    cards = all.size();
    benchmark::DoNotOptimize(all);
  }
  state.counters["cards"] = static_cast<double>(cards);
}
BENCHMARK(BM_AllCards)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
