// The engine's schedule loop and catalogue refresh: fetches at the check interval, the online state,
// the catalogue cache, and updates and launcher releases each reported once.
#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/wall_clock.h"
#include "launcher/catalogue_signature.h"
#include "launcher/config_manager.h"
#include "launcher/repository.h"
#include "launcher/update_manager.h"
#include "launcher/version.h"
#include "platform/atomic_write.h"

namespace plivek {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr Seconds RELOCATION_HOLD{0.5};
constexpr Seconds MIN_WAIT{0.05};

}  // namespace

int UpdateManager::usable_interval(int seconds) {
  // Only the pages are held to CHECK_INTERVALS; a hand-edited value is honoured unless it would
  // make the loop fetch without pause.
  if (seconds <= 0) {
    return 300;
  }
  return std::max(seconds, CHECK_INTERVALS[0]);
}

void UpdateManager::schedule_loop() {
  auto next_scan = Clock::now();
  auto next_fetch = next_scan;
  for (;;) {
    {
      std::lock_guard flags(_flags_lock);
      if (_stop_flag) {
        return;
      }
    }
    auto now = Clock::now();
    if (_relocating.load()) {
      auto hold = now + std::chrono::duration_cast<Clock::duration>(RELOCATION_HOLD);
      next_scan = std::max(next_scan, hold);
      next_fetch = std::max(next_fetch, hold);
    }
    if (now >= next_scan) {
      _safe("check_running_processes", [this] { check_running_processes(); });
      next_scan = now + std::chrono::duration_cast<Clock::duration>(_scan_interval);
    }
    if (now >= next_fetch) {
      // The loop runs outside every task's catch-all: a failure to start the fetch must not end it.
      _safe("fetch_server_index", [this] { fetch_server_index(); });
      next_fetch = now + std::chrono::seconds(check_interval());
    }
    {
      std::lock_guard lock(_lock);
      _next_check_at = wall_clock_seconds() + Seconds(next_fetch - now).count();
    }
    auto wait = std::max<Clock::duration>(std::min(next_scan, next_fetch) - now,
                                          std::chrono::duration_cast<Clock::duration>(MIN_WAIT));
    std::unique_lock flags(_flags_lock);
    bool woken = _flags_changed.wait_for(flags, wait, [this] { return _stop_flag || _wake_flag; });
    if (woken && _wake_flag) {
      _wake_flag = false;
      next_fetch = Clock::now() + std::chrono::seconds(check_interval());
    }
  }
}

UpdateManager::Task UpdateManager::fetch_server_index() {
  std::lock_guard lock(_lock);
  if (_fetch_task && !_fetch_task->done()) {
    return *_fetch_task;
  }
  if (!_override_url) {
    _server_url = strip_trailing_slashes(_config.get_server_url());
  }
  Task task = _pool.submit([this] { return Json(_run_fetch()); });
  _fetch_task = task;
  return task;
}

bool UpdateManager::_run_fetch() {
  if (_wait_for_stop(_fetch_delay)) {
    return false;
  }
  Json manifest;
  try {
    std::string address = server_url();
    std::string body;
    manifest = _get_manifest(address, &body);
    // A manifest refused here is handled as a failed fetch: the catalogue held stays in use.
    _catalogue_signature->check(_http, address, body, manifest, wall_clock_seconds(), _limits(MANIFEST_TIMEOUTS));
  } catch (const std::exception& e) {
    _fetch_failed(describe_request_error(e));
    return false;
  }
  _fetch_succeeded(manifest);
  return true;
}

