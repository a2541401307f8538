// File primitives whose behaviour differs per OS: durable writes and the atomic replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace plivek::platform {

// Writes the bytes to the file (created or truncated) and flushes them to disk before returning.
// Throws std::runtime_error with the OS's reason.
void write_file_durably(const std::filesystem::path& path, std::string_view data);

// Renames `from` over `to` in one atomic step, replacing an existing `to`
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows, rename(2) on Linux).
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file or folder; an existing destination is a failure, never replaced
// (MoveFileExW without MOVEFILE_REPLACE_EXISTING on Windows, renameat2 with RENAME_NOREPLACE on Linux).
std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// move_no_replace with retries for short holds (a virus scanner, an indexer): after a transient lock
// error it waits `step` times the attempt number and tries again, up to `attempts` times. Throws
// std::runtime_error with the OS's reason after the last attempt or at once for any other error.
void rename_with_retries(const std::filesystem::path& from, const std::filesystem::path& to, int attempts = 8,
                         std::chrono::milliseconds step = std::chrono::milliseconds(50));

// Whether a failed rename or open means "another program holds the file" and is worth retrying:
// access denied, sharing or lock violations on Windows; EBUSY, ETXTBSY, EACCES on Linux.
bool is_transient_lock_error(const std::error_code& error);

// What one look at a path (links followed) tells: its type, and for a regular file its size and
// modification time, as std::filesystem's status, file_size and last_write_time give them. On Linux
// it is one system call where those are three. A path that is not there has the type not_found and
// sets `error`, as std::filesystem::status does.
struct FileInfo {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified{};
};
FileInfo file_info(const std::filesystem::path& path, std::error_code& error);

// The form of an absolute path that Windows accepts past 260 characters: \\?\C:\... or
// \\?\UNC\server\share\..., made lexically normal (that form skips Windows' own clean-up). Relative
// paths, paths already in that form, and every path on Linux are given back as they are. Use it for
// the OS calls on paths inside tool folders, which can be as deep as a zip makes them.
std::filesystem::path long_path(const std::filesystem::path& path);

// Removes a file, or a folder with everything in it; a link is removed, never followed. A path that
// is not there is no error. Goes on past a file it cannot remove and sets `error` to the first
// failure, so that as little as possible is left. Windows: on the long form, so depth is no limit.
void remove_tree(const std::filesystem::path& path, std::error_code& error);

// One entry of a folder: its path (the folder as given, then the name) and its own type: a link is
// `symlink`, whatever it points at.
struct FolderEntry {
  std::filesystem::path path;
  std::filesystem::file_type type = std::filesystem::file_type::none;
};
// The entries of one folder, without "." and "..", in no particular order. Sets `error` when the
// folder cannot be read. Windows: through the long form, where std::filesystem lists nothing right.
std::vector<FolderEntry> list_folder(const std::filesystem::path& folder, std::error_code& error);

// Copies a file over `to` (replacing it), keeping its modification time. Windows: on the long form.
std::error_code copy_file_with_time(const std::filesystem::path& from, const std::filesystem::path& to);

// The OS's own wording of an error code, in UTF-8.
std::string error_message(const std::error_code& error);

}  // namespace plivek::platform
