#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/text.h"
#include "helpers/probe_client.h"
#include "platform/runner.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

std::string probe() { return path_utf8(test::args_probe_path()); }

TEST(RunnerLinux, ElevatedRunsAreRefusedWithoutStartingAnything) {
  test::TempDir dir;
  test::ProbeScript script(dir / "report", 0);
  RunResult result = os_process_runner().run_and_wait({probe(), "/S", std::nullopt, true, 10.0, true});
  EXPECT_EQ(result.error, "programs cannot be run with administrator rights on Linux");
  EXPECT_EQ(result.code, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "report"));
}

TEST(RunnerLinux, EndingsOtherThanAnExitCode) {
  // A bare name is looked up on PATH, as Windows looks up msiexec.exe.
  EXPECT_EQ(os_process_runner().run_and_wait({"false", "", std::nullopt, false, 10.0, true}).code, 1);

  RunResult killed = os_process_runner().run_and_wait({"sh", "-c \"kill -9 $$\"", std::nullopt, false, 10.0, true});
  EXPECT_EQ(killed.code, std::nullopt);
  EXPECT_EQ(killed.error, "the program was ended by signal 9 (Killed)");

  test::TempDir dir;
  auto missing = dir / "gone";
  RunResult no_folder = os_process_runner().run_and_wait({probe(), "", missing, false, 10.0, true});
  EXPECT_EQ(no_folder.error, "the working folder " + path_utf8(missing) + " does not exist");

  RunResult no_program =
      os_process_runner().run_and_wait({path_utf8(dir / "nothing"), "", std::nullopt, false, 10.0, true});
  EXPECT_EQ(no_program.error, "No such file or directory");
}

TEST(RunnerLinux, ChildInheritsNoOpenFiles) {
  test::TempDir dir;
  test::write_file(dir / "held", "x");
  // Opened the old way, without close-on-exec, as a library might.
  int held = ::open((dir / "held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  test::ProbeScript script(dir / "report", 0);
  RunResult result = os_process_runner().run_and_wait({probe(), "", std::nullopt, false, 60.0, true});
  ::close(held);
  ASSERT_EQ(result.code, 0) << result.error.value_or("");
  auto report = test::read_probe_report(dir / "report");
  ASSERT_TRUE(report);
  EXPECT_EQ(std::count(report->fds.begin(), report->fds.end(), held), 0);
  EXPECT_TRUE(report->fds.empty()) << report->fds.size() << " descriptors inherited";
}

TEST(RunnerLinux, RelativeProgramPathIsTakenFromTheLaunchersFolder) {
  test::TempDir dir;
  auto relative = std::filesystem::relative(test::args_probe_path(), std::filesystem::current_path());
  // A bare name is looked up on PATH only, as a shell would; a relative path needs a folder part.
  if (!relative.has_parent_path()) {
    relative = std::filesystem::path(".") / relative;
  }
  test::ProbeScript script(dir / "report", 5);
  // The working folder differs; the program must still be found where the launcher sees it.
  RunResult result = os_process_runner().run_and_wait({path_utf8(relative), "", dir.path(), false, 60.0, true});
  EXPECT_EQ(result.code, 5) << result.error.value_or("");
}

}  // namespace
}  // namespace plivek::platform
