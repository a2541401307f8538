/*
 * Replaces a former default server address in the user's settings file with the current default.
 * migrate calls migrate_server_url, which reads the stored value, compares it with the known
 * former defaults and asks default_server_url for the replacement. Comparisons use the form from
 * normal_server_url, while the address written and logged keeps its own spelling.
 */
#include "launcher/settings_migration.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "build_config.h"
#include "launcher/config_manager.h"
#include "launcher/logger.h"

namespace plivek {

const char* const DEFAULT_SERVER_URL = build::DEFAULT_SERVER_URL;
const std::vector<std::string> FORMER_DEFAULT_SERVER_URLS = {build::FORMER_DEFAULT_SERVER_URL_1,
                                                             build::FORMER_DEFAULT_SERVER_URL_2};

std::string normal_server_url(const std::string& url) { return to_lower(strip_trailing_slashes(trim(url))); }

std::string default_server_url(const BaseConfigManager& settings) {
  std::vector<std::filesystem::path> program_layer;
  for (const auto& file : settings.config_files) {
    // The user's file is left out; otherwise the old address stored there could come back as the
    // default.
    if (file != settings.write_file) {
      program_layer.push_back(file);
    }
  }
  IniDocument document = read_ini_files(program_layer);
  std::optional<std::string> url;
  try {
    // A value that cannot be read counts as not set, so a damaged entry leads to the built-in
    // address and does not stop the start.
    url = document.get("Repository", "server_url");
  } catch (const IniError&) {
    url.reset();
  }
  return strip_trailing_slashes(url ? *url : std::string(DEFAULT_SERVER_URL));
}

std::optional<std::pair<std::string, std::string>> migrate_server_url(ConfigManager& settings, Log& log) {
  // The user file alone, as stored: expansion would hide what the user actually wrote.
  IniDocument user = read_ini_files({settings.write_file});
  auto old_url = user.raw("Repository", "server_url");
  if (!old_url) {
    return std::nullopt;
  }
  std::string old_normal = normal_server_url(*old_url);
  bool former = std::any_of(FORMER_DEFAULT_SERVER_URLS.begin(), FORMER_DEFAULT_SERVER_URLS.end(),
                            [&](const std::string& url) { return normal_server_url(url) == old_normal; });
  if (!former) {
    return std::nullopt;
  }
  std::string new_url = default_server_url(settings);
  // The program folder may itself name a former default; there is then nothing to switch to, and
  // without this test the file would be rewritten at every start.
  if (normal_server_url(new_url) == old_normal) {
    return std::nullopt;
  }
  settings.set_server_url(new_url);
  log.info("Server URL was a former default (" + *old_url + "); switched to " + new_url);
  return std::make_pair(*old_url, new_url);
}

MigrationResult migrate(ConfigManager& settings, Log& log) {
  MigrationResult result;
  result.server_url = migrate_server_url(settings, log);
  return result;
}

}  // namespace plivek
