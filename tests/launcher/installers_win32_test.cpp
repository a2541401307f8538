// An msiexec.exe planted where the package was downloaded must never run in place of Windows' own,
// neither through the shell's elevated path nor through a direct start, and neither for an install
// nor for an uninstall string that names msiexec bare.
#include <gtest/gtest.h>

#include "base/text.h"
#include "helpers/probe_client.h"
#include "launcher/installers.h"
#include "support/test_support.h"

namespace plivek::installers {
namespace {

// The current folder for the life of the object: a direct start looks a bare name up there too.
class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::filesystem::path& folder) : _previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(_previous, ignored);
  }

 private:
  std::filesystem::path _previous;
};

TEST(InstallerRunsWin32, APlantedMsiexecInTheDownloadFolderNeverRuns) {
  test::TempDir dir;
  auto downloads = dir / "downloads";
  std::filesystem::create_directories(downloads);
  std::filesystem::copy_file(test::args_probe_path(), downloads / "msiexec.exe");
  // Not a package: Windows' msiexec refuses it, which is all this needs.
  test::write_file(downloads / "tool.msi", "not a package");
  auto report = dir / "planted-ran";
  test::ProbeScript planted(report, 0);
  ScopedCurrentFolder current(downloads);

  for (bool elevated : {true, false}) {
    SCOPED_TRACE(elevated ? "elevated" : "direct");
    Outcome outcome = run_installer(downloads / "tool.msi", "msi", "", elevated, 120.0, "Tool");
    EXPECT_FALSE(std::filesystem::exists(report)) << "the planted msiexec ran";
    EXPECT_FALSE(outcome.ok) << "Windows' msiexec cannot install a file that is no package";
    EXPECT_TRUE(outcome.code.has_value()) << outcome.error.value_or("");

    Outcome removal =
        run_uninstaller("MsiExec.exe /I{11111111-2222-3333-4444-555555555555}", "", true, elevated, 120.0, "Tool");
    EXPECT_FALSE(std::filesystem::exists(report)) << "the planted msiexec ran for the uninstall string";
    EXPECT_TRUE(removal.code.has_value()) << removal.error.value_or("");
  }
}

}  // namespace
}  // namespace plivek::installers
