/*
 * Checks how a user's files survive an update: shipped files are recorded as hashes, and a merge
 * uses that record to tell the user's changes from the old version's own files. Records are built
 * from a folder, from a zip or during extraction, and these must agree, because a later update
 * compares what one of them wrote with what another finds. The merge tests lay out an installed
 * folder with its record and a staging folder holding the new version. They then compare the
 * staging folder, the reported lists and the untouched installed folder with what is expected.
 */
#include "launcher/preserve.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../base/zip_test_data.h"
#include "base/text.h"
#include "base/zip/zip_reader.h"
#include "platform/crypto.h"
#include "platform/zip_extract.h"
#include "support/test_support.h"

namespace plivek::preserve {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test::write_zip;
using test::zip_fixture;

// Relative path ("/" separators) -> content.
using Files = std::map<std::string, std::string>;

// The relative name is UTF-8 text and is converted explicitly, so accented names do not depend on
// the platform's own narrow encoding.
fs::path path_in(const fs::path& folder, const std::string& relative) { return folder / utf8_path(relative); }

// Creates the folder even for an empty list, so a test can rely on its being there.
void make_files(const fs::path& folder, const Files& files) {
  fs::create_directories(folder);
  for (const auto& [relative, content] : files) {
    fs::path path = path_in(folder, relative);
    fs::create_directories(path.parent_path());
    write_file(path, content);
  }
}

// Joins the parts with "/" itself, so the keys are the same on a platform whose own separator is a
// backslash.
std::string relative_text(const fs::path& path, const fs::path& folder) {
  std::vector<std::string> parts;
  for (const fs::path& part : path.lexically_relative(folder)) {
    parts.push_back(path_utf8(part));
  }
  return join(parts, "/");
}

// Every file below the folder with its content and modification time.
struct Snapshot {
  Files files;
  // The times reveal a file that was rewritten with the same content, which the content alone
  // would not show.
  std::map<std::string, fs::file_time_type> times;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const fs::path& folder) {
  Snapshot shot;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    // Folders are not recorded, so an empty one makes no difference between two snapshots.
    if (item.is_regular_file()) {
      std::string relative = relative_text(item.path(), folder);
      shot.files[relative] = read_file(item.path());
      shot.times[relative] = fs::last_write_time(item.path());
    }
  }
  return shot;
}

// Hashes the content from memory, so an expected record does not pass through the folder or zip
// reading under test. Names are taken as given, backslashes included, which the merge cases use on
// purpose.
FileRecord record_of(const Files& files) {
  FileRecord record;
  for (const auto& [path, content] : files) {
    record[path] = platform::sha256_hex(content);
  }
  return record;
}

// The key is what names are matched by. The accented letter takes several bytes in UTF-8 and must
// come through whole while the ASCII letters around it are folded.
TEST(Preserve, ComparisonKeyFoldsCaseAndSeparators) {
  EXPECT_EQ(comparison_key("Data\\Sub/Config.INI"), "data/sub/config.ini");
  EXPECT_EQ(comparison_key("caf\u00e9/A.txt"), "caf\u00e9/a.txt");
}

TEST(Preserve, TreeManifestHashesEveryFileBelowTheFolderButTheRecords) {
  TempDir dir;
  // The shift binds before the or, so this is 1048576 | 3 = 1048579 bytes.
  const std::string large(std::size_t{1} << 20 | 3, 'x');  // spans two read blocks
  const Files files = {
      {"app.exe", "program"},
      {"empty.txt", ""},
      {"data/nested/large.bin", large},
      {"donn\u00e9es/r\u00e9glages.ini", "a=1\n"},
  };
  make_files(dir.path(), files);
  // Records are left out at every depth, not just at the top; a record could not list its own hash
  // anyway, since writing it would change it.
  make_files(dir.path(), {{".plivek_files.json", "{}"}, {"data/.plivek_files.json", "{}"}});
  fs::create_directories(dir / "empty_folder");

  EXPECT_EQ(tree_manifest(dir.path()), record_of(files));
  EXPECT_EQ(sha256_file(dir / "app.exe"), platform::sha256_hex("program"));
  // A missing folder must be an error, because an empty record would look like a tool without
  // files.
  EXPECT_THROW(tree_manifest(dir / "missing"), std::runtime_error);
}

