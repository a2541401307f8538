// Starting the launcher's own installer once the engine has downloaded and verified it (the task
// never starts it). The installer replaces the running launcher's files, so it runs as a process
// of its own that outlives the launcher, and the caller quits right after starting it.
//
// Our installers are known by their file: the Windows setup program (NSIS, ".exe") and the Linux
// self-extracting file (".run"). Both are started as programs with fixed switches, never through
// a shell or a command text of the server's making.
#pragma once

#include <filesystem>

#include "platform/tool_process.h"

namespace plivek {

enum class InstallerRun {
  silent,  // no questions and no pages (the command line: the user asked for the update there)
  guided,  // the window: Windows shows the installer's pages; on Linux, where nobody sees a terminal,
           // it installs silently and starts the new launcher once this one has ended
};

// The program and switches that run `installer`. Throws std::runtime_error for a file that is none
// of our installers.
platform::ToolStart launcher_installer_start(const std::filesystem::path& installer, InstallerRun run);

// Makes the verified file runnable by its owner and starts it. Throws std::runtime_error with the reason.
void start_launcher_installer(platform::ToolProcesses& processes, const std::filesystem::path& installer,
                              InstallerRun run);

}  // namespace plivek
