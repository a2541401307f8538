// Unix permission bits of a file: set on Linux, ignored on Windows, which has no such bits and whose
// read-only attribute must not follow from an archive's record of another system.
#pragma once

#include <cstdint>
#include <filesystem>

namespace plivek::platform {

// Sets the permission bits (mode & 07777) of the file. Throws std::runtime_error with the OS's reason.
void set_unix_mode(const std::filesystem::path& path, std::uint32_t mode);

// The permission bits the process's umask leaves (0755 under the usual 022); read afresh each call.
std::uint32_t umask_allowed_bits();

}  // namespace plivek::platform
