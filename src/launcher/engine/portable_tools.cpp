#include "launcher/engine/portable_tools.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <stop_token>
#include <system_error>
#include <thread>

#include "base/bare_name.h"
#include "base/parallel.h"
#include "base/text.h"
#include "base/zip/zip_reader.h"
#include "launcher/engine/safe_call.h"
#include "launcher/library_lock.h"
#include "launcher/payload.h"
#include "launcher/preserve.h"
#include "launcher/repository.h"
#include "platform/files.h"
#include "platform/zip_extract.h"

namespace plivek {

namespace fs = std::filesystem;

namespace {

// Deletes a file or folder and gives the first failure. A tool folder of thousands of files takes a
// while to delete, so its first-level parts go on a few threads.
std::error_code remove_folder(const fs::path& path) {
  std::error_code ignored;
  std::vector<fs::path> parts;
  const fs::path folder = platform::long_path(path);
  if (fs::symlink_status(folder, ignored).type() == fs::file_type::directory) {
    for (const auto& entry : platform::list_folder(folder, ignored)) {
      parts.push_back(entry.path);
    }
  }
  std::size_t threads = parts_for(parts.size(), 1, 4);
  if (threads >= 2) {
    run_in_parts(threads, [&parts, threads](std::size_t first) {
      for (std::size_t i = first; i < parts.size(); i += threads) {
        std::error_code error;
        platform::remove_tree(parts[i], error);
      }
    });
  }
  // Whatever a part left is met again here, and its failure is the one given.
  std::error_code error;
  platform::remove_tree(folder, error);
  return error;
}

// Errors are ignored: what is left is removed by a later attempt or by the start-up repair.
void remove_quietly(const fs::path& path) { (void)remove_folder(path); }

// The installed folder hashed on a thread of its own while the new version downloads and is checked,
// so that the merge reads only what changed since. Leaving the task by any path stops and joins it.
class HashingAhead {
 public:
  HashingAhead(const HashingAhead&) = delete;
  HashingAhead& operator=(const HashingAhead&) = delete;
  explicit HashingAhead(const fs::path& folder)
      : _thread([this, folder](std::stop_token stop) {
          try {
            _hashes = preserve::hash_tree(folder, stop);
          } catch (const std::exception&) {
            _hashes.reset();  // the merge lists and hashes the folder itself, and reports what fails
          }
        }) {}

  // Waits for the hashes; nothing when the folder could not be listed.
  std::optional<preserve::TreeHashes> take() {
    _thread.join();
    return std::move(_hashes);
  }

