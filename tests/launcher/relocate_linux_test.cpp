// Relocation onto a second file system (a tmpfs mounted by the test, which needs root) and the
// POSIX path rules of the plan.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launcher/relocate_fixture.h"
#include "platform/volumes.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using test::Library;

// A tmpfs mounted on a fresh folder for the scope; unmounted at the end.
class TmpfsMount {
 public:
  // A failed mount does not throw; the reason is kept for why(). Every test must therefore check
  // mounted() before relying on a second file system, or it would run on a plain folder.
  explicit TmpfsMount(const fs::path& where, const std::string& options = "size=16m", unsigned long flags = 0)
      : _path(where) {
    // mount() needs an existing folder to mount on.
    fs::create_directories(where);
    if (::geteuid() != 0) {
      _why = "the test does not run as root";
      return;
    }
    if (::mount("tmpfs", where.c_str(), "tmpfs", flags, options.c_str()) != 0) {
      _why = std::string("mount failed: ") + std::strerror(errno);
      return;
    }
    _mounted = true;
  }
  // The mount is declared after the Library in each test, so it is undone before the library's
  // folder goes. The engine is still alive at that point, and MNT_DETACH lets the unmount succeed
  // even if files are still open there.
  ~TmpfsMount() {
    if (_mounted) {
      ::umount2(_path.c_str(), MNT_DETACH);
    }
  }
  // A copy would unmount the same folder a second time.
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return _mounted; }
  const std::string& why() const { return _why; }

 private:
  fs::path _path;
  bool _mounted = false;
  std::string _why;
};

// GTEST_SKIP returns from the function it stands in, so this has to be used directly in the test
// body.
#define REQUIRE_MOUNT(m)                                                         \
  if (!(m).mounted()) {                                                          \
    GTEST_SKIP() << "needs a second file system (tmpfs as root): " << (m).why(); \
  }

std::string text(const fs::path& path) { return path_utf8(path); }

TEST(RelocateLinux, CrossVolumeMoveCopiesEverythingThenDeletesTheSources) {
  Library lib;
  auto mode_file = lib.old_folder / "Alpha" / "run.sh";
  test::write_file(mode_file, "#!/bin/sh\n");
  fs::permissions(mode_file, fs::perms(0750));
  // 24 * 400 hours puts the file 400 days back, so a copy that got the current time cannot pass.
  // It is set after the content, since writing would renew the time.
  auto past = fs::last_write_time(mode_file) - std::chrono::hours(24 * 400);
  fs::last_write_time(mode_file, past);
  fs::create_symlink("alpha.txt", lib.old_folder / "Alpha" / "link");
  TmpfsMount other(lib.dir / "other");
  REQUIRE_MOUNT(other);
  auto& m = lib.start();
  auto before = test::listing(lib.old_folder);
  before.erase(LIBRARY_LOCK_FILE);  // the old folder's own lock, which goes with the old folder
  auto target = lib.dir / "other" / "lib";

  Json plan = m.relocation_plan(text(target));
  EXPECT_EQ(plan["same_volume"], false);
  ASSERT_EQ(plan["can_move"], true) << plan.dump();
  Json report = m.relocate(text(target), "move").get();
  EXPECT_EQ(report["leftovers"], Json::array());
  EXPECT_EQ(lib.events.args_of("relocate_progress").size(), 4u);
  EXPECT_EQ(test::listing(target), before);
  EXPECT_EQ(fs::status(target / "Alpha" / "run.sh").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::last_write_time(target / "Alpha" / "run.sh"), past);
  // listing() follows links and would show a plain copy of alpha.txt the same way, so the link
  // itself needs its own check.
  EXPECT_TRUE(fs::is_symlink(target / "Alpha" / "link"));
  EXPECT_EQ(fs::read_symlink(target / "Alpha" / "link"), "alpha.txt");
  EXPECT_FALSE(fs::exists(lib.old_folder));
  EXPECT_EQ(m.install_path(), target);
}

