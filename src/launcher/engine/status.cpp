// Records that describe the engine's state to a settings page or a terminal.
#include "base/wall_clock.h"
#include "launcher/config_manager.h"
#include "launcher/settings_migration.h"
#include "launcher/update_manager.h"

namespace plivek {

namespace {

// An empty optional becomes JSON null, not 0, so a reader can tell a missing time from a real one.
Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

}  // namespace

// Gathers the record from the manager's getters at the moment of the call; `last_error` is null
// when no error is held, and `now` is the wall clock read as the record is built.
Json UpdateManager::repository_settings() const {
  Json intervals = Json::array();
  for (int seconds : CHECK_INTERVALS) {
    intervals.push_back(seconds);
  }
  auto error = last_check_error();
  return Json{{"server_url", server_url()},
              {"default_url", default_server_url(_config)},
              {"overridden", server_url_overridden()},
              {"interval", check_interval()},
              {"intervals", intervals},
              {"online", is_online()},
              {"now", wall_clock_seconds()},
              {"last_checked", optional_json(last_checked())},
              {"last_error", error ? Json(*error) : Json()},
              {"next_check_at", optional_json(next_check_at())},
              {"signature", catalogue_signature_state()}};
}

// The local version wins; the catalogue is asked only when the tool has no local entry or its
// `version` is empty. With "1.2" local and "1.3" in the catalogue the answer is "1.2"; with
// neither it is empty.
std::optional<std::string> UpdateManager::report_tool_version(const std::string& name) const {
  auto local = local_apps();
  if (auto it = local->find(name); it != local->end()) {
    std::string version = field_text(it->second, "version");
    if (!version.empty()) {
      return version;
    }
  }
  auto catalogue = server_apps();
  if (auto it = catalogue->find(name); it != catalogue->end()) {
    std::string latest = field_text(it->second, "latest_version");
    if (!latest.empty()) {
      return latest;
    }
  }
  return std::nullopt;
}

}  // namespace plivek
