// The catalogue refresh: the cached catalogue, the online state, the last check's outcome, and the
// schedule loop that scans the running tools and fetches at the check interval. What a fetch needs
// from the rest of the engine (the address, the checked manifest, the follow-up work on a new
// catalogue) comes through `Hooks`.
//
// Threads: the schedule thread "update-scheduler", the engine's pool (the fetch itself) and callers
// reading the state. The engine lock, given at construction, guards the last check's outcome, the
// launcher release already reported and the fetch under way; the catalogue is immutable once
// published and swapped whole, so readers take no lock. `_flags_lock` guards the loop's flags.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/json.h"
#include "base/pending.h"
#include "base/thread_pool.h"
#include "launcher/engine/app_map.h"
#include "launcher/engine/event_registry.h"
#include "launcher/logger.h"

namespace plivek {

// The only check intervals the pages may choose, in seconds.
inline constexpr int CHECK_INTERVALS[] = {60, 300, 900, 1800, 3600};

class CatalogueRefresh {
 public:
  using Task = Pending<Json>;
  struct Hooks {
    // One scan of the running tools; its failure is logged by the loop.
    std::function<void()> scan_running;
    // Called under the engine lock as a fetch starts: the settings' address may have changed.
    std::function<void()> refresh_address;
    std::function<std::string()> address;
    // The manifest of `address`, fetched and its signature checked; throws on any failure.
    std::function<Json(const std::string& address)> fetch_manifest;
    // After a new catalogue went out: the updates, the external probe and the assets.
    std::function<void()> catalogue_fetched;
  };
  struct Options {
    std::chrono::duration<double> fetch_delay;
    std::chrono::duration<double> scan_interval;
    int check_interval;                            // as the settings hold it
    std::function<std::filesystem::path()> cache;  // the catalogue's cache file
  };

  CatalogueRefresh(Hooks hooks, Options options, const std::string& app_version, const std::atomic<bool>& relocating,
                   EventRegistry& events, Log& log, std::recursive_mutex& lock, ThreadPool& pool);
  ~CatalogueRefresh();
  CatalogueRefresh(const CatalogueRefresh&) = delete;
  CatalogueRefresh& operator=(const CatalogueRefresh&) = delete;

  AppMapPtr apps() const { return _apps.load(); }
  // Reads the cache file; no usable cache leaves the catalogue as it is.
  void load_cache();
  bool online() const { return _online.load(); }
  int check_interval() const { return _check_interval.load(); }
  std::optional<double> last_checked() const;
  std::optional<std::string> last_check_error() const;
  std::optional<double> next_check_at() const;
  // A new address: its launcher release is reported again.
  void forget_launcher_notice();

  // Starts a fetch unless one is in flight and gives its result. Never blocks.
  Task fetch();
  // Applies a new interval at once and wakes the loop.
  void set_check_interval(int seconds);
  // `app_list_updated` with the whole catalogue, built only when something listens.
  void emit_app_list() const;

  void start();
  bool running() const { return _alive.load(); }
  // Ends the loop and a fetch's wait; `join` waits for the loop.
  void stop();
  void join();

 private:
  static int usable_interval(int seconds);
  void loop();
  bool wait_for_stop(std::chrono::duration<double> delay);
  bool run_fetch();
  void succeeded(const Json& manifest);
  void failed(const std::string& error);
  void check_launcher_record(const Json& manifest);
  template <class Event>
  void emit(const Event& event) const {
    _events.emit(std::string(Event::NAME), event.to_args());
  }

  Hooks _hooks;
  std::chrono::duration<double> _fetch_delay;
  std::chrono::duration<double> _scan_interval;
  std::function<std::filesystem::path()> _cache;
  const std::string& _app_version;
  const std::atomic<bool>& _relocating;
  EventRegistry& _events;
  Log& _log;
  std::recursive_mutex& _lock;
  ThreadPool& _pool;

  std::atomic<AppMapPtr> _apps;
  std::atomic<int> _check_interval;
  std::atomic<bool> _online{true};
  std::optional<double> _last_checked;
  std::optional<std::string> _last_check_error;
  std::optional<double> _next_check_at;
  std::optional<std::string> _notified_launcher_version;
  std::optional<Task> _fetch_task;

  mutable std::mutex _flags_lock;
  std::condition_variable _flags_changed;
  bool _stop_flag = false;
  bool _wake_flag = false;
  std::mutex _thread_lock;  // start against itself
  std::thread _thread;
  std::atomic<bool> _alive{false};
};

}  // namespace plivek