TEST(Preserve, ZipManifestMatchesTheExtractedTreeOfRealArchives) {
  Files tool;
  for (const auto& [path, content] : test::tool_tree_contents()) {
    tool[path] = content;
  }
  // These archives were packed in different ways but hold the same tree, so each must give the
  // same record.
  for (const char* archive : {"infozip.zip", "infozip_nodirs.zip", "infozip_descriptors.zip", "infozip_stream.zip"}) {
    EXPECT_EQ(zip_manifest(zip_fixture(archive)), record_of(tool)) << archive;
  }
  // What the install records from the archive must match what a later update finds on disk.
  TempDir dir;
  platform::extract_zip(zip_fixture("infozip.zip"), dir.path());
  EXPECT_EQ(tree_manifest(dir.path()), zip_manifest(zip_fixture("infozip.zip")));
  EXPECT_EQ(zip_manifest(zip_fixture("python_zip64.zip")),
            record_of({{"big/deflated.txt", tool["tool/readme.txt"]},
                       {"big/stored.bin", tool["tool/data/nested/deep.bin"]}}));
}

TEST(Preserve, ZipManifestKeepsEntryNamesWithForwardSlashesAndSkipsFolders) {
  TempDir dir;
  // "Tool" and "tool" stay two different prefixes here: the record keeps the spelling, and
  // matching across case is left to the comparison key.
  write_zip(dir / "package.zip", {{"Tool/", ""}, {"Tool/App.EXE", "exe"}, {"tool\\Data\\Settings.ini", "ini"}});
  EXPECT_EQ(zip_manifest(dir / "package.zip"), record_of({{"Tool/App.EXE", "exe"}, {"tool/Data/Settings.ini", "ini"}}));

  // Names are recorded as the archive gives them; only the separator changes.
  FileRecord names = zip_manifest(zip_fixture("python_names.zip"));
  EXPECT_EQ(names.count("dir/back/slash.txt"), 1u);
  // Reading a manifest writes no file, so a name that points outside the folder is simply recorded
  // as it stands.
  EXPECT_EQ(names.count("../evil.txt"), 1u);
  EXPECT_EQ(names.size(), 5u);
}

TEST(Preserve, ExtractingWithTheManifestRecordsWhatZipManifestRecordsFromOneRead) {
  // Names that leave the folder (dropped parts, and one that leaves nothing), an empty file, ZIP64
  // and data descriptors: each must be hashed exactly as zip_manifest hashes it.
  TempDir dir;
  write_zip(dir / "odd.zip",
            {{"empty.txt", ""}, {"Tool/", ""}, {"tool\\a.ini", "a"}, {"../up.txt", "up"}, {"..", "x"}});
  // Two names of one file where case does not count.
  write_zip(dir / "clash.zip", {{"A.txt", "upper"}, {"a.txt", "lower"}});
  // Enough files, in folders, that several threads hash them while the extraction goes on.
  Files many;
  // Sizes run from 0 to 299 * 37 = 11063 bytes, spread over seven folders, so small and large
  // files are hashed side by side.
  for (int i = 0; i < 300; ++i) {
    many["lib" + std::to_string(i % 7) + "/file" + std::to_string(i) + ".dat"] = std::string(i * 37, 'a' + i % 26);
  }
  write_zip(dir / "many.zip", many);
  std::vector<fs::path> archives = {dir / "odd.zip", dir / "clash.zip", dir / "many.zip"};
  for (const char* name :
       {"infozip.zip", "infozip_descriptors.zip", "infozip_stream.zip", "python_zip64.zip", "python_names.zip"}) {
    archives.push_back(zip_fixture(name));
  }
  // The index names the target folder, so folder "0" belongs to odd.zip; the check after the loop
  // depends on that order.
  for (size_t i = 0; i < archives.size(); ++i) {
    platform::ZipExtractOptions options;
    options.unsafe_names = platform::ZipExtractOptions::UnsafeNames::drop;
    size_t entries = 0;
    // The caller's own callback must still be called although the function also follows the
    // extraction to collect hashes.
    options.on_entry = [&entries](size_t done, size_t) { entries = done; };
    auto folder = dir / std::to_string(i);
    FileRecord record = extract_zip_with_manifest(archives[i], folder, options);
    EXPECT_EQ(record, zip_manifest(archives[i])) << archives[i];
    EXPECT_GT(entries, 0u) << "the caller's progress still runs";
  }
  // The ".." part was dropped, so "../up.txt" landed inside the target folder, while its record
  // entry keeps the full name.
  EXPECT_EQ(test::read_file(dir / "0" / "up.txt"), "up");
  for (const char* archive : {"bad_crc.zip", "truncated.zip", "method12.zip"}) {
    EXPECT_THROW(extract_zip_with_manifest(zip_fixture(archive), dir / "bad", {}), ZipError) << archive;
  }
}

