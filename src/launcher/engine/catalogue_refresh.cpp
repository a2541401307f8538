/*
 * Keeps the catalogue current: a loop thread scans the running tools and starts fetches when they
 * fall due, and the fetches themselves run on the pool. Each fetch ends in `succeeded` or
 * `failed`, which record the outcome, set the online state and tell the listeners. `stop` and
 * `set_check_interval` reach the loop through two flags and one condition variable, which also
 * ends a fetch's initial delay. `stop` has to come before `join`, since the loop returns only on
 * the stop flag.
 */
#include "launcher/engine/catalogue_refresh.h"

#include <algorithm>

#include "base/wall_clock.h"
#include "launcher/engine/engine_events.h"
#include "launcher/repository.h"
#include "launcher/version.h"
#include "platform/atomic_write.h"
#include "platform/environment.h"

namespace plivek {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// While a relocation runs, due work is pushed this far ahead again and again, so it resumes within
// about half a second of the end.
constexpr Seconds RELOCATION_HOLD{0.5};
// The shortest sleep between two rounds, so that a deadline almost reached cannot make the loop
// spin.
constexpr Seconds MIN_WAIT{0.05};

// The loop runs outside every task's catch-all: a failure of one step must not end it.
void logged(Log& log, const std::string& operation, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log.error(operation + " failed: " + e.what());
  } catch (...) {
    log.error(operation + " failed: unknown error");
  }
}

}  // namespace

CatalogueRefresh::CatalogueRefresh(Hooks hooks, Options options, const std::string& app_version,
                                   const std::atomic<bool>& relocating, EventRegistry& events, Log& log,
                                   std::recursive_mutex& lock, ThreadPool& pool)
    : _hooks(std::move(hooks)),
      _fetch_delay(options.fetch_delay),
      _scan_interval(options.scan_interval),
      _cache(std::move(options.cache)),
      _app_version(app_version),
      _relocating(relocating),
      _events(events),
      _log(log),
      _lock(lock),
      _pool(pool),
      _apps(std::make_shared<const AppMap>()),
      _check_interval(usable_interval(options.check_interval)) {}

// The loop uses this object's members, and destroying a `std::thread` that is still joinable would
// end the program.
CatalogueRefresh::~CatalogueRefresh() {
  stop();
  join();
}

// 0 and -5 become 300, 10 is raised to 60, and 420 stays 420 although the pages do not offer it.
// The lower bound relies on the first entry of `CHECK_INTERVALS` being the smallest.
int CatalogueRefresh::usable_interval(int seconds) {
  // Only the pages are held to CHECK_INTERVALS; a hand-edited value is honoured unless it would
  // make the loop fetch without pause.
  if (seconds <= 0) {
    return 300;
  }
  return std::max(seconds, CHECK_INTERVALS[0]);
}

void CatalogueRefresh::load_cache() {
  try {
    auto cached = read_json_file(_cache());
    if (cached.is_object()) {
      _apps.store(std::make_shared<const AppMap>(app_map_from_json(std::move(cached))));
    }
  } catch (const std::exception&) {
    // No usable cache: the catalogue stays as it is until the first fetch.
  }
}

std::optional<double> CatalogueRefresh::last_checked() const {
  std::lock_guard lock(_lock);
  return _last_checked;
}

std::optional<std::string> CatalogueRefresh::last_check_error() const {
  std::lock_guard lock(_lock);
  return _last_check_error;
}

std::optional<double> CatalogueRefresh::next_check_at() const {
  std::lock_guard lock(_lock);
  return _next_check_at;
}

void CatalogueRefresh::forget_launcher_notice() {
  std::lock_guard lock(_lock);
  _notified_launcher_version.reset();
}

void CatalogueRefresh::start() {
  // Not the engine lock: the loop takes that one, and an ended loop may have to be joined here.
  std::lock_guard lock(_thread_lock);
  if (_alive.load()) {
    return;
  }
  if (_thread.joinable()) {
    _thread.join();  // a loop that ended after an earlier stop()
  }
  {
    std::lock_guard flags(_flags_lock);
    _stop_flag = false;
  }
  // Set before the thread exists, so `running` is true as soon as `start` returns, and the
  // thread's own reset at its end cannot be overwritten.
  _alive.store(true);
  _thread = std::thread([this] {
    platform::set_current_thread_name("update-scheduler");
    loop();
    _alive.store(false);
  });
}

void CatalogueRefresh::stop() {
  {
    std::lock_guard flags(_flags_lock);
    _stop_flag = true;
    _wake_flag = true;
  }
  _flags_changed.notify_all();
}

// Must not be called with the engine lock held: the loop takes that lock in every round and could
// then never reach its end.
void CatalogueRefresh::join() {
  std::lock_guard lock(_thread_lock);
  if (_thread.joinable()) {
    _thread.join();
  }
}

// True when the stop flag ended the wait, at once if it was already set. The predicate ignores the
// wake flag, so a new interval does not cut a fetch's delay short.
bool CatalogueRefresh::wait_for_stop(std::chrono::duration<double> delay) {
  std::unique_lock flags(_flags_lock);
  return _flags_changed.wait_for(flags, delay, [this] { return _stop_flag; });
}

