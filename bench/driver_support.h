// What the command-line benchmark drivers share: a log on standard error that shows only warnings and
// errors (so that a timed run does not pay for a terminal), and an engine over a folder of its own.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "launcher/config_manager.h"
#include "launcher/logger.h"
#include "launcher/update_manager.h"

namespace plivek::bench {

class StderrLog : public Log {
 public:
  void write(LogLevel level, std::string_view message) override {
    if (level == LogLevel::info) {
      return;
    }
    std::lock_guard guard(_lock);
    std::string line = format_record(level, message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  std::mutex _lock;
};

// An engine as the launcher builds one, over `install` and a settings file beside it, with no
// delay before a catalogue fetch.
struct Engine {
  StderrLog log;
  std::unique_ptr<ConfigManager> config;
  std::unique_ptr<UpdateManager> engine;

  Engine(const std::filesystem::path& install, const std::string& server) {
    config =
        std::make_unique<ConfigManager>(std::vector{install.parent_path() / (install.filename().string() + ".ini")});
    UpdateManagerOptions options;
    options.install_path = install;
    options.server_url = server;
    options.config = config.get();
    options.logger = &log;
    options.fetch_delay = std::chrono::duration<double>(0);
    engine = std::make_unique<UpdateManager>(options);
  }
};

}  // namespace plivek::bench