// A partial record would be worse than none: a shipped file missing from it would later be taken
// for one the user created.
TEST(Preserve, ZipManifestFailsOnADamagedArchive) {
  for (const char* archive : {"bad_crc.zip", "truncated.zip", "method12.zip"}) {
    EXPECT_THROW(zip_manifest(zip_fixture(archive)), ZipError) << archive;
  }
}

TEST(Preserve, ManifestRoundTripIsIndentedByOneAndKeepsNonAscii) {
  TempDir dir;
  const FileRecord record = {{"app.exe", "00ff"}, {"donn\u00e9es/r\u00e9glages.ini", "abcd"}};
  // Writes a first record so that the second has something to replace; old.txt must not survive in
  // it.
  write_manifest(dir.path(), {{"old.txt", "1111"}}, "1.0.0");
  write_manifest(dir.path(), record, "1.2.0");

  EXPECT_EQ(read_file(dir / ".plivek_files.json"),
            "{\n"
            " \"version\": \"1.2.0\",\n"
            " \"files\": {\n"
            "  \"app.exe\": \"00ff\",\n"
            "  \"donn\u00e9es/r\u00e9glages.ini\": \"abcd\"\n"
            " }\n"
            "}");
  EXPECT_EQ(read_manifest(dir.path()), record);
  EXPECT_FALSE(fs::exists(dir / ".plivek_files.json.tmp"));
}

TEST(Preserve, ReadManifestGivesNothingForRecordsThatTellNothing) {
  struct Case {
    const char* text;  // nullptr: no file
    std::optional<FileRecord> record;
  };
  // No value means that nothing is known about the shipped files, and an empty list is treated the
  // same way. Entries whose hash is not text are skipped one by one: {"a": 5} leaves nothing, so
  // there is no record, while in the last case "A/b.txt" stays although "c" is null. That case
  // also shows that the version may be absent.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"{\"version\": \"1\", \"files\": {\"a\": ", std::nullopt},
      {"[{\"files\": {\"a\": \"00\"}}]", std::nullopt},
      {"{\"version\": \"1\"}", std::nullopt},
      {"{\"version\": \"1\", \"files\": {}}", std::nullopt},
      {"{\"version\": \"1\", \"files\": [\"a\"]}", std::nullopt},
      {"{\"version\": \"1\", \"files\": {\"a\": 5}}", std::nullopt},
      {"{\"files\": {\"A/b.txt\": \"00\", \"c\": null}}", FileRecord{{"A/b.txt", "00"}}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so the first one really finds no file.
    TempDir dir;
    if (c.text != nullptr) {
      write_file(dir / ".plivek_files.json", c.text);
    }
    EXPECT_EQ(read_manifest(dir.path()), c.record) << (c.text ? c.text : "(no file)");
  }
}