void UpdateManager::_fetch_succeeded(const Json& manifest) {
  bool was_online = _is_online.load();
  {
    std::lock_guard lock(_lock);
    _last_checked = wall_clock_seconds();
    _last_check_error.reset();
  }
  _is_online.store(true);
  auto apps = std::make_shared<const AppMap>(app_map_from_json(manifest["apps"]));
  _server_apps.store(apps);
  _log.info("Server index fetched. Found " + std::to_string(apps->size()) + " apps.");
  _check_launcher_record(manifest);
  Json apps_json = app_map_to_json(*apps);
  if (!_relocating.load()) {
    try {
      platform::atomic_write_json(server_index_file(), apps_json, 4);
    } catch (const std::exception&) {
      // The next successful fetch tries again; the catalogue in memory is what counts.
    }
  }
  emit(engine_events::AppListUpdated{apps_json});
  _check_new_updates();
  _safe("_probe_external", [this] { _probe_external(); });
  if (!_relocating.load()) {
    prefetch_assets();
  }
  if (!was_online) {
    emit(engine_events::OnlineStatusChanged{true});
  }
}

void UpdateManager::emit_app_list() const {
  if (has_handlers<engine_events::AppListUpdated>()) {
    emit(engine_events::AppListUpdated{app_map_to_json(*server_apps())});
  }
}

void UpdateManager::_fetch_failed(const std::string& error) {
  bool was_online = _is_online.load();
  {
    std::lock_guard lock(_lock);
    _last_checked = wall_clock_seconds();
    _last_check_error = error;
  }
  _is_online.store(false);
  _log.warning("Failed to fetch server index (" + error + "). Entering offline mode.");
  emit_app_list();
  if (was_online) {
    emit(engine_events::OnlineStatusChanged{false});
  }
}

void UpdateManager::_check_launcher_record(const Json& manifest) {
  auto record = manifest.find("launcher");
  if (record == manifest.end() || !record->is_object()) {
    return;
  }
  auto field = record->find("latest_version");
  std::string latest = field == record->end() ? std::string() : json_text(*field);
  if (latest.empty() || !is_newer(latest, _app_version)) {
    return;
  }
  {
    std::lock_guard lock(_lock);
    if (_notified_launcher_version == latest) {
      return;
    }
    _notified_launcher_version = latest;
  }
  _log.info("Launcher update found: v" + latest);
  emit(engine_events::LauncherUpdateFound{*record});
}

void UpdateManager::_check_new_updates() {
  std::vector<std::string> fresh;
  {
    std::lock_guard lock(_lock);
    // Held for the loop: another swap of the index must not free the map under it.
    const auto index_held = local_apps();
    for (const auto& [name, entry] : *index_held) {
      if (has_update(name) && _known_updates.insert(name).second) {
        fresh.push_back(name);
      }
    }
  }
  if (!fresh.empty()) {
    // local_apps is ordered by name, so the list is already in character-code order.
    emit(engine_events::UpdatesFound{fresh});
  }
}

UpdateManager::Task UpdateManager::update_server_url(const std::string& text) {
  std::string address = normalize_server_url(text);
  _config.set_server_url(address);
  {
    std::lock_guard lock(_lock);
    _override_url.reset();
    _notified_launcher_version.reset();
    _server_url = address;
  }
  return fetch_server_index();
}

void UpdateManager::update_check_interval(int seconds) {
  _check_interval.store(seconds);
  {
    std::lock_guard lock(_lock);
    _next_check_at = wall_clock_seconds() + seconds;
  }
  {
    std::lock_guard flags(_flags_lock);
    _wake_flag = true;
  }
  _flags_changed.notify_all();
}

Json UpdateManager::probe_server(const std::string& text) const {
  return plivek::probe_server(_http, text, _limits(MANIFEST_TIMEOUTS));
}

Json UpdateManager::_get_manifest(const std::string& address, std::string* body) const {
  return get_manifest(_http, address, _limits(MANIFEST_TIMEOUTS), body);
}

Json UpdateManager::catalogue_signature_state() const {
  return _catalogue_signature->state(server_url(), wall_clock_seconds());
}

std::string UpdateManager::_resolve_base(const std::string& address) const {
  return resolve_base(_http, address, _limits(MANIFEST_TIMEOUTS));
}

}  // namespace plivek
