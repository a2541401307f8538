// Paths for the process start calls, which take no more than 260 characters: CreateProcessW's
// program and its working folder, and the shell's. Past that, the short (8.3) form of the same
// path is used when the volume keeps short names; otherwise the long form (\\?\), which Windows
// accepts there for a long-path-aware program.
#pragma once

#include <filesystem>
#include <string>

namespace plivek::platform::win32 {

// A program or document to start.
std::wstring start_path(const std::filesystem::path& path);
// A working folder; empty when the folder cannot be named within the limit, so that the caller
// starts the process in its own folder rather than not at all.
std::wstring start_folder(const std::filesystem::path& folder);

}  // namespace plivek::platform::win32