// One update from start to finish: the installed folder and its record, the new package, and then
// the staging folder and lists the merge must produce.
struct MergeCase {
  const char* title;
  Files installed;
  // The installed version as shipped, written as its record; or the record file's raw text.
  std::optional<Files> baseline;
  // Used only when baseline is empty. With both unset the installed folder has no record at all.
  const char* record_text;
  Files package;         // zip entries, names as the archive stores them
  Files launcher_files;  // put into the staging folder by the launcher (the icon)
  // Names the merge must not take from the installed folder, since the launcher provides those
  // files itself.
  std::vector<std::string> managed;
  // The complete content of the staging folder, so an unexpected extra file fails the case too.
  Files staging_after;
  // Changed by the user and also shipped anew; listed under the installed spelling of the name.
  std::vector<std::string> kept;
  // Not in the package, and either changed by the user or absent from the record.
  std::vector<std::string> carried;
  // Left behind: unchanged files the new version no longer ships, and old ".new" defaults whose
  // main file the package ships.
  std::vector<std::string> dropped;
};

// With a record, three hashes decide. In the first case the installed "volume=9" differs from the
// recorded "volume=1", so the user changed it; it also differs from the package's "volume=2", so
// it is kept and the new default goes to settings.ini.new. Had it matched the record or the
// package, the package's file would simply stand.
TEST(Preserve, MergeUserFiles) {
  // Without a record an edited program looks like an old one, so "patched" gives way to "exe 2"
  // and only config-like files are kept. "settings.ini.new" is dropped because the package ships
  // settings.ini, but "notes.new" is carried because it ships no "notes". Managed names match
  // across case but only at the top level, so "ICON.png" covers icon.png and not sub/icon.png, and
  // the empty managed name matches nothing.
  const MergeCase cases[] = {
      {"a changed file the package also changes is kept and the new default saved beside it",
       {{"app.exe", "exe 1"}, {"settings.ini", "volume=9"}},
       Files{{"app.exe", "exe 1"}, {"settings.ini", "volume=1"}},
       nullptr,
       {{"app.exe", "exe 2"}, {"settings.ini", "volume=2"}},
       {},
       {},
       {{"app.exe", "exe 2"}, {"settings.ini", "volume=9"}, {"settings.ini.new", "volume=2"}},
       {"settings.ini"},
       {},
       {}},
      {"a changed file equal to the new one is simply the new file",
       {{"settings.ini", "volume=2"}},
       Files{{"settings.ini", "volume=1"}},
       nullptr,
       {{"settings.ini", "volume=2"}},
       {},
       {},
       {{"settings.ini", "volume=2"}},
       {},
       {},
       {}},
      {"untouched shipped files are replaced, created ones carried, obsolete ones dropped",
       {{"app.exe", "exe 1"},
        {"lib.dll", "lib 1"},
        {"readme.txt", "readme 1"},
        {"plugins/a.cfg", "mine"},
        {"user.db", "rows"},
        {"data/deep/notes.txt", "notes"}},
       Files{{"app.exe", "exe 1"},
             {"lib.dll", "lib 1"},
             {"readme.txt", "readme 1"},
             {"plugins/a.cfg", "shipped"},
             {"removed_by_user.txt", "x"}},
       nullptr,
       {{"app.exe", "exe 2"}, {"readme.txt", "readme 2"}, {"removed_by_user.txt", "x 2"}, {"plugins/", ""}},
       {},
       {},
       {{"app.exe", "exe 2"},
        {"readme.txt", "readme 2"},
        {"removed_by_user.txt", "x 2"},
        {"plugins/a.cfg", "mine"},
        {"user.db", "rows"},
        {"data/deep/notes.txt", "notes"}},
       {},
       {"data/deep/notes.txt", "plugins/a.cfg", "user.db"},
       {"lib.dll"}},
      {"a default saved by an earlier update is dropped when the package ships the file",
       {{"settings.ini", "mine"}, {"settings.ini.new", "defaults 1"}, {"notes.new", "mine too"}},
       Files{{"settings.ini", "defaults 1"}},
       nullptr,
       {{"settings.ini", "defaults 2"}},
       {},
       {},
       {{"settings.ini", "mine"}, {"settings.ini.new", "defaults 2"}, {"notes.new", "mine too"}},
       {"settings.ini"},
       {"notes.new"},
       {"settings.ini.new"}},
      {"without a record, shipped programs are replaced and only config-like files that differ kept",
       {{"app.exe", "patched"},
        {"readme.txt", "edited"},
        {"config.json", "{\"mine\": 1}"},
        {"same.ini", "same"},
        {"lib/Data.YML", "mine"},
        {"notes.txt", "notes"}},
       std::nullopt,
       nullptr,
       {{"app.exe", "exe 2"},
        {"readme.txt", "readme 2"},
        {"config.json", "{\"new\": 1}"},
        {"same.ini", "same"},
        {"lib/Data.YML", "new"}},
       {},
       {},
       {{"app.exe", "exe 2"},
        {"readme.txt", "readme 2"},
        {"config.json", "{\"mine\": 1}"},
        {"config.json.new", "{\"new\": 1}"},
        {"same.ini", "same"},
        {"lib/Data.YML", "mine"},
        {"lib/Data.YML.new", "new"},
        {"notes.txt", "notes"}},
       {"config.json", "lib/Data.YML"},
       {"notes.txt"},
       {}},
      {"an unreadable record counts as none",
       {{"app.exe", "patched"}, {"settings.ini", "mine"}},
       std::nullopt,
       "{\"version\": \"1.0\", \"files\": {\"app.exe\": ",
       {{"app.exe", "exe 2"}, {"settings.ini", "new"}},
       {},
       {},
       {{"app.exe", "exe 2"}, {"settings.ini", "mine"}, {"settings.ini.new", "new"}},
       {"settings.ini"},
       {},
       {}},
      {"a record with no files counts as none",
       {{"app.exe", "patched"}, {"settings.ini", "mine"}},
       std::nullopt,
       "{\"version\": \"1.0\", \"files\": {}}",
       {{"app.exe", "exe 2"}, {"settings.ini", "new"}},
       {},
       {},
       {{"app.exe", "exe 2"}, {"settings.ini", "mine"}, {"settings.ini.new", "new"}},
       {"settings.ini"},
       {},
       {}},
      {"names match across case; the kept copy takes the package's name and the result the installed one",
       {{"Config.INI", "mine"}},
       std::nullopt,
       nullptr,
       {{"config.ini", "new"}},
       {},
       {},
       {{"config.ini", "mine"}, {"config.ini.new", "new"}},
       {"Config.INI"},
       {},
       {}},
      {"the record, the installed folder and the package match across case and separators",
       {{"Lib/Helper.dll", "helper 1"}, {"Data/settings.xml", "mine"}},
       Files{{"lib\\helper.dll", "helper 1"}, {"data/Settings.XML", "shipped"}},
       nullptr,
       {{"LIB\\helper.dll", "helper 2"}, {"data\\Settings.xml", "new"}},
       {},
       {},
       {{"LIB/helper.dll", "helper 2"}, {"data/Settings.xml", "mine"}, {"data/Settings.xml.new", "new"}},
       {"Data/settings.xml"},
       {},
       {}},
      {"the launcher's own files and the records are never taken from the installed folder",
       {{"app.exe", "exe 1"},
        {"icon.png", "old icon"},
        {"extracted_icon.png", "old extracted"},
        {"sub/icon.png", "mine"},
        {"sub/.plivek_files.json", "{}"}},
       Files{{"app.exe", "exe 1"}},
       nullptr,
       {{"app.exe", "exe 2"}},
       {{"icon.png", "new icon"}},
       {"ICON.png", "", "extracted_icon.png"},
       {{"app.exe", "exe 2"}, {"icon.png", "new icon"}, {"sub/icon.png", "mine"}},
       {},
       {"sub/icon.png"},
       {}},
  };

  // Whole seconds, so the time can be compared exactly after a copy. Ten days back sets these
  // files apart from freshly written ones and makes them old enough for hash_tree to include.
  const auto old_time =
      std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now()) - std::chrono::hours(24 * 10);
  // Each case as the update runs it too, with the installed folder hashed ahead of the merge.
  const std::size_t count = std::size(cases);
  // The first half of the runs lets the merge hash the files, the second half hands it hashes.
  // With ten cases, run 13 is the case at index 3, hashed ahead.
  for (std::size_t run = 0; run < 2 * count; ++run) {
    const MergeCase& c = cases[run % count];
    const bool ahead = run >= count;
    SCOPED_TRACE(std::string(c.title) + (ahead ? " (hashed ahead)" : ""));
    TempDir dir;
    const fs::path installed = dir / "Tool";
    const fs::path staging = dir / ".Tool.staging";
    const fs::path package = dir / "Tool_v2.zip";

    make_files(installed, c.installed);
    // Set only after the files are written, as writing would bring the time back to the present.
    for (const auto& [relative, content] : c.installed) {
      fs::last_write_time(path_in(installed, relative), old_time);
    }
    if (c.baseline) {
      write_manifest(installed, record_of(*c.baseline), "1.0.0");
    } else if (c.record_text != nullptr) {
      write_file(installed / ".plivek_files.json", c.record_text);
    }
    write_zip(package, c.package);
    platform::extract_zip(package, staging);
    make_files(staging, c.launcher_files);

    // Taken after the record is written, so the comparison at the end covers the record as well.
    const Snapshot before = snapshot(installed);
    std::optional<TreeHashes> hashed;
    if (ahead) {
      hashed = hash_tree(installed);
      for (const auto& [relative, hash] : tree_manifest(installed)) {
        // A file missing from the hashes makes at() throw. None may be missing here, since each of
        // them is ten days old.
        EXPECT_EQ(hashed->at(relative).hash, hash) << relative;
      }
    }
    // A null pointer means no hashes were made ahead, and the merge then has to read the installed
    // files itself.
    const PreservationResult result = merge_user_files(
        installed, staging, zip_manifest(package), read_manifest(installed), c.managed, hashed ? &*hashed : nullptr);

    // Compares the three lists in one go, including their order and the key names in the JSON.
    EXPECT_EQ(result.to_json(), (Json{{"kept", c.kept}, {"carried", c.carried}, {"dropped", c.dropped}}));
    const Snapshot after = snapshot(staging);
    EXPECT_EQ(after.files, c.staging_after);
    // Carried files go under the same relative name, so the lookup needs no folding of case.
    for (const std::string& relative : c.carried) {
      EXPECT_EQ(after.times.at(relative), old_time) << relative;
    }
    for (const std::string& relative : c.kept) {
      // Under the package's form of the name, which may differ in case.
      for (const auto& [path, time] : after.times) {
        // The list says "Config.INI" while the staging folder holds "config.ini", so the names are
        // matched by key. That the file is there at all was already checked through staging_after.
        if (comparison_key(path) == comparison_key(relative)) {
          EXPECT_EQ(time, old_time) << relative;
        }
      }
    }
    // Times count here too: the old version must stay usable as it was if the update stops after
    // the merge.
    EXPECT_EQ(snapshot(installed), before) << "the installed folder changed";
  }
}