// Linux refuses to remove a folder that is a mount point. The leftover is reported as the whole
// item, Beta, not the folder inside it, and the move still counts as done: the engine switches to
// the target and reports no error.
TEST(RelocateLinux, CrossVolumeSourceThatCannotBeDeletedIsALeftover) {
  Library lib;
  TmpfsMount other(lib.dir / "other");
  REQUIRE_MOUNT(other);
  // A mount point inside Beta: its copy works, its deletion cannot.
  TmpfsMount held(lib.old_folder / "Beta" / "held");
  REQUIRE_MOUNT(held);
  auto& m = lib.start();
  auto target = lib.dir / "other" / "lib";

  Json report = m.relocate(text(target), "move").get();
  EXPECT_EQ(report["leftovers"], Json::array({text(lib.old_folder / "Beta")}));
  EXPECT_TRUE(fs::exists(lib.old_folder / "Beta" / "held")) << "the old folder stays with what could not go";
  EXPECT_FALSE(fs::exists(lib.old_folder / "Alpha"));
  EXPECT_EQ(test::read_file(target / "Beta" / "beta.txt"), "beta");
  EXPECT_EQ(m.install_path(), target);
  EXPECT_TRUE(lib.events.args_of("error_occurred").empty());
}

// Alpha, about 1000 bytes, fits into the 256 KiB volume, while Beta with its 512 KiB file cannot.
// The failure thus comes after one complete copy, which must be taken back.
TEST(RelocateLinux, CrossVolumeCopyFailureRemovesOnlyWhatItCopied) {
  Library lib;
  test::write_file(lib.old_folder / "Beta" / "big.bin", std::string(512 * 1024, 'b'));
  TmpfsMount small(lib.dir / "small", "size=256k");
  REQUIRE_MOUNT(small);
  auto before = test::listing(lib.old_folder);
  auto target = lib.dir / "small" / "lib";
  test::write_file(target / "mine.txt", "the user's own");

  // The volume fills up while Beta is copied.
  EXPECT_THROW(relocate::move_items(lib.old_folder, target, {"Alpha", "Beta", ".cache"}), std::exception);
  // The sources are intact because none is deleted before all copies have succeeded.
  EXPECT_EQ(test::listing(lib.old_folder), before);
  EXPECT_EQ(test::listing(target), (std::map<std::string, std::string>{{"mine.txt", "the user's own"}}));

  // An item that appeared in the target is no copy of ours and is never removed.
  fs::remove_all(lib.old_folder / "Beta" / "big.bin");
  test::write_file(target / "Beta" / "theirs.txt", "theirs");
  EXPECT_THROW(relocate::move_items(lib.old_folder, target, {"Alpha", "Beta"}), std::runtime_error);
  EXPECT_EQ(test::read_file(target / "Beta" / "theirs.txt"), "theirs");
  EXPECT_FALSE(fs::exists(target / "Alpha"));
  EXPECT_TRUE(fs::exists(lib.old_folder / "Alpha" / "alpha.txt"));
}

// A read-only mount is used because root, which the mount requires, is not held back by permission
// bits.
TEST(RelocateLinux, FolderThatRejectsANewFileIsNotWritable) {
  Library lib(false);
  TmpfsMount readonly(lib.dir / "ro", "size=1m", MS_RDONLY);
  REQUIRE_MOUNT(readonly);
  // Neither "lib" nor "deeper" exists, so the answer has to come from the folder above them that
  // does.
  Json plan = relocate::plan(lib.old_folder, text(lib.dir / "ro" / "lib" / "deeper"), {});
  EXPECT_EQ(plan["blockers"],
            Json::array({"You don't have permission to write there (try a folder in your user profile)."}));
  EXPECT_FALSE(platform::can_create_file_in(lib.dir / "ro"));
  EXPECT_TRUE(platform::can_create_file_in(lib.dir.path()));
  // A path that does not exist yet counts as part of the volume it would be created on.
  EXPECT_NE(platform::volume_of(lib.dir / "ro" / "missing"), platform::volume_of(lib.dir.path()));
}

// Only the plan is computed and nothing is moved, so this test needs neither root nor a mount.
TEST(RelocateLinux, LetterCaseNamesAnotherFolder) {
  Library lib;
  auto upper = lib.dir / "TOOLS";
  Json plan = relocate::plan(lib.old_folder, text(upper), {"Alpha"});
  EXPECT_EQ(plan["blockers"], Json::array()) << "a Linux folder differs by case";
  EXPECT_EQ(plan["can_move"], true);
}

}  // namespace
}  // namespace plivek
