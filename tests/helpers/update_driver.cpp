// One install or update of a tool in a process of its own, for the crash tests, which kill it part way.
//   update_driver <install folder> <server address> <catalogue file> <settings file> <tool name>
// The catalogue file (a server index) becomes the install folder's cached catalogue. When the
// kill-point library is loaded, only the disk changes of the install itself are counted: the engine
// is started first and the library armed just before the request.
// Exit 0 when the install succeeded, 1 when it failed or was refused, 2 on bad arguments, 3 when
// PLIVEK_KILL_AT is set without the library. The log goes to standard error; "disk changes N" goes to
// standard output at the end.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>

#include "base/text.h"
#include "launcher/config_manager.h"
#include "launcher/logger.h"
#include "launcher/update_manager.h"
#include "platform/atomic_write.h"

namespace {

class StderrLog : public plivek::Log {
 public:
  void write(plivek::LogLevel level, std::string_view message) override {
    std::lock_guard guard(_lock);
    std::string line = plivek::format_record(level, message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::mutex _lock;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: update_driver <install folder> <server address> <catalogue file> <settings file> <tool>\n";
    return 2;
  }
  using ArmFunction = void (*)();
  using CountFunction = long (*)();
  auto arm = reinterpret_cast<ArmFunction>(dlsym(RTLD_DEFAULT, "plivek_kill_points_arm"));
  auto count = reinterpret_cast<CountFunction>(dlsym(RTLD_DEFAULT, "plivek_kill_points_count"));
  if (std::getenv("PLIVEK_KILL_AT") != nullptr && (arm == nullptr || count == nullptr)) {
    std::cerr << "PLIVEK_KILL_AT is set but the kill-point library is not loaded\n";
    return 3;
  }
  try {
    auto install = plivek::utf8_path(argv[1]);
    std::string name = argv[5];
    auto catalogue = plivek::read_json_file(plivek::utf8_path(argv[3]));
    std::filesystem::create_directories(install / ".cache");
    plivek::platform::atomic_write_json(install / ".cache" / "server_index.json", catalogue, 2);

    StderrLog log;
    plivek::ConfigManager config({plivek::utf8_path(argv[4])});
    plivek::UpdateManagerOptions options;
    options.install_path = install;
    options.server_url = std::string(argv[2]);
    options.config = &config;
    options.logger = &log;
    plivek::UpdateManager engine(options);

    if (arm != nullptr) {
      arm();
    }
    auto task = engine.install_app(name);
    bool ok = task && task->get().get<bool>();
    if (count != nullptr) {
      std::cout << "disk changes " << count() << std::endl;
    }
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "update_driver: " << e.what() << "\n";
    return 1;
  }
}
