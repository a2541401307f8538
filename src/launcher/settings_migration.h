// One-time repairs of the user's settings, run at every start before anything else reads them.
// A user file that carries a copy of a former factory server address is moved to the current
// default; an address the user chose is never touched.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plivek {

class BaseConfigManager;
class ConfigManager;
class Log;

extern const char* const DEFAULT_SERVER_URL;
extern const std::vector<std::string> FORMER_DEFAULT_SERVER_URLS;

struct MigrationResult {
  // (old address, new address) when the user file's address was replaced.
  std::optional<std::pair<std::string, std::string>> server_url;
};

// Blanks trimmed, trailing "/" removed, lower case: how addresses are compared here.
std::string normal_server_url(const std::string& url);

// The program-folder layer's [Repository] server_url, else DEFAULT_SERVER_URL; trailing "/" removed.
std::string default_server_url(const BaseConfigManager& settings);
std::optional<std::pair<std::string, std::string>> migrate_server_url(ConfigManager& settings, Log& log);
MigrationResult migrate(ConfigManager& settings, Log& log);

}  // namespace plivek
