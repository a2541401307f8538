// The OS's process table: one snapshot of every process with its parent and executable name.
// Implementations keep no state between calls, so any thread may take a snapshot at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plivek::platform {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  // Bare executable file name in the system's own spelling and letter case ("Tool.exe", "tool.sh").
  std::string exe;
  // The program's full path when the snapshot has it at no extra cost (Linux: the executable, or
  // the script an interpreter runs when its command line names it by a full path); else empty.
  std::string path = {};

  bool operator==(const ProcessEntry&) const = default;
};

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // Every process in the system's snapshot order, or nothing when no snapshot could be taken.
  // Needs no access rights on the processes: only what any user may read is consulted.
  virtual std::optional<std::vector<ProcessEntry>> snapshot() = 0;
  // The full path of a process's program, asked only for the few processes whose folder matters;
  // empty when it cannot be had (the process ended, or is not ours to query). The snapshot's own
  // path when it has one; Windows asks the process (a query any user may make of most processes).
  virtual std::string program_path(const ProcessEntry& process) { return process.path; }
  // False when `parent`, the process that now has the child's parent id, cannot be its parent
  // because it started later: Windows keeps the id of a parent that ended, and may give it to a new
  // process. True when that cannot be told (Linux gives orphans a new parent, so always true there).
  virtual bool may_be_parent(const ProcessEntry& parent, const ProcessEntry& child) {
    (void)parent;
    (void)child;
    return true;
  }
};

// Toolhelp on Windows, /proc on Linux.
std::unique_ptr<ProcessTable> make_process_table();

}  // namespace plivek::platform
