// What a tool's install or uninstall task needs whichever kind the tool is: its places in the
// library, its task lock and the wait for another process's task, the progress and byte events, and
// the index edit that ends an uninstall. Portable and installer tools both use it and neither
// knows the other; which of them runs a task is the facade's choice.
//
// Threads: the engine's pool (the tasks) and callers' threads (taking a tool lock as a request is
// checked). The index edit holds the library lock and then the engine lock, as LocalIndex does.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "launcher/engine/engine_events.h"
#include "launcher/engine/event_registry.h"
#include "launcher/engine/local_index.h"
#include "launcher/library_lock.h"
#include "launcher/logger.h"
#include "launcher/task_progress.h"
#include "platform/file_lock.h"

namespace plivek {

// Whether anything, even a dangling link, stands at the path; a long one included.
bool library_item_exists(const std::filesystem::path& path);

class ToolTaskKit {
 public:
  // The tool's task lock for a task of this process: taken when the request is checked if free,
  // else by the task itself, which then waits for the other process's task (join_other_process).
  using ToolLockSlot = std::shared_ptr<std::optional<platform::FileLock>>;
  struct Hooks {
    std::function<std::filesystem::path()> install_path;
    std::function<std::filesystem::path()> downloads_dir;
    std::function<std::string()> address;  // the current server
    // The tool's version in force is the one installed now: no update notification is due for it.
    std::function<void(const std::string& name)> forget_update;
  };

  ToolTaskKit(Hooks hooks, LocalIndex& index, LibraryLock& library, EventRegistry& events, Log& log,
              const std::atomic<bool>& stopping)
      : _hooks(std::move(hooks)), _index(index), _library(library), _events(events), _log(log), _stopping(stopping) {}

  std::filesystem::path install_path() const { return _hooks.install_path(); }
  std::filesystem::path downloads_dir() const { return _hooks.downloads_dir(); }
  std::string address() const { return _hooks.address(); }
  // <install folder>/<name>, and the side folders beside it: ".<name>.<kind>".
  std::filesystem::path tool_dir(const std::string& name) const;
  std::filesystem::path side_dir(const std::string& name, const std::string& kind) const;
  // Where a tool's payload of one version is downloaded: its own folder, so that tools (or
  // versions) that declare the same file name never share a download.
  std::filesystem::path payload_file(const std::string& name, const std::string& version,
                                     const std::string& file) const;

  LocalIndex& index() const { return _index; }
  LibraryLock::Hold hold_library() const { return _library.hold(); }
  void forget_update(const std::string& name) const { _hooks.forget_update(name); }

  // The tool's lock, held from now on when it is free; empty when another process holds it.
  ToolLockSlot try_tool_lock(const std::string& name) const;
  // Waits for a task of the tool in another process to end and takes its lock. True when that task
  // already installed the wanted version, which then counts as this task's success.
  bool join_other_process(const std::string& name, const std::string& version, const ToolLockSlot& slot,
                          const ProgressReport& report) const;
  // Takes the uninstalled tool out of the library.
  void remove_from_index(const std::string& name) const;

  // One per task: emits `download_progress` (name, whole percent within 0..100, stage) when the
  // whole percent changes.
  ProgressReport progress_reporter(const std::string& name) const;
  // Wraps a task's byte callback so that `download_bytes` (name, bytes done, bytes total or 0 when
  // the answer gave no length) goes out as well: at most every 0.1 s, and always for the last chunk.
  ByteProgress with_byte_events(const std::string& name, ByteProgress inner) const;

  template <class Event>
  void emit(const Event& event) const {
    _events.emit(std::string(Event::NAME), event.to_args());
  }
  void emit_error(const std::string& message) const { emit(engine_events::ErrorOccurred{message}); }

 private:
  Hooks _hooks;
  LocalIndex& _index;
  LibraryLock& _library;
  EventRegistry& _events;
  Log& _log;
  const std::atomic<bool>& _stopping;
};

}  // namespace plivek