// Hashes may be made before the download ends, and the user can go on working meanwhile. Each edit
// below defeats one way of noticing a change, to show that the merge does not rely on a single
// one.
TEST(Preserve, HashesMadeAheadGiveWayToEditsMadeSince) {
  TempDir dir;
  const fs::path installed = dir / "Tool";
  const fs::path staging = dir / ".Tool.staging";
  const auto now = fs::file_time_type::clock::now();
  const auto old_time = std::chrono::floor<std::chrono::seconds>(now) - std::chrono::hours(24);
  const Files shipped = {
      {"app.exe", "exe 1"}, {"settings.ini", "volume=1"}, {"readme.txt", "readme 1"}, {"fresh.ini", "fresh=1"}};
  Files files = shipped;
  files["user.db"] = "rows";
  make_files(installed, files);
  for (const auto& [relative, content] : files) {
    // Only fresh.ini gets the present time; the other files are a day old and can be hashed ahead.
    fs::last_write_time(path_in(installed, relative), relative == "fresh.ini" ? now : old_time);
  }
  write_manifest(installed, record_of(shipped), "1.0");

  const TreeHashes ahead = hash_tree(installed);
  EXPECT_EQ(ahead.count("fresh.ini"), 0u) << "a file this recent could change again within its time's tick";
  // Five files were made and fresh.ini is left out, which leaves app.exe, settings.ini, readme.txt
  // and user.db. The record itself is not counted.
  EXPECT_EQ(ahead.size(), 4u);

  // What the user does while the new version downloads.
  write_file(installed / "settings.ini", "volume=9");  // the same size, a later time
  // "volume=9" is as long as "volume=1", so only this later time gives the edit away.
  fs::last_write_time(installed / "settings.ini", old_time + std::chrono::hours(1));
  write_file(installed / "app.exe", "exe 1, patched");  // another size, the same time
  // The time is put back, so only the size, 14 bytes instead of 5, shows the change.
  fs::last_write_time(installed / "app.exe", old_time);
  // Read before the write and restored after it, so neither size nor time betrays this edit. It is
  // found only because fresh.ini has no hash made ahead and must be read again.
  const auto fresh_time = fs::last_write_time(installed / "fresh.ini");
  write_file(installed / "fresh.ini", "fresh=9");  // the same size and time
  fs::last_write_time(installed / "fresh.ini", fresh_time);
  // This file has no hash made ahead, and user.db, removed next, has a hash but no file any more.
  // The first must be carried, and the second must neither come back nor stop the merge.
  write_file(installed / "notes.txt", "added");
  fs::remove(installed / "user.db");

  const Files package = {
      {"app.exe", "exe 2"}, {"settings.ini", "volume=2"}, {"readme.txt", "readme 2"}, {"fresh.ini", "fresh=2"}};
  auto merge = [&](const TreeHashes& hashed) {
    // The previous merge changed the staging folder, so each call starts from the plain package
    // again.
    fs::remove_all(staging);
    make_files(staging, package);
    return merge_user_files(installed, staging, record_of(package), read_manifest(installed), {}, &hashed);
  };
  PreservationResult result = merge(ahead);
  // With a record even a program counts as the user's once it was changed: app.exe is kept and the
  // new one saved as app.exe.new. user.db appears in no list, because it was gone before the
  // merge.
  EXPECT_EQ(result.to_json(), (Json{{"kept", {"app.exe", "fresh.ini", "settings.ini"}},
                                    {"carried", {"notes.txt"}},
                                    {"dropped", Json::array()}}));
  EXPECT_EQ(snapshot(staging).files, (Files{{"app.exe", "exe 1, patched"},
                                            {"app.exe.new", "exe 2"},
                                            {"fresh.ini", "fresh=9"},
                                            {"fresh.ini.new", "fresh=2"},
                                            {"settings.ini", "volume=9"},
                                            {"settings.ini.new", "volume=2"},
                                            {"readme.txt", "readme 2"},
                                            {"notes.txt", "added"}}));

  // A file whose size and time still match is not read again: the hash made ahead decides.
  TreeHashes stale = ahead;
  // Only the hash in memory is altered; the file still holds "readme 1". That readme.txt is then
  // reported as kept proves that the given hash was used, because reading the file would have
  // matched the record.
  stale.at("readme.txt").hash = platform::sha256_hex("readme, edited");
  result = merge(stale);
  EXPECT_EQ(result.kept, (std::vector<std::string>{"app.exe", "fresh.ini", "readme.txt", "settings.ini"}));
}

TEST(Preserve, MergeFailureNamesTheFileAndLeavesTheInstalledFolderAlone) {
  TempDir dir;
  const fs::path installed = dir / "Tool";
  const fs::path staging = dir / ".Tool.staging";
  // The record passed below lists only app.exe, so data/user.txt counts as the user's and has to
  // be carried.
  make_files(installed, {{"app.exe", "exe 1"}, {"data/user.txt", "mine"}});
  // The new version ships a file where the user's file needs a folder.
  make_files(staging, {{"app.exe", "exe 2"}, {"data", "now a file"}});
  const Snapshot before = snapshot(installed);
  try {
    merge_user_files(installed, staging, record_of({{"app.exe", "exe 2"}, {"data", "now a file"}}),
                     record_of({{"app.exe", "exe 1"}}), {});
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    // The message must name the path in the staging folder that stood in the way, so the failure
    // can be traced to one file.
    EXPECT_NE(std::string(error.what()).find(path_utf8(staging / "data")), std::string::npos) << error.what();
  }
  // The merge gave up midway, and even then nothing in the installed folder may have moved or
  // changed.
  EXPECT_EQ(snapshot(installed), before);
}

}  // namespace
}  // namespace plivek::preserve
