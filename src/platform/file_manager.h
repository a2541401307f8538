// Showing a folder to the user in the desktop's file manager.
#pragma once

#include <filesystem>

namespace plivek::platform {

// Opens `folder` in the file manager (the shell's "open" on Windows, `xdg-open` on Linux, started
// without a shell and not waited for). False when the folder does not exist or nothing could be
// started; never throws. Callable from any thread.
bool open_in_file_manager(const std::filesystem::path& folder);

}  // namespace plivek::platform
