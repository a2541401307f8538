// Which files of an installed portable tool go into its new version. Every install records the hash of
// each file as shipped (`.plivek_files.json`); an update compares the installed folder with that
// record and with the new package, so that files the user created or changed survive, shipped files
// the user left alone are replaced, and files only the old package had are left behind.
//
// Plain functions without state, safe from any thread as long as no two calls work on the same
// folders. Failures throw std::runtime_error (plivek::ZipError for a bad archive) with a text that
// names the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "platform/zip_extract.h"

namespace plivek::preserve {

inline constexpr std::string_view MANIFEST_NAME = ".plivek_files.json";
inline constexpr std::string_view NEW_SUFFIX = ".new";
// Suffixes protected when no shipped-file record is known: settings and data rather than program files.
inline constexpr std::array<std::string_view, 11> CONFIG_LIKE = {
    ".db", ".cfg", ".ini", ".xml", ".yml", ".conf", ".json", ".toml", ".yaml", ".sqlite", ".sqlite3"};

// Relative path ("/" separators) -> lower-case hex SHA-256 of the content.
using FileRecord = std::map<std::string, std::string>;

// Paths as found in the installed folder, "/" separators, each list sorted.
struct PreservationResult {
  std::vector<std::string> kept;     // the user's copy kept in place of a file the new package ships
  std::vector<std::string> carried;  // a file of the user's that the new package does not ship
  std::vector<std::string> dropped;  // left behind
  // {"kept": [...], "carried": [...], "dropped": [...]}, as events carry it.
  Json to_json() const;
};

// The comparison key: "\" turned into "/" and lower case, so that comparisons ignore case and separator
// style as Windows does.
std::string comparison_key(std::string_view path);

// Lower-case hex SHA-256 of the file, read in 1 MiB blocks.
std::string sha256_file(const std::filesystem::path& path);

// Every file below the folder, at any depth, except files named MANIFEST_NAME.
FileRecord tree_manifest(const std::filesystem::path& folder);

// A file of an installed folder as it was hashed ahead of a merge: its size and modification time
// from before and after the read, so that a merge can tell whether the hash still holds.
struct HashedFile {
  std::string hash;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
};
// Relative path as found below the folder ("/" separators) -> the file as hashed.
using TreeHashes = std::map<std::string, HashedFile>;

// The hashes of the files below the folder, as tree_manifest would give them, made ahead of a merge
// (while the new version downloads). Left out, so that the merge hashes them itself: a file that
// cannot be read, one whose size or time changed while it was read, and one modified so shortly
// before the walk that a later edit could carry the same time. A request on `stop` ends it early
// with what it has. Throws when the folder cannot be listed.
TreeHashes hash_tree(const std::filesystem::path& folder, std::stop_token stop = {});

// Every entry of the archive that is not a folder, under its own name with "\" turned into "/", hashed
// from the archive without extracting it.
FileRecord zip_manifest(const std::filesystem::path& zip_path);

// Extracts the archive into `folder` as platform::extract_zip does with `options` (whose on_file it
// takes over), and gives the record zip_manifest would give, hashed from the same read: an archive
// of some thousands of files is inflated once, not twice.
FileRecord extract_zip_with_manifest(const std::filesystem::path& zip_path, const std::filesystem::path& folder,
                                     platform::ZipExtractOptions options);

// The `files` map of the folder's MANIFEST_NAME; nothing when the file is missing, unreadable, not a
// JSON object, or its `files` map is missing or empty: such a record tells nothing about what shipped.
std::optional<FileRecord> read_manifest(const std::filesystem::path& tool_folder);

// Writes MANIFEST_NAME into the folder atomically: {"version": ..., "files": {...}}, indented by 1.
void write_manifest(const std::filesystem::path& tool_folder, const FileRecord& files, std::string_view version);

// Copies the user's files from the installed folder into the staging folder, which already holds the
// new package as described by `new_package`. `baseline` is the record of the installed version as
// shipped, or nothing when unknown (then only unshipped and config-like files count as the user's).
// `managed_names` are files the launcher itself puts into a tool folder; they are never taken from the
// installed folder. The installed folder is only read, so that a failed update can fall back to it; a
// failure ends the merge with its error and leaves the staging folder to be removed by the caller.
// `hashed`, from hash_tree over the installed folder, spares hashing a file again whose size and time
// are still those it had; any other file, one added since included, is hashed here.
PreservationResult merge_user_files(const std::filesystem::path& installed, const std::filesystem::path& staging,
                                    const FileRecord& new_package, const std::optional<FileRecord>& baseline,
                                    const std::vector<std::string>& managed_names, const TreeHashes* hashed = nullptr);

}  // namespace plivek::preserve
