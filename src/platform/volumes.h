// File-system primitives for moving a folder's contents, possibly onto another volume.
#pragma once

#include <filesystem>
#include <string>

namespace plivek::platform {

// An identifier of the volume that holds `path`, or would hold it once created: the nearest existing
// ancestor decides. Equal identifiers mean a rename between the two places can work. Linux: the
// device number; Windows: the volume path name in lower case (a mounted folder counts as its own
// volume), else the drive or share prefix. Empty when it cannot be told.
std::string volume_of(const std::filesystem::path& path);

// Whether a new file can be created in the existing folder `folder`: a uniquely named file is created
// there and deleted again, so nothing stays behind. Never throws.
bool can_create_file_in(const std::filesystem::path& folder);

// Copies a regular file to a path that must not exist yet, with its modification time and its
// permissions (Linux) or attributes (Windows). Throws std::runtime_error with the OS's reason.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plivek::platform