 private:
  std::optional<preserve::TreeHashes> _hashes;
  std::jthread _thread;  // after _hashes: it is joined before they go away
};

// The local index entry of a portable tool installed at `version` from its catalogue entry.
Json portable_index_entry(const std::string& version, const Json& listed) {
  return Json{{"version", version},
              {"exe_name", field_text(listed, "exe_name")},
              {"icon", field_text(listed, "icon")},
              {"admin_required", field_truth(listed, "admin_required")}};
}

std::string quoted_list(const std::vector<std::string>& paths) {
  std::string out = "[";
  for (size_t i = 0; i < paths.size(); ++i) {
    out += (i == 0 ? "'" : ", '") + paths[i] + "'";
  }
  return out + "]";
}

}  // namespace

void PortableTools::recover_interrupted_swaps() {
  std::error_code ec;
  fs::directory_iterator it(_kit.install_path(), ec);
  if (ec) {
    return;
  }
  std::vector<fs::path> leftovers;
  for (const auto& item : it) {
    leftovers.push_back(item.path());
  }
  // The folder's names: looking a tool's record up there first keeps a start over a large library
  // from probing a thousand missing files.
  std::set<std::string> folders;
  for (const auto& path : leftovers) {
    folders.insert(path_utf8(path.filename()));
  }

  // Other processes may be at work on this library: the repair runs under its lock, on the index as
  // it is now, and touches no tool whose task lock another process holds.
  std::map<std::string, platform::FileLock> repairing;
  auto take_tool = [&](const std::string& name) {
    if (repairing.count(name) != 0) {
      return true;
    }
    try {
      BareName::require("tool name", name);
      auto lock = try_lock_tool(_kit.install_path(), name);
      if (!lock) {
        return false;
      }
      repairing.emplace(name, std::move(*lock));
      return true;
    } catch (const std::exception&) {
      return false;  // never a folder of ours
    }
  };
  std::vector<fs::path> to_remove;
  auto library = std::make_optional(_kit.hold_library());
  _kit.index().load();
  AppMap index = *_kit.index().apps();
  auto catalogue = _catalogue.apps();
  // Only folders of the library: a tool the index or the catalogue names, or a folder that holds
  // the shipped-file record the launcher writes. A user's ".photos.old" in a folder that already
  // held other files before it became the install folder is none of ours.
  auto ours = [&](const std::string& name, const fs::path& folder) {
    return index.count(name) != 0 || catalogue->count(name) != 0 ||
           library_item_exists(folder / utf8_path(std::string(preserve::MANIFEST_NAME)));
  };

  // Tools whose swap went through while their backup is still there: the index may not name the
  // version in the folder yet. Only their records are read, so a start stays light however many
  // tools are installed; the backups go once the index is right.
  std::map<std::string, fs::path> swapped;
  for (const auto& path : leftovers) {
    std::string file = path_utf8(path.filename());
    auto ends_with = [&](const std::string& suffix) {
      return file.size() > suffix.size() + 1 && file[0] == '.' &&
             file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    std::string suffix = ends_with(".old")        ? ".old"
                         : ends_with(".staging")  ? ".staging"
                         : ends_with(".removing") ? ".removing"
                                                  : "";
    if (suffix.empty()) {
      continue;
    }
    std::string name = file.substr(1, file.size() - 1 - suffix.size());
    if (!ours(name, path) || !take_tool(name)) {
      continue;
    }
    if (suffix == ".old") {
      auto tool = _kit.install_path() / utf8_path(name);
      if (!library_item_exists(tool)) {
        try {
          platform::rename_with_retries(path, tool);
          folders.insert(name);
          _log.warning("Restored " + name + " from an update that did not finish");
        } catch (const std::exception& e) {
          _log.error("Cannot restore " + name + " from " + file + ": " + e.what());
        }
      } else {
        swapped.emplace(name, path);
      }
    } else {
      to_remove.push_back(path);
    }
  }
  // A crash between the swap and the index write leaves a version the index does not know, or, on a
  // first install, a whole tool the index does not list. The folder's own record says which version
  // it is; the cached catalogue, when it publishes that very version, gives the rest of the entry.
  auto recorded_version = [&](const std::string& name) -> std::string {
    if (folders.count(name) == 0) {
      return {};
    }
    auto record_file = _kit.tool_dir(name) / utf8_path(std::string(preserve::MANIFEST_NAME));
    if (!library_item_exists(record_file)) {
      return {};  // no record: nothing to reconcile
    }
    try {
      Json record = read_json_file(record_file);
      return record.is_object() ? field_text(record, "version") : std::string();
    } catch (const std::exception&) {
      return {};
    }
  };
  auto published = [&](const std::string& name, const std::string& version) -> const Json* {
    auto listed = catalogue->find(name);
    if (listed == catalogue->end() || payload::is_installer(listed->second) ||
        field_text(listed->second, "latest_version") != version) {
      return nullptr;
    }
    return &listed->second;
  };
  // The payload of a version that the repair found installed is used up; left alone it would stay
  // in the cache for good, since no task will ever download that version again.
  auto payload_used_up = [&](const std::string& name, const std::string& version) {
    try {
      BareName::require("version", version);
      to_remove.push_back(_kit.downloads_dir() / utf8_path(name) / utf8_path(version));
    } catch (const std::exception&) {
      // no version, or none that names a folder of ours
    }
  };
  AppMap changes;
  for (const auto& [name, backup] : swapped) {
    auto found = index.find(name);
    std::string version = recorded_version(name);
    payload_used_up(name, version);
    if (found == index.end() || payload::is_installer(found->second)) {
      continue;  // a first install is matched against the catalogue below
    }
    if (!version.empty() && version != field_text(found->second, "version")) {
      Json entry = found->second;
      if (const Json* listed = published(name, version)) {
        entry = portable_index_entry(version, *listed);
      } else {
        entry["version"] = version;
      }
      changes[name] = entry;
    }
  }
  for (const auto& [name, listed] : *catalogue) {
    if (index.count(name) != 0 || folders.count(name) == 0) {
      continue;
    }
    std::string version = recorded_version(name);
    if (!version.empty() && published(name, version) != nullptr && take_tool(name)) {
      changes[name] = portable_index_entry(version, listed);
      payload_used_up(name, version);
      _log.warning("Recorded " + name + " v" + version + " from an install that did not finish");
    }
  }
  if (!changes.empty()) {
    _kit.index().update([&](AppMap& current) {
      for (const auto& [name, entry] : changes) {
        current[name] = entry;
      }
    });
  }
  library.reset();
  // Deleting is slow for large tools and needs only the tools' own locks, still held here.
  for (const auto& [name, backup] : swapped) {
    remove_quietly(backup);
  }
  for (const auto& path : to_remove) {
    remove_quietly(path);
  }
}

bool PortableTools::install(const std::string& name, const Json& entry, const ToolLockSlot& tool_lock) {
  std::string version = field_text(entry, "latest_version");
  auto staging = _kit.side_dir(name, "staging");
  auto report = _kit.progress_reporter(name);
  bool staged = false;
  try {
    _log.info("Installing " + name + " v" + version);
    BareName::require("tool name", name);
    BareName::require("version", version);
    std::string icon = field_text(entry, "icon");
    if (!icon.empty()) {
      BareName::require("icon name", icon);
    }
    std::string file = payload::payload_filename(name, entry);
    if (_kit.join_other_process(name, version, tool_lock, report)) {
      return true;
    }
    auto payload = _kit.payload_file(name, version, file);
    auto tool_dir = _kit.tool_dir(name);
    std::optional<HashingAhead> hashing;
    if (library_item_exists(tool_dir)) {
      hashing.emplace(tool_dir);
    }

    report(2, "Downloading");
    // Only this task writes the file while it holds the tool's lock, so what is unpacked below is
    // the very file whose bytes were verified.
    _downloads.download_verified(
        repo_file_url(_kit.address(), name, version, file), payload, field_text(entry, "sha256"),
        _kit.with_byte_events(name,
                              [&](std::uint64_t done, std::uint64_t total) {
                                if (total > 0) {
                                  report(2 + 48.0 * static_cast<double>(done) / static_cast<double>(total),
                                         "Downloading");
                                }
                              }),
        "SHA256 verification failed.", payload::declared_size(entry));
    report(52, "Verifying");

    remove_quietly(staging);
    fs::create_directories(staging);
    staged = true;
    platform::ZipExtractOptions options;
    options.unsafe_names = platform::ZipExtractOptions::UnsafeNames::drop;
    options.on_entry = [&](size_t done, size_t total) {
      report(55 + 35.0 * static_cast<double>(done) / static_cast<double>(total == 0 ? 1 : total), "Extracting");
    };
    auto shipped = preserve::extract_zip_with_manifest(payload, staging, options);

    if (!icon.empty()) {
      safe_call(_log, "icon fetch", [&] { _assets.fetch_asset(name, icon, staging / utf8_path(icon)); });
    }

    std::optional<preserve::PreservationResult> merged;
    if (library_item_exists(tool_dir)) {
      report(91, "Keeping your settings");
      auto baseline = preserve::read_manifest(tool_dir);
      if (!baseline) {
        auto local = _kit.index().apps();
        auto it = local->find(name);
        std::string old_version = it == local->end() ? "0.0.0" : field_text(it->second, "version");
        if (old_version.empty()) {
          old_version = "0.0.0";
        }
        baseline = legacy_baseline(name, old_version);
      }
      std::vector<std::string> managed = {"extracted_icon.png"};
      if (!icon.empty()) {
        managed.push_back(icon);
      }
      auto local = _kit.index().apps();
      if (auto it = local->find(name); it != local->end() && !field_text(it->second, "icon").empty()) {
        managed.push_back(field_text(it->second, "icon"));
      }
      std::optional<preserve::TreeHashes> ahead;
      if (hashing) {
        ahead = hashing->take();
      }
      merged = preserve::merge_user_files(tool_dir, staging, shipped, baseline, managed, ahead ? &*ahead : nullptr);
      _log.info(name + ": kept " + quoted_list(merged->kept) + ", carried " + quoted_list(merged->carried) +
                ", dropped " + std::to_string(merged->dropped.size()) +
                " (baseline: " + (baseline ? "known" : "unknown") + ")");
    }
    hashing.reset();  // done reading the installed folder before it is swapped away
    preserve::write_manifest(staging, shipped, version);

    report(95, "Finishing");
    {
      // The swap and the index change are one step for every other process on this library.
      auto library = _kit.hold_library();
      replace_app_dir(name, staging);
      staged = false;
      // Every download of the tool goes: this version's is used up, older ones are of no use.
      remove_quietly(_kit.downloads_dir() / utf8_path(name));
      _kit.index().update([&](AppMap& index) {
        index[name] = portable_index_entry(version, entry);
        _kit.forget_update(name);
      });
    }
    // The previous version goes only now: until the index names the new one, the backup beside the
    // tool is what tells the start-up repair that this folder may be newer than its entry.
    remove_quietly(_kit.side_dir(name, "old"));
    _log.info("Successfully installed " + name + " v" + version);
    report(100, "Done");
    if (merged && (!merged->kept.empty() || !merged->carried.empty())) {
      _kit.emit(engine_events::UserFilesPreserved{name, merged->to_json()});
    }
    _kit.emit(engine_events::DownloadFinished{name});
    return true;
  } catch (const std::exception& e) {
    _log.error("Installation of " + name + " failed: " + e.what());
    _kit.emit_error("Failed to install " + name + ": " + e.what());
    if (staged) {
      remove_quietly(staging);
    }
    return false;
  }
}

void PortableTools::replace_app_dir(const std::string& name, const fs::path& staging) {
  auto tool_dir = _kit.tool_dir(name);
  auto backup = _kit.side_dir(name, "old");
  remove_quietly(backup);
  if (library_item_exists(tool_dir)) {
    try {
      platform::rename_with_retries(tool_dir, backup);
    } catch (const std::exception& e) {
      throw std::runtime_error("files in use, close " + name + " and retry (" + e.what() + ")");
    }
  }
  try {
    platform::rename_with_retries(staging, tool_dir);
  } catch (const std::exception&) {
    if (library_item_exists(backup)) {
      platform::rename_with_retries(backup, tool_dir);  // its own failure, if any, is the one reported
    }
    throw;
  }
  // The backup is removed by the caller once the index names the new version.
}

std::optional<preserve::FileRecord> PortableTools::legacy_baseline(const std::string& name,
                                                                   const std::string& old_version) {
  auto baseline_zip = _kit.downloads_dir() / utf8_path(name) / utf8_path(name + "_v" + old_version + ".baseline.zip");
  std::optional<preserve::FileRecord> record;
  try {
    BareName::require("version", old_version);
    _downloads.download(repo_file_url(_kit.address(), name, old_version, name + "_v" + old_version + ".zip"),
                        baseline_zip, nullptr);
    record = preserve::zip_manifest(baseline_zip);
  } catch (const std::exception& e) {
    _log.warning(name + ": no baseline for v" + old_version + " (" + e.what() + "); protecting config-like files only");
    record.reset();
  }
  std::error_code ignored;
  fs::remove(baseline_zip, ignored);
  return record;
}

bool PortableTools::uninstall(const std::string& name) {
  try {
    BareName::require("tool name", name);
    _log.info("Uninstalling " + name);
    auto tool_dir = _kit.tool_dir(name);
    // A removal folder that an earlier uninstall could not delete must not stop this one: when it
    // cannot be removed now either, this uninstall takes the next free name (the start-up repair
    // removes every ".removing").
    auto removing = _kit.side_dir(name, "removing");
    remove_quietly(removing);
    for (int n = 2; library_item_exists(removing); ++n) {
      removing = _kit.side_dir(name, (std::to_string(n) + ".removing").c_str());
    }
    // A previous version kept by an update whose index write failed goes too: left alone, the
    // start-up repair would take it for an interrupted swap and put it back.
    remove_quietly(_kit.side_dir(name, "old"));
    {
      auto library = _kit.hold_library();
      if (library_item_exists(tool_dir)) {
        platform::rename_with_retries(tool_dir, removing);
      }
      _kit.remove_from_index(name);
    }
    // Deleting thousands of files takes a while: outside the library lock, under the tool's own.
    if (std::error_code error = remove_folder(removing)) {
      // The tool is gone from its place and from the library, but its files still take room.
      std::string message = name + " was uninstalled, but some of its files could not be deleted from " +
                            path_utf8(removing) + " (" + platform::error_message(error) +
                            "); they are deleted at the next start";
      _log.warning(message);
      _kit.emit_error(message);
    }
    remove_quietly(_kit.downloads_dir() / utf8_path(name));
    _log.info("Successfully uninstalled " + name);
    _catalogue.emit_app_list();
    _kit.emit(engine_events::Uninstalled{name});
    return true;
  } catch (const std::exception& e) {
    _log.error("Uninstall of " + name + " failed: " + e.what());
    _kit.emit_error(std::string("Uninstall failed: ") + e.what());
    return false;
  }
}

}  // namespace plivek
