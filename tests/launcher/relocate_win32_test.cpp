// Relocation on Windows: letter case and separators in the plan, and a move that meets a file held
// open by another program.
#include <gtest/gtest.h>
#include <windows.h>

#include "launcher/relocate_fixture.h"
#include "platform/win32/scoped.h"

namespace plivek {
namespace {

namespace fs = std::filesystem;
using test::Library;

std::string text(const fs::path& path) { return path_utf8(path); }

TEST(RelocateWin32, OtherLetterCaseAndSeparatorsNameTheSameFolder) {
  Library lib;
  // Lower case and forward slashes together give a spelling that differs from the old folder as
  // text but names the same one.
  std::string spelled = to_lower(text(lib.old_folder));
  for (auto& c : spelled) {
    c = c == '\\' ? '/' : c;
  }
  Json plan = relocate::plan(lib.old_folder, spelled + "/", {"Alpha"});
  EXPECT_EQ(plan["blockers"], Json::array({"This is already the install folder."}));
  // The path below ALPHA does not exist, so it has to be recognised as inside from its text, again
  // without regard to case.
  plan = relocate::plan(lib.old_folder, to_lower(text(lib.old_folder / "ALPHA" / "x")), {"Alpha"});
  EXPECT_EQ(plan["blockers"], Json::array({"Choose a folder outside the current install folder."}));
}

TEST(RelocateWin32, LockedItemUndoesTheEarlierRenames) {
  Library lib;
  auto& m = lib.start();
  auto before = test::listing(lib.old_folder);
  auto target = lib.dir / "new";
  {
    // Held the way a program running in it holds its working folder: without FILE_SHARE_DELETE, so
    // Beta cannot be renamed.
    platform::win32::UniqueHandle held(::CreateFileW((lib.old_folder / "Beta").c_str(), GENERIC_READ,
                                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(held);
    Json plan = m.relocation_plan(text(target));
    // These three checks pin down the case under test: a rename on one volume in which Alpha goes
    // before Beta. Otherwise nothing would have been moved yet when the held folder is met, and
    // the undo would go untested.
    ASSERT_EQ(plan["same_volume"], true);
    ASSERT_EQ(plan["items"][0], "Alpha");
    ASSERT_EQ(plan["items"][1], "Beta");

    std::string error;
    try {
      m.relocate(text(target), "move").get();
    } catch (const std::exception& e) {
      error = e.what();
    }
    ASSERT_FALSE(error.empty()) << "the move went through a held file";
    EXPECT_EQ(
        lib.events.args_of("error_occurred"),
        std::vector<Json>{Json::array({"Could not change the install folder: " + error + ". Nothing was changed."})});
    auto progress = lib.events.args_of("relocate_progress");
    ASSERT_EQ(progress.size(), 1u) << "Alpha was moved before Beta failed";
    EXPECT_EQ(progress[0], (Json{1, 4, "Alpha"}));
  }
  // The handle was closed at the end of the block above, so Beta can be read and cleaned up
  // normally from here on.
  EXPECT_EQ(test::listing(lib.old_folder), before) << "Alpha came back";
  EXPECT_TRUE(test::listing(target).empty());
  EXPECT_EQ(m.install_path(), lib.old_folder);
  EXPECT_FALSE(m.relocating());
}

// A folder on another drive than the temporary folder: under Wine, Z: (the whole Unix tree) while
// the temporary folder lies on C:. Removed at the end.
class FolderOnOtherDrive {
 public:
  // Takes the first root that is on another volume, exists and lets a folder be created. The path
  // stays empty if none does, and the caller has to check for that.
  explicit FolderOnOtherDrive(const std::filesystem::path& avoid) {
    std::wstring avoid_volume = avoid.root_name().wstring();
    for (const wchar_t* root : {L"Z:\\tmp", L"D:\\", L"E:\\"}) {
      std::filesystem::path base(root);
      std::error_code ec;
      // Drive letters are compared without case, as c: and C: are one drive. The error_code
      // overload makes a missing drive count as unsuitable instead of throwing.
      if (_wcsicmp(base.root_name().c_str(), avoid_volume.c_str()) == 0 || !std::filesystem::is_directory(base, ec)) {
        continue;
      }
      // The process id keeps test runs that go on at the same time apart.
      auto candidate = base / ("plivek-relocate-" + std::to_string(::GetCurrentProcessId()));
      // create_directories returns false for a folder that already exists, so the destructor
      // deletes only a folder this object has made itself.
      if (std::filesystem::create_directories(candidate, ec) && !ec) {
        _path = candidate;
        return;
      }
    }
  }
  ~FolderOnOtherDrive() {
    if (!_path.empty()) {
      std::error_code ignored;
      // The error_code overload is used because a destructor must not throw; a folder that cannot
      // be removed does not fail the test.
      std::filesystem::remove_all(_path, ignored);
    }
  }
  // A copy would delete the folder while the other object still uses it.
  FolderOnOtherDrive(const FolderOnOtherDrive&) = delete;
  FolderOnOtherDrive& operator=(const FolderOnOtherDrive&) = delete;
  const std::filesystem::path& path() const { return _path; }

 private:
  std::filesystem::path _path;
};

TEST(RelocateWin32, AnotherDriveIsCopiedWithAttributesThenDeleted) {
  test::Library lib;
  auto hidden = lib.old_folder / "Alpha" / "hidden.txt";
  test::write_file(hidden, "hidden");
  // The attribute is set before the move because a copy of the content alone would lose it,
  // whereas a rename keeps it without any work.
  ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  FolderOnOtherDrive other(lib.dir.path());
  if (other.path().empty()) {
    GTEST_SKIP() << "no writable folder on a second drive";
  }
  auto& m = lib.start();
  auto before = test::listing(lib.old_folder);
  before.erase(LIBRARY_LOCK_FILE);  // the old folder's own lock, which goes with the old folder
  auto target = other.path() / "lib";
  Json plan = m.relocation_plan(path_utf8(target));
  // If both folders were on one volume the move would rename, and the copying this test is about
  // would not run.
  ASSERT_EQ(plan["same_volume"], false) << plan.dump();

  Json report = m.relocate(path_utf8(target), "move").get();
  EXPECT_EQ(report["leftovers"], Json::array());
  // The listing compares names and contents but not attributes, so the hidden flag gets its own
  // check.
  EXPECT_EQ(test::listing(target), before);
  EXPECT_TRUE(::GetFileAttributesW((target / "Alpha" / "hidden.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_FALSE(std::filesystem::exists(lib.old_folder));
  EXPECT_EQ(m.install_path(), target);
}

}  // namespace
}  // namespace plivek
