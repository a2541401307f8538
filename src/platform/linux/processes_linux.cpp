#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/parallel.h"
#include "platform/linux/posix.h"
#include "platform/processes.h"

namespace plivek::platform {

namespace {

// Reads at most `capacity` bytes of a /proc file below `proc`; -1 when it cannot be read
// (the process ended, or the file is not ours to read). A scan reads a few files of every process,
// so `one_read` saves the read that would only see the end for files the kernel produces whole in
// one read (such as stat).
ssize_t read_proc_file(int proc, const char* path, char* buffer, size_t capacity, bool one_read = false) {
  posix::UniqueFd fd(::openat(proc, path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return -1;
  }
  size_t total = 0;
  while (total < capacity) {
    ssize_t got = ::read(fd.get(), buffer + total, capacity - total);
    if (got < 0) {
      return total > 0 ? static_cast<ssize_t>(total) : -1;
    }
    if (got == 0) {
      break;
    }
    total += static_cast<size_t>(got);
    if (one_read) {
      break;
    }
  }
  return static_cast<ssize_t>(total);
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A kernel thread runs no program: it has neither exe nor command line, only its name.
constexpr unsigned long PF_KTHREAD = 0x00200000;

struct StatFields {
  std::string_view comm;
  char state = 0;
  std::uint32_t parent = 0;
  unsigned long flags = 0;
};

// `stat` is "pid (comm) state ppid pgrp session tty_nr tpgid flags ..."; comm may itself hold
// blanks and parentheses, so the fields are counted from its closing parenthesis.
bool parse_stat(std::string_view stat, StatFields& out) {
  auto open = stat.find('(');
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 4 >= stat.size()) {
    return false;
  }
  out.comm = stat.substr(open + 1, close - open - 1);
  out.state = stat[close + 2];
  size_t at = close + 4;
  std::uint32_t value = 0;
  bool any = false;
  while (at < stat.size() && stat[at] >= '0' && stat[at] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(stat[at] - '0');
    ++at;
    any = true;
  }
  out.parent = value;
  // flags is the fifth field after ppid. A line cut short leaves it at 0, which only costs the
  // lookup of a program that is not there.
  out.flags = 0;
  for (int field = 0; field < 5; ++field) {
    at = stat.find(' ', at);
    if (at == std::string_view::npos) {
      return any;
    }
    ++at;
  }
  for (; at < stat.size() && stat[at] >= '0' && stat[at] <= '9'; ++at) {
    out.flags = out.flags * 10 + static_cast<unsigned long>(stat[at] - '0');
  }
  return any;
}

// The kernel keeps only the first 15 bytes of the program's name in comm. When comm begins the
// executable's file name, that is the program. Otherwise the process runs a script (exe is the
// interpreter, comm the script's name) or renamed itself; a script's path is one of the first two
// command-line words. Only what any user may read is used when exe is not ours to resolve.
struct Program {
  std::string name;
  std::string path;  // empty when not known
};

Program executable_name(int proc, const std::string& pid, std::string_view comm) {
  char link[4096];
  ssize_t length = ::readlinkat(proc, (pid + "/exe").c_str(), link, sizeof link);
  if (length > 0 && static_cast<size_t>(length) < sizeof link) {
    std::string_view target(link, static_cast<size_t>(length));
    constexpr std::string_view deleted = " (deleted)";
    if (target.ends_with(deleted)) {
      target.remove_suffix(deleted.size());
    }
    auto name = file_name(target);
    if (name.starts_with(comm)) {
      return {std::string(name), std::string(target)};
    }
  }
  char cmdline[8192];
  ssize_t size = read_proc_file(proc, (pid + "/cmdline").c_str(), cmdline, sizeof cmdline);
  if (size > 0) {
    std::string_view rest(cmdline, static_cast<size_t>(size));
    for (int word = 0; word < 2 && !rest.empty(); ++word) {
      auto end = rest.find('\0');
      auto text = rest.substr(0, end);
      auto name = file_name(text);
      if (!name.empty() && name.starts_with(comm)) {
        return {std::string(name), text.starts_with('/') ? std::string(text) : std::string()};
      }
      if (end == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(end + 1);
    }
  }
  return {std::string(comm), {}};
}

bool is_pid_name(const char* name) {
  if (*name == '\0') {
    return false;
  }
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') {
      return false;
    }
  }
  return true;
}

// Fewer processes than this per thread are not worth a thread's start.
constexpr std::size_t PROCESSES_PER_THREAD = 150;
constexpr std::size_t BATCH = 16;

struct ReadProcess {
  ProcessEntry entry;
  bool kernel_thread = false;
};

// What the scan keeps of one process; nothing for one that has ended (or is ending) since the
// folder was listed.
std::optional<ReadProcess> read_process(int proc, const std::string& pid) {
  char stat_text[512];
  std::string path = pid + "/stat";
  ssize_t size = read_proc_file(proc, path.c_str(), stat_text, sizeof stat_text, true);
  StatFields stat;
  if (size <= 0 || !parse_stat(std::string_view(stat_text, static_cast<size_t>(size)), stat)) {
    return std::nullopt;
  }
  // A process that has ended but was not yet reaped by its parent no longer runs its program.
  if (stat.state == 'Z' || stat.state == 'X') {
    return std::nullopt;
  }
  ReadProcess read;
  ProcessEntry& process = read.entry;
  process.pid = static_cast<std::uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
  process.parent_pid = stat.parent;
  if ((stat.flags & PF_KTHREAD) != 0) {
    process.exe = std::string(stat.comm);
    read.kernel_thread = true;
  } else {
    Program program = executable_name(proc, pid, stat.comm);
    process.exe = std::move(program.name);
    process.path = std::move(program.path);
  }
  return read;
}

class ProcProcessTable final : public ProcessTable {
 public:
  std::optional<std::vector<ProcessEntry>> snapshot() override {
    posix::UniqueDir dir(::opendir("/proc"));
    if (dir.get() == nullptr) {
      return std::nullopt;
    }
    int proc = ::dirfd(dir.get());
    struct Listed {
      std::string pid;
      ino_t inode;
    };
    std::vector<Listed> listed;
    listed.reserve(512);
    while (const dirent* entry = ::readdir(dir.get())) {
      if (is_pid_name(entry->d_name)) {
        listed.push_back({entry->d_name, entry->d_ino});
      }
    }
    std::vector<std::optional<ReadProcess>> found(listed.size());
    std::vector<std::size_t> unread;
    unread.reserve(listed.size());
    {
      std::lock_guard guard(_known_lock);
      for (std::size_t i = 0; i < listed.size(); ++i) {
        auto known = _kernel_threads.find(listed[i].pid);
        if (known != _kernel_threads.end() && known->second.inode == listed[i].inode) {
          found[i] = ReadProcess{known->second.entry, true};
        } else {
          unread.push_back(i);
        }
      }
    }
    // Each process costs a few system calls, which are slow on some virtual machines: a table of
    // a thousand processes is read in a few stretches at once, kept in the folder's order.
    std::size_t parts = parts_for(unread.size(), PROCESSES_PER_THREAD, 8);
    // Taken in small batches rather than fixed stretches: the threads that start first take more.
    std::atomic<std::size_t> next{0};
    run_in_parts(parts, [&](std::size_t) {
      for (std::size_t begin = next.fetch_add(BATCH); begin < unread.size(); begin = next.fetch_add(BATCH)) {
        for (std::size_t j = begin; j < std::min(begin + BATCH, unread.size()); ++j) {
          std::size_t i = unread[j];
          found[i] = read_process(proc, listed[i].pid);
        }
      }
    });
    std::unordered_map<std::string, KnownKernelThread> kernel_threads;
    std::vector<ProcessEntry> out;
    out.reserve(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      if (!found[i]) {
        continue;
      }
      // An inode number of 0 or 1 is what a /proc entry the kernel could not set up shows: no
      // identity to keep.
      if (found[i]->kernel_thread && listed[i].inode > 1) {
        kernel_threads.emplace(listed[i].pid, KnownKernelThread{listed[i].inode, found[i]->entry});
      }
      out.push_back(std::move(found[i]->entry));
    }
    std::lock_guard guard(_known_lock);
    _kernel_threads = std::move(kernel_threads);
    return out;
  }

 private:
  // Most of a machine's processes are kernel threads, and a kernel thread stays one until it ends:
  // a process that later takes its number has a /proc entry of its own, with another inode number.
  // So a kernel thread is read once and then known by number and inode. It keeps the name it had
  // then (a worker thread's shown task may change since), which no program can have.
  struct KnownKernelThread {
    ino_t inode;
    ProcessEntry entry;
  };
  std::mutex _known_lock;
  std::unordered_map<std::string, KnownKernelThread> _kernel_threads;
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table() { return std::make_unique<ProcProcessTable>(); }

}  // namespace plivek::platform
