// File primitives whose behaviour differs per OS: durable writes and the atomic replace.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

// The OS's own wording of an error code, in UTF-8.
std::string error_message(const std::error_code& error);

}  // namespace plivek::platform