void CatalogueRefresh::loop() {
  // Both deadlines start at now, so the first round scans and fetches immediately. They use the
  // steady clock, which a change of the system time does not move.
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
      // `max` only ever postpones: a deadline further away than the hold keeps its time.
      next_scan = std::max(next_scan, hold);
      next_fetch = std::max(next_fetch, hold);
    }
    if (now >= next_scan) {
      logged(_log, "check_running_processes", _hooks.scan_running);
      next_scan = now + std::chrono::duration_cast<Clock::duration>(_scan_interval);
    }
    if (now >= next_fetch) {
      logged(_log, "fetch_server_index", [this] { fetch(); });
      next_fetch = now + std::chrono::seconds(check_interval());
    }
    {
      std::lock_guard lock(_lock);
      // The deadline is translated to wall-clock time for readers outside the loop: a fetch due in
      // 120 s is published as the current time plus 120.
      _next_check_at = wall_clock_seconds() + Seconds(next_fetch - now).count();
    }
    auto wait = std::max<Clock::duration>(std::min(next_scan, next_fetch) - now,
                                          std::chrono::duration_cast<Clock::duration>(MIN_WAIT));
    std::unique_lock flags(_flags_lock);
    bool woken = _flags_changed.wait_for(flags, wait, [this] { return _stop_flag || _wake_flag; });
    // A wake restarts the countdown with the new interval and does not fetch. After a change to
    // 900 the next fetch is due 900 s from now, however near the old one was.
    if (woken && _wake_flag) {
      _wake_flag = false;
      next_fetch = Clock::now() + std::chrono::seconds(check_interval());
    }
  }
}

// Callers arriving during a fetch share its task. Check, submit and store happen under one lock,
// so two callers cannot both start one.
CatalogueRefresh::Task CatalogueRefresh::fetch() {
  std::lock_guard lock(_lock);
  if (_fetch_task && !_fetch_task->done()) {
    return *_fetch_task;
  }
  _hooks.refresh_address();
  Task task = _pool.submit([this] { return Json(run_fetch()); });
  _fetch_task = task;
  return task;
}

bool CatalogueRefresh::run_fetch() {
  if (wait_for_stop(_fetch_delay)) {
    return false;
  }
  Json manifest;
  try {
    // A manifest refused here is handled as a failed fetch: the catalogue held stays in use.
    manifest = _hooks.fetch_manifest(_hooks.address());
  } catch (const std::exception& e) {
    failed(describe_request_error(e));
    return false;
  }
  // Outside the `try`, so an error while the new catalogue is being published is not reported as
  // the server being offline.
  succeeded(manifest);
  return true;
}

void CatalogueRefresh::succeeded(const Json& manifest) {
  // Read before the state changes, so the online event goes out only on a change. The state starts
  // as online: a first success sends none, a first failure does.
  bool was_online = _online.load();
  {
    std::lock_guard lock(_lock);
    _last_checked = wall_clock_seconds();
    _last_check_error.reset();
  }
  _online.store(true);
  auto apps = std::make_shared<const AppMap>(app_map_from_json(manifest["apps"]));
  // Published before any event goes out, so a handler that calls `apps` already sees the new
  // catalogue.
  _apps.store(apps);
  _log.info("Server index fetched. Found " + std::to_string(apps->size()) + " apps.");
  check_launcher_record(manifest);
  Json apps_json = app_map_to_json(*apps);
  // No cache file is written during a relocation; the catalogue in memory and the events are not
  // affected.
  if (!_relocating.load()) {
    try {
      platform::atomic_write_json(_cache(), apps_json, 4);
    } catch (const std::exception&) {
      // The next successful fetch tries again; the catalogue in memory is what counts.
    }
  }
  emit(engine_events::AppListUpdated{apps_json});
  _hooks.catalogue_fetched();
  if (!was_online) {
    emit(engine_events::OnlineStatusChanged{true});
  }
}

void CatalogueRefresh::emit_app_list() const {
  if (_events.has_handlers(std::string(engine_events::AppListUpdated::NAME))) {
    emit(engine_events::AppListUpdated{app_map_to_json(*apps())});
  }
}

// The catalogue held is sent out again on every failure, but the offline event only on the first
// of a row.
void CatalogueRefresh::failed(const std::string& error) {
  bool was_online = _online.load();
  {
    std::lock_guard lock(_lock);
    _last_checked = wall_clock_seconds();
    _last_check_error = error;
  }
  _online.store(false);
  _log.warning("Failed to fetch server index (" + error + "). Entering offline mode.");
  emit_app_list();
  if (was_online) {
    emit(engine_events::OnlineStatusChanged{false});
  }
}

// Reports each launcher release once: after 2.1 was announced, later fetches with 2.1 stay silent
// until another newer version appears or `forget_launcher_notice` clears the memory. The lock is
// released before the event goes out, so handlers do not run under it.
void CatalogueRefresh::check_launcher_record(const Json& manifest) {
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

void CatalogueRefresh::set_check_interval(int seconds) {
  _check_interval.store(seconds);
  {
    std::lock_guard lock(_lock);
    // Set here as well, so readers see the new time before the loop has woken and worked out its
    // own.
    _next_check_at = wall_clock_seconds() + seconds;
  }
  {
    std::lock_guard flags(_flags_lock);
    _wake_flag = true;
  }
  _flags_changed.notify_all();
}

}  // namespace plivek
