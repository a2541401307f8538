// Starting the launcher's own installer: fixed switches per kind of installer, silent or guided,
// and a refusal for any other file.
#include "launcher/launcher_installer.h"

#include <gtest/gtest.h>

#include "fakes/fake_tool_processes.h"
#include "support/test_support.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;

TEST(LauncherInstaller, EachKindRunsWithItsOwnSwitches) {
  struct Case {
    const char* file;
    InstallerRun run;
    const char* parameters;
  };
  const Case cases[] = {
      {"PlivekLauncherSetup-2.2.exe", InstallerRun::silent, "/S"},
      {"PlivekLauncherSetup-2.2.EXE", InstallerRun::guided, ""},
      {"plivek-launcher-2.2-linux-x86_64.run", InstallerRun::silent, "--quiet -- --silent"},
      {"plivek-launcher-2.2-linux-x86_64.run", InstallerRun::guided, "--quiet -- --silent --start"},
  };
  for (const auto& c : cases) {
    fs::path installer = fs::path("downloads") / c.file;
    platform::ToolStart start = launcher_installer_start(installer, c.run);
    EXPECT_EQ(start.program, installer) << c.file;
    EXPECT_EQ(start.parameters, c.parameters) << c.file;
    EXPECT_EQ(start.working_dir, fs::path("downloads")) << c.file;
  }
  for (const char* other : {"PlivekLauncher.msi", "setup.sh", "setup", "setup.exe.txt"}) {
    EXPECT_THROW(launcher_installer_start(other, InstallerRun::silent), std::runtime_error) << other;
  }
}

TEST(LauncherInstaller, StartMakesTheDownloadRunnableAndPassesFailuresOn) {
  test::TempDir dir;
  fs::path installer = dir / "plivek-launcher-2.2-linux-x86_64.run";
  test::write_file(installer, "#!/bin/sh\n");
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);
  test::FakeToolProcesses processes;
  start_launcher_installer(processes, installer, InstallerRun::silent);
  ASSERT_EQ(processes.starts().size(), 1u);
  EXPECT_EQ(processes.starts()[0].request.parameters, "--quiet -- --silent");
  EXPECT_FALSE(processes.starts()[0].elevated);
#ifndef _WIN32
  EXPECT_NE(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);
#endif

  processes.fail_starts("Permission denied");
  EXPECT_THROW(start_launcher_installer(processes, installer, InstallerRun::silent), std::runtime_error);
  EXPECT_THROW(start_launcher_installer(processes, dir / "missing.run", InstallerRun::silent), std::runtime_error)
      << "a file that is not there cannot be made runnable";
}

}  // namespace
}  // namespace plivek
