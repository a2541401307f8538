// Records that describe the engine's state to a settings page or a terminal, and the byte counts of
// downloads for those that show a transfer rate.
#include <chrono>
#include <mutex>

#include "base/wall_clock.h"
#include "launcher/config_manager.h"
#include "launcher/settings_migration.h"
#include "launcher/update_manager.h"

namespace plivek {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough for a rate shown to a person, rarely enough that a fast loopback download does not
// turn every 16 KB chunk into an event.
constexpr auto BYTE_EVENT_PERIOD = std::chrono::milliseconds(100);

Json optional_json(const std::optional<double>& value) { return value ? Json(*value) : Json(); }

}  // namespace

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

ByteProgress UpdateManager::_with_byte_events(const std::string& name, ByteProgress inner) {
  struct State {
    std::mutex lock;
    std::optional<Clock::time_point> last;
  };
  auto state = std::make_shared<State>();
  return [this, name, inner = std::move(inner), state](std::uint64_t done, std::uint64_t total) {
    if (inner) {
      inner(done, total);
    }
    auto now = Clock::now();
    {
      std::lock_guard guard(state->lock);
      bool last_chunk = total > 0 && done >= total;
      if (!last_chunk && state->last && now - *state->last < BYTE_EVENT_PERIOD) {
        return;
      }
      state->last = now;
    }
    emit(engine_events::DownloadBytes{name, done, total});
  };
}

}  // namespace plivek
