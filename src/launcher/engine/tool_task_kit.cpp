#include "launcher/engine/tool_task_kit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <system_error>

#include "base/bare_name.h"
#include "base/text.h"
#include "launcher/payload.h"
#include "platform/files.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Often enough for a rate shown to a person, rarely enough that a fast loopback download does not
// turn every 16 KB chunk into an event.
constexpr auto BYTE_EVENT_PERIOD = std::chrono::milliseconds(100);

}  // namespace

bool library_item_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(platform::long_path(path), ec).type() != fs::file_type::not_found && !ec;
}

fs::path ToolTaskKit::tool_dir(const std::string& name) const { return install_path() / utf8_path(name); }

fs::path ToolTaskKit::side_dir(const std::string& name, const std::string& kind) const {
  return install_path() / utf8_path("." + name + "." + kind);
}

fs::path ToolTaskKit::payload_file(const std::string& name, const std::string& version, const std::string& file) const {
  return downloads_dir() / utf8_path(name) / utf8_path(version) / utf8_path(file);
}

ToolTaskKit::ToolLockSlot ToolTaskKit::try_tool_lock(const std::string& name) const {
  auto slot = std::make_shared<std::optional<platform::FileLock>>();
  try {
    BareName::require("tool name", name);
    *slot = try_lock_tool(install_path(), name);
  } catch (const std::exception&) {
    // The task meets the same failure when it takes the lock itself, and reports it.
  }
  return slot;
}

bool ToolTaskKit::join_other_process(const std::string& name, const std::string& version, const ToolLockSlot& slot,
                                     const ProgressReport& report) const {
  if (*slot) {
    return false;
  }
  _log.info(name + " is being changed by another launcher process; waiting for it to finish");
  report(0, "Waiting for another launcher");
  *slot = wait_for_tool_lock(install_path(), name, _stopping);
  // That task has ended: what it did is in the index file now.
  {
    auto library = hold_library();
    _index.load();
  }
  auto local = _index.apps();
  auto it = local->find(name);
  if (it == local->end() || LocalIndex::installed_version(*local, name) != version ||
      (!payload::is_installer(it->second) && !library_item_exists(tool_dir(name)))) {
    return false;  // it failed or installed something else: this task does its own work
  }
  forget_update(name);
  _log.info(name + " v" + version + " was installed by another launcher process");
  report(100, "Done");
  emit(engine_events::DownloadFinished{name});
  return true;
}

void ToolTaskKit::remove_from_index(const std::string& name) const {
  _index.update([&](AppMap& index) {
    index.erase(name);
    forget_update(name);
  });
}

ProgressReport ToolTaskKit::progress_reporter(const std::string& name) const {
  struct State {
    std::mutex lock;
    std::optional<int> last;
  };
  auto state = std::make_shared<State>();
  return [this, name, state](double percent, const std::string& stage) {
    if (std::isnan(percent)) {
      return;
    }
    int whole = static_cast<int>(std::clamp(std::trunc(percent), 0.0, 100.0));
    {
      std::lock_guard guard(state->lock);
      if (state->last == whole) {
        return;  // a new stage text alone waits for the next change of percent
      }
      state->last = whole;
    }
    emit(engine_events::DownloadProgress{name, whole, stage});
  };
}

ByteProgress ToolTaskKit::with_byte_events(const std::string& name, ByteProgress inner) const {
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
