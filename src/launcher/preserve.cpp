#include "launcher/preserve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/parallel.h"
#include "base/text.h"
#include "base/zip/zip_reader.h"
#include "platform/atomic_write.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace plivek::preserve {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, const std::error_code& error) {
  throw std::runtime_error(what + " " + path_utf8(path) + ": " + platform::error_message(error));
}

[[noreturn]] void fail(const std::string& what, const fs::path& from, const fs::path& to,
                       const std::error_code& error) {
  throw std::runtime_error(what + " " + path_utf8(from) + " to " + path_utf8(to) + ": " +
                           platform::error_message(error));
}

struct FileState {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const FileState&) const = default;
};

struct FoundFile {
  std::string relative;  // "/" separators
  fs::path path;
  FileState state;  // as the walk found it
};

// Every file below the folder except the shipped-file records, in sorted order of the relative path.
std::vector<FoundFile> files_below(const fs::path& folder) {
  std::vector<FoundFile> files;
  // Walked in the long form, so that no depth a zip gives a tool is out of reach. Relative paths
  // are built on the way down (path arithmetic does not hold in that form), and messages name the
  // folder in its usual form.
  struct Pending {
    fs::path path;
    std::string relative;  // "" or ending in "/"
  };
  auto shown = [&](const std::string& relative) { return (folder / utf8_path(relative)).lexically_normal(); };
  std::vector<Pending> pending = {{platform::long_path(folder), ""}};
  while (!pending.empty()) {
    Pending listing = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    std::vector<platform::FolderEntry> entries = platform::list_folder(listing.path, error);
    if (error) {
      fail("Cannot list", shown(listing.relative), error);
    }
    for (const auto& entry : entries) {
      std::string relative = listing.relative + path_utf8(entry.path.filename());
      // Folders are walked into; a link to a folder is not, as a link is kept only as the file it
      // shows.
      if (entry.type == fs::file_type::directory) {
        pending.push_back({entry.path, relative + "/"});
        continue;
      }
      // One look gives the type, and the size and time that later tell whether the file changed.
      platform::FileInfo info = platform::file_info(entry.path, error);
      // A link to nothing, or a file removed while the folder is walked, has no content to keep.
      if (error && info.type != fs::file_type::not_found) {
        fail("Cannot read", shown(relative), error);
      }
      if (info.type != fs::file_type::regular || entry.path.filename() == utf8_path(MANIFEST_NAME)) {
        continue;
      }
      files.push_back({relative, entry.path, FileState{info.size, info.modified}});
    }
  }
  // Byte order of UTF-8 is code point order, so the walk is the same on every OS and file system.
  std::sort(files.begin(), files.end(), [](const FoundFile& a, const FoundFile& b) { return a.relative < b.relative; });
  return files;
}

// The suffix of the last path part as the CONFIG_LIKE list spells it: a leading dot alone (".ini" as a
// whole name) or a trailing one make no suffix.
std::string suffix_of(std::string_view key) {
  std::string_view name = key.substr(key.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return {};
  }
  return std::string(name.substr(dot));
}

bool is_config_like(std::string_view key) {
  std::string suffix = suffix_of(key);
  return std::find(CONFIG_LIKE.begin(), CONFIG_LIKE.end(), suffix) != CONFIG_LIKE.end();
}

struct Hashed {
  std::vector<std::string> hashes;
  std::vector<std::exception_ptr> failures;
};

// The SHA-256 of each file, on a few threads: an update hashes every file of the installed tool,
// and one core hashes far slower than the disk or the page cache delivers. Each file has its hash
// or its failure; after a stop request the files not yet started have neither.
Hashed hash_each(const std::vector<const FoundFile*>& files, std::stop_token stop = {}) {
  Hashed out{std::vector<std::string>(files.size()), std::vector<std::exception_ptr>(files.size())};
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < files.size() && !stop.stop_requested(); i = next++) {
      try {
        out.hashes[i] = sha256_file(files[i]->path);
      } catch (...) {
        out.failures[i] = std::current_exception();
      }
    }
  };
  run_in_parts(parts_for(files.size(), 2, 4), [&](std::size_t) { work(); });
  return out;
}

// hash_each, failing with the failure of the first file in list order that failed, as a walk in
// order would report it.
std::vector<std::string> hash_files(const std::vector<const FoundFile*>& files) {
  Hashed hashed = hash_each(files);
  for (const auto& failure : hashed.failures) {
    if (failure) {
      std::rethrow_exception(failure);
    }
  }
  return std::move(hashed.hashes);
}

std::optional<FileState> state_of(const fs::path& path) {
  std::error_code error;
  platform::FileInfo info = platform::file_info(path, error);
  if (error || info.type != fs::file_type::regular) {
    return std::nullopt;
  }
  FileState state{info.size, info.modified};
  return state;
}

