// File primitives whose behaviour differs per OS: durable writes and the atomic replace.
#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>

namespace plivek::platform {

// Writes the bytes to the file (created or truncated) and flushes them to disk before returning.
// Throws std::runtime_error with the OS's reason.
void write_file_durably(const std::filesystem::path& path, std::string_view data);

// Renames `from` over `to` in one atomic step, replacing an existing `to`
// (MoveFileExW with MOVEFILE_REPLACE_EXISTING on Windows, rename(2) on Linux).
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a failed rename or open means "another program holds the file" and is worth retrying:
// access denied, sharing or lock violations on Windows; EBUSY, ETXTBSY, EACCES on Linux.
bool is_transient_lock_error(const std::error_code& error);

// The OS's own wording of an error code, in UTF-8.
std::string error_message(const std::error_code& error);

}  // namespace plivek::platform
