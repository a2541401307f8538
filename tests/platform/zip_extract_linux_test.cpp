/*
 * Checks which permission bits extraction gives to files on Linux and what it reports when the
 * disk is full. The umask belongs to the whole process, so the tests that change it put it back
 * right after the extraction and look at the modes afterwards. The disk test needs root for its
 * small tmpfs and is skipped without it.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../base/zip_test_data.h"
#include "platform/zip_extract.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

// The mask drops the file type from st_mode and keeps the permission, set-id and sticky bits. If
// stat() fails, the test is marked as failed and the zeroed struct gives 0.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(ZipExtractLinux, RestoresPermissionBitsSoProgramsStayExecutable) {
  test::TempDir dir;
  extract_zip(test::zip_fixture("infozip.zip"), dir.path());
  EXPECT_EQ(mode_of(dir / "tool/bin/run.sh"), 0755u);
  EXPECT_EQ(mode_of(dir / "tool/readme.txt"), 0644u);
}

TEST(ZipExtractLinux, IgnoresTheModeOfEntriesThatWereNoRegularFile) {
  // Info-ZIP records standard input as a FIFO; its bits must not be applied to the file written.
  test::TempDir dir;
  // A fixed umask makes the expected mode certain: 0666 without the bits of 022 is 0644.
  mode_t old_mask = ::umask(022);
  extract_zip(test::zip_fixture("infozip_stdin.zip"), dir.path());
  ::umask(old_mask);
  EXPECT_EQ(mode_of(dir / "-"), 0644u);
}

TEST(ZipExtractLinux, ModesNeverGoBeyondTheUsersUmask) {
  struct Case {
    mode_t umask;
    std::uint32_t recorded;
    mode_t written;
  };
  // The written mode is the recorded one without the umask's bits: 0777 under 022 gives 0755, and
  // 0755 under 077 gives 0700.
  for (const auto& c : std::vector<Case>{{022, 0777, 0755}, {077, 0755, 0700}, {022, 0644, 0644}, {002, 0777, 0775}}) {
    test::TempDir dir;
    test::write_zip(dir / "modes.zip", {{"tool/run.sh", "#!/bin/sh\n"}}, {}, {{"tool/run.sh", c.recorded}});
    mode_t old_mask = ::umask(c.umask);
    extract_zip(dir / "modes.zip", dir / "out");
    ::umask(old_mask);
    EXPECT_EQ(mode_of(dir / "out/tool/run.sh"), c.written) << std::oct << c.umask << " " << c.recorded;
  }
}

TEST(ZipExtractLinux, AWriteThatFailsSaysWhy) {
  test::TempDir dir;
  auto disk = dir / "disk";
  std::filesystem::create_directories(disk);
  if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  test::write_zip(dir / "big.zip", {{"big.bin", std::string(std::size_t{3} << 20, 'b')}});
  try {
    extract_zip(dir / "big.zip", disk / "out");
    ADD_FAILURE() << "3 MiB fitted on a disk of 1 MiB";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("cannot write the file"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  // This has to come before the unmount, after which the path would lead to the empty folder
  // beneath and the check would pass whatever was left.
  EXPECT_FALSE(std::filesystem::exists(disk / "out" / "big.bin")) << "no part of it is left";
  ::umount2(disk.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace plivek::platform