// A file modified this shortly before it was first looked at could be edited again within the same
// tick of its file system's clock (two seconds on FAT), keeping size and time: its hash is not kept.
constexpr auto RECENT = std::chrono::seconds(3);

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

void copy_with_times(const fs::path& from, const fs::path& to) {
  // The user's file keeps its own modification time: tools and people judge "my last edit" by it.
  if (std::error_code error = platform::copy_file_with_time(from, to)) {
    fail("Cannot copy", from, to, error);
  }
}

}  // namespace

Json PreservationResult::to_json() const {
  Json result = Json::object();
  result["kept"] = kept;
  result["carried"] = carried;
  result["dropped"] = dropped;
  return result;
}

std::string comparison_key(std::string_view path) {
  std::string key = to_lower(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::string sha256_file(const fs::path& path) { return platform::sha256_file_hex(path); }

FileRecord tree_manifest(const fs::path& folder) {
  const std::vector<FoundFile> files = files_below(folder);
  std::vector<const FoundFile*> all;
  all.reserve(files.size());
  for (const FoundFile& file : files) {
    all.push_back(&file);
  }
  const std::vector<std::string> hashes = hash_files(all);
  FileRecord record;
  for (std::size_t i = 0; i < files.size(); ++i) {
    record.emplace(files[i].relative, hashes[i]);
  }
  return record;
}

TreeHashes hash_tree(const fs::path& folder, std::stop_token stop) {
  const fs::file_time_type started = fs::file_time_type::clock::now();
  const std::vector<FoundFile> files = files_below(folder);
  // Size and time first, then the content, then size and time again: a file edited after the first
  // look has a new time by the end of the read, or by the merge, which compares them again.
  std::vector<const FoundFile*> steady;
  std::vector<FileState> before;
  for (const FoundFile& file : files) {
    if (file.state.modified + RECENT < started) {
      steady.push_back(&file);
      before.push_back(file.state);
    }
  }
  const Hashed hashed = hash_each(steady, stop);
  TreeHashes result;
  for (std::size_t i = 0; i < steady.size(); ++i) {
    if (hashed.failures[i] || hashed.hashes[i].empty() || state_of(steady[i]->path) != before[i]) {
      continue;  // the merge reads it again, and reports what fails
    }
    result.emplace(steady[i]->relative, HashedFile{hashed.hashes[i], before[i].size, before[i].modified});
  }
  return result;
}

FileRecord zip_manifest(const fs::path& zip_path) {
  ZipReader reader(zip_path);
  FileRecord record;
  for (const ZipEntry& entry : reader.entries()) {
    if (entry.is_dir) {
      continue;
    }
    platform::Sha256 hash;
    reader.read_entry(entry, [&hash](std::string_view chunk) { hash.update(chunk); });
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    record[name] = hash.hex_digest();
  }
  return record;
}

FileRecord extract_zip_with_manifest(const fs::path& zip_path, const fs::path& folder,
                                     platform::ZipExtractOptions options) {
  // Each entry is hashed as it is inflated, by the thread that writes it: the record is the entries'
  // bytes even where names were cut or clash.
  struct Hashing {
    std::string name;
    platform::Sha256 hash;
  };
  std::mutex lock;
  std::map<std::size_t, Hashing> hashing;  // by archive index: a later entry of one name wins
  options.on_file = [&](std::size_t index, const ZipEntry& entry) -> ZipReader::Sink {
    std::string name = entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    platform::Sha256* hash = nullptr;
    {
      std::lock_guard guard(lock);
      hash = &hashing.try_emplace(index, Hashing{std::move(name), platform::Sha256()}).first->second.hash;
    }
    return [hash](std::string_view chunk) { hash->update(chunk); };
  };
  platform::extract_zip(zip_path, folder, options);
  FileRecord record;
  for (auto& [index, file] : hashing) {
    record[std::move(file.name)] = file.hash.hex_digest();
  }
  return record;
}

std::optional<FileRecord> read_manifest(const fs::path& tool_folder) {
  Json manifest;
  try {
    manifest = read_json_file(tool_folder / utf8_path(MANIFEST_NAME));
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable counts as no record; the caller then rebuilds or guards config files
  }
  if (!manifest.is_object()) {
    return std::nullopt;
  }
  auto files = manifest.find("files");
  if (files == manifest.end() || !files->is_object()) {
    return std::nullopt;
  }
  FileRecord record;
  for (const auto& [path, hash] : files->items()) {
    // A hash that is not text can match no file: leaving it out has the same effect.
    if (hash.is_string()) {
      record.emplace(path, hash.get<std::string>());
    }
  }
  if (record.empty()) {
    return std::nullopt;
  }
  return record;
}

void write_manifest(const fs::path& tool_folder, const FileRecord& files, std::string_view version) {
  Json manifest = Json::object();
  manifest["version"] = std::string(version);
  Json& record = manifest["files"] = Json::object();
  for (const auto& [path, hash] : files) {
    record[path] = hash;
  }
  platform::atomic_write_json(tool_folder / utf8_path(MANIFEST_NAME), manifest, 1);
}

PreservationResult merge_user_files(const fs::path& installed, const fs::path& staging, const FileRecord& new_package,
                                    const std::optional<FileRecord>& baseline,
                                    const std::vector<std::string>& managed_names, const TreeHashes* hashed) {
  // Key -> (the path as the package writes it, its hash). With two paths of one key, the first in
  // record order stands for both.
  std::unordered_map<std::string, std::pair<std::string, std::string>> package;
  for (const auto& [path, hash] : new_package) {
    package.emplace(comparison_key(path), std::make_pair(path, hash));
  }
  std::unordered_map<std::string, std::string> shipped;
  if (baseline) {
    for (const auto& [path, hash] : *baseline) {
      shipped.emplace(comparison_key(path), hash);
    }
  }
  std::unordered_set<std::string> managed;
  for (const std::string& name : managed_names) {
    if (!name.empty()) {
      managed.insert(comparison_key(name));
    }
  }

  PreservationResult result;
  // Which files are compared by content; all of them are hashed first, together.
  const std::vector<FoundFile> files = files_below(installed);
  std::vector<const FoundFile*> compared;
  std::vector<std::string> keys;
  for (const FoundFile& file : files) {
    std::string key = comparison_key(file.relative);
    if (managed.count(key) != 0) {
      continue;  // the staging folder already has the launcher's fresh copy
    }
    if (ends_with(key, NEW_SUFFIX) && package.count(key.substr(0, key.size() - NEW_SUFFIX.size())) != 0 &&
        package.count(key) == 0) {
      // A default saved beside the user's copy by an earlier update; this update saves its own.
      result.dropped.push_back(file.relative);
      continue;
    }
    compared.push_back(&file);
    keys.push_back(std::move(key));
  }
  // A hash made ahead holds while the file keeps the size and time it had then; the rest are hashed now.
  std::vector<std::string> hashes(compared.size());
  std::vector<const FoundFile*> unknown;
  std::vector<std::size_t> unknown_at;
  for (std::size_t index = 0; index < compared.size(); ++index) {
    if (hashed != nullptr) {
      auto ahead = hashed->find(compared[index]->relative);
      // The walk of this merge looked at the file just now.
      if (ahead != hashed->end() && compared[index]->state == FileState{ahead->second.size, ahead->second.modified}) {
        hashes[index] = ahead->second.hash;
        continue;
      }
    }
    unknown.push_back(compared[index]);
    unknown_at.push_back(index);
  }
  const std::vector<std::string> fresh = hash_files(unknown);
  for (std::size_t i = 0; i < unknown.size(); ++i) {
    hashes[unknown_at[i]] = fresh[i];
  }

  for (std::size_t index = 0; index < compared.size(); ++index) {
    const FoundFile& file = *compared[index];
    const std::string& key = keys[index];
    const std::string& hash = hashes[index];
    auto packaged = package.find(key);
    bool users;
    if (baseline) {
      auto original = shipped.find(key);
      users = original == shipped.end() || original->second != hash;
    } else {
      // Without a record, a shipped program file that differs is taken for an older build, not an edit.
      users = packaged == package.end() || is_config_like(key);
    }

    if (packaged != package.end()) {
      const auto& [package_path, package_hash] = packaged->second;
      if (!users || hash == package_hash) {
        continue;
      }
      // The key matched a path found below the installed folder, so the package's path is a plain
      // relative path too and stays inside the staging folder.
      const fs::path target = staging / utf8_path(package_path);
      fs::path saved = target;
      saved += utf8_path(NEW_SUFFIX);
      if (std::error_code error = platform::replace_file(target, saved)) {
        fail("Cannot rename", target, saved, error);
      }
      copy_with_times(file.path, target);
      result.kept.push_back(file.relative);
    } else if (users) {
      const fs::path target = staging / utf8_path(file.relative);
      std::error_code error;
      fs::create_directories(target.parent_path(), error);
      if (error) {
        fail("Cannot create", target.parent_path(), error);
      }
      copy_with_times(file.path, target);
      result.carried.push_back(file.relative);
    } else {
      result.dropped.push_back(file.relative);
    }
  }
  // Saved defaults were dropped in the first pass; the list is in path order all the same.
  std::sort(result.dropped.begin(), result.dropped.end());
  return result;
}

}  // namespace plivek::preserve
