#include "platform/zip_extract.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/parallel.h"
#include "base/text.h"
#include "base/zip/zip_names.h"
#include "base/zip/zip_reader.h"
#include "platform/files.h"
#include "platform/unix_mode.h"

namespace plivek::platform {

namespace {

constexpr std::uint32_t UNIX_TYPE_MASK = 0170000;
constexpr std::uint32_t UNIX_REGULAR = 0100000;
constexpr std::uint32_t PERMISSION_BITS = 0777;
// Below this much data, or this many files, a second thread costs more than it saves.
constexpr std::uint64_t BYTES_PER_THREAD = std::uint64_t{2} << 20;
constexpr std::size_t FILES_PER_THREAD = 32;

// The key under which two paths name one file on any of our file systems (case folded, and each
// part without the trailing dots and blanks that Windows drops), or nothing when that cannot be told
// by ASCII alone (letters beyond ASCII, whose case a file system may fold).
std::optional<std::string> clash_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return std::nullopt;
    }
    if (c == '/') {
      while (!key.empty() && (key.back() == '.' || key.back() == ' ')) {
        key.pop_back();
      }
    }
    key.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  while (!key.empty() && (key.back() == '.' || key.back() == ' ')) {
    key.pop_back();
  }
  return key;
}

// True when no two entries land on one file and no file lands where a folder is wanted: then the
// files can be written in any order, and on several threads, with the result of the archive order.
bool entries_independent(const std::vector<ZipEntry>& entries, const std::vector<std::string>& paths) {
  std::unordered_set<std::string> files;
  std::unordered_set<std::string> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (paths[i].empty()) {
      continue;
    }
    std::optional<std::string> key = clash_key(paths[i]);
    if (!key) {
      return false;
    }
    if (entries[i].is_dir) {
      folders.insert(*key);
    } else if (!files.insert(*key).second) {
      return false;
    }
    for (std::size_t slash = key->rfind('/'); slash != std::string::npos && slash > 0;
         slash = key->rfind('/', slash - 1)) {
      if (!folders.insert(key->substr(0, slash)).second) {
        break;  // its parents are in already
      }
    }
  }
  return std::none_of(files.begin(), files.end(), [&](const std::string& file) { return folders.contains(file); });
}

void make_folder(const std::filesystem::path& archive, const ZipEntry& entry, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw ZipError(archive, entry.name, "cannot create the folder \"" + path_utf8(folder) + "\": " + error.message());
  }
}

void write_file(ZipReader& reader, const ZipEntry& entry, const std::filesystem::path& target,
                const ZipReader::Sink& observer) {
  reader.extract_entry(entry, target, ZipReader::DEFAULT_CHUNK, observer);
  // Only regular files: a symbolic link entry is written as a plain file holding its target, and
  // the link's 0777 must not make that file writable by everyone.
  std::uint32_t type = entry.unix_mode ? (*entry.unix_mode & UNIX_TYPE_MASK) : 0;
  if (entry.unix_mode && (type == 0 || type == UNIX_REGULAR) && (*entry.unix_mode & PERMISSION_BITS) != 0) {
    set_unix_mode(target, *entry.unix_mode & PERMISSION_BITS);
  }
}

}  // namespace

void extract_zip(const std::filesystem::path& archive, const std::filesystem::path& destination,
                 const ZipExtractOptions& options) {
  // A zip can hold paths of any depth: the files are written through the long form.
  const std::filesystem::path folder = long_path(destination);
  // The long form takes names literally: "/" is no separator there.
  auto inside = [&folder](const std::string& relative) { return (folder / utf8_path(relative)).make_preferred(); };
  ZipReader reader(archive);
  const auto& entries = reader.entries();

  // Every name is checked before the first file is written, so a refused archive leaves nothing.
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const auto& entry : entries) {
    if (options.unsafe_names == ZipExtractOptions::UnsafeNames::drop) {
      paths.push_back(sanitized_entry_path(entry.name));
      continue;
    }
    std::optional<std::string> path = safe_entry_path(entry.name);
    if (!path) {
      throw ZipError(archive, entry.name, "its name would place it outside the destination folder");
    }
    paths.push_back(std::move(*path));
  }

  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw ZipError(archive, "", "cannot create the folder \"" + path_utf8(folder) + "\": " + error.message());
  }

  std::mutex progress_lock;
  std::size_t done = 0;
  auto entry_done = [&] {
    if (options.on_entry) {
      std::lock_guard guard(progress_lock);
      options.on_entry(++done, entries.size());
    }
  };
  // Folders first, each made once: the folder entries and the folders that files go into.
  std::unordered_set<std::string> made;
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].is_dir) {
      files.push_back(i);
      continue;
    }
    if (!paths[i].empty() && made.insert(paths[i]).second) {
      make_folder(archive, entries[i], inside(paths[i]));
    }
    entry_done();
  }

  std::uint64_t bytes = 0;
  for (std::size_t i : files) {
    bytes += entries[i].size;
  }
  std::size_t work = std::max(files.size() / FILES_PER_THREAD, static_cast<std::size_t>(bytes / BYTES_PER_THREAD));
  std::size_t threads = std::min(parts_for(work, 1, std::max<std::size_t>(1, options.threads)), files.size());
  if (threads > 1 && !entries_independent(entries, paths)) {
    threads = 1;
  }
  if (threads > 1) {
    // The largest first, so that no thread is left with a big file at the end.
    std::stable_sort(files.begin(), files.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a].size > entries[b].size; });
  }

  auto make_parent = [&](std::size_t i) {
    std::size_t slash = paths[i].rfind('/');
    if (slash != std::string::npos && slash > 0 && made.insert(paths[i].substr(0, slash)).second) {
      make_folder(archive, entries[i], inside(paths[i].substr(0, slash)));
    }
  };
  auto extract_one = [&](ZipReader& from, std::size_t i) {
    const ZipEntry& entry = entries[i];
    ZipReader::Sink observer = options.on_file ? options.on_file(i, entry) : ZipReader::Sink();
    if (paths[i].empty()) {
      if (observer) {
        from.read_entry(entry, observer);
      }
    } else {
      if (threads == 1) {
        make_parent(i);
      }
      write_file(from, entry, inside(paths[i]), observer);
    }
    entry_done();
  };

  if (threads == 1) {
    for (std::size_t i : files) {
      extract_one(reader, i);
    }
    return;
  }

  // Several threads, each with its own reader, take the files in turn. A failure stops the taking;
  // the one reported is the first failure in the order the files were taken, so the same archive
  // fails the same way whatever the timing.
  for (std::size_t i : files) {
    make_parent(i);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::vector<std::exception_ptr> failures(files.size());
  run_in_parts(threads, [&](std::size_t part) {
    std::unique_ptr<ZipReader> own;
    for (std::size_t taken = next++; taken < files.size() && !failed; taken = next++) {
      try {
        if (part != 0 && !own) {
          own = reader.reopen();
        }
        extract_one(part == 0 ? reader : *own, files[taken]);
      } catch (...) {
        failures[taken] = std::current_exception();
        failed = true;
      }
    }
  });
  for (const auto& failure : failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
}

}  // namespace plivek::platform
