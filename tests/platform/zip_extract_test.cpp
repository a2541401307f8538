/*
 * Extracts fixture archives and archives written on the spot into temporary folders, then compares
 * the resulting files with the expected map of path to content. The tests cover names that lead
 * outside the target, damaged entries, and work shared among threads. With several threads the
 * outcome must still equal that of unpacking one entry after the other, including progress counts,
 * the entry named in an error and which of two clashing names wins.
 */
#include "platform/zip_extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "../base/zip_test_data.h"
#include "base/text.h"
#include "base/zip/zip_reader.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_zip;
using test::zip_fixture;

// Every regular file under the folder, by its path relative to it in UTF-8.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      // The generic form has forward slashes on every system, so the keys can be compared with the
      // names used in the archives.
      files[path_utf8(item.path().lexically_relative(folder).generic_u8string())] = read_file(item.path());
    }
  }
  return files;
}

TEST(ZipExtract, UnpacksNestedFoldersEmptyFilesAndFolderEntries) {
  // The three archives must all unpack to the same tree, however each of them records it.
  for (const char* archive : {"infozip.zip", "infozip_nodirs.zip", "infozip_stream.zip"}) {
    TempDir dir;
    fs::path target = dir / "staging";  // created by the extraction
    std::vector<std::size_t> progress;
    std::size_t total = 0;
    ZipExtractOptions options;
    options.on_entry = [&](std::size_t done, std::size_t all) {
      progress.push_back(done);
      total = all;
    };
    extract_zip(zip_fixture(archive), target, options);
    EXPECT_EQ(files_under(target), test::tool_tree_contents()) << archive;
    EXPECT_TRUE(fs::is_directory(target / "tool" / "data" / "nested")) << archive;
    // One progress call per entry, the last of them reporting the full count.
    EXPECT_EQ(progress.size(), total) << archive;
    EXPECT_EQ(progress.back(), total) << archive;
  }
}

TEST(ZipExtract, WritesNonAsciiNamesAsTheyRead) {
  TempDir dir;
  extract_zip(zip_fixture("cp437.zip"), dir.path());
  EXPECT_EQ(read_file(dir.path() / utf8_path("\u00e4pfel") / utf8_path("gr\u00fc\u00dfe.txt")), "dos name\n");
}

TEST(ZipExtract, RefusesNamesThatLeaveTheFolderBeforeWritingAnything) {
  TempDir dir;
  fs::path target = dir / "staging";
  try {
    extract_zip(zip_fixture("python_names.zip"), target);
    FAIL() << "no error";
  } catch (const ZipError& error) {
    EXPECT_EQ(error.entry(), "../evil.txt");
    EXPECT_THAT(error.what(), ::testing::HasSubstr("outside the destination folder"));
  }
  // The target itself must not exist either: the names have to be checked before the folder is
  // created, not as each entry's turn comes.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

TEST(ZipExtract, DropsUnsafePartsWhenAskedSoEveryFileLandsInside) {
  TempDir dir;
  fs::path target = dir / "staging";
  ZipExtractOptions options;
  options.unsafe_names = ZipExtractOptions::UnsafeNames::drop;
  extract_zip(zip_fixture("python_names.zip"), target, options);
  const std::string unicode = "\u00fcn\u00efc\u00f8d\u00e9/\u30d5\u30a1\u30a4\u30eb.txt";
  // Each content quotes the name stored in the archive, which shows what became of it:
  // "../evil.txt" loses its "..", "C:/drive.txt" its drive, and the backslashes of
  // "dir\back\slash.txt" become folders.
  EXPECT_EQ(files_under(target), (std::map<std::string, std::string>{
                                     {"dir/back/slash.txt", "content of dir\\back\\slash.txt\n"},
                                     {"evil.txt", "content of ../evil.txt\n"},
                                     {"drive.txt", "content of C:/drive.txt\n"},
                                     {unicode, "content of " + unicode + "\n"},
                                     {"ok.txt", "content of ok.txt\n"},
                                 }));
  EXPECT_EQ(files_under(dir.path()).size(), 5u);  // nothing beside the staging folder
}

TEST(ZipExtract, StopsAtADamagedEntryWithoutLeavingItHalfWritten) {
  TempDir dir;
  // A checksum can only be judged once all the data has been read, so a bad one must not leave
  // behind what was already unpacked.
  EXPECT_THROW(extract_zip(zip_fixture("bad_crc.zip"), dir.path()), ZipError);
  EXPECT_FALSE(fs::exists(dir / "one.txt"));
}

// Enough files, in folders, that the extraction shares them out among threads.
std::map<std::string, std::string> many_files(int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) {
    // Name, size and letter all follow from the number: 199 gives lib3/part1/file199.dat with 199
    // * 53 % 4000 = 2547 times 'r'. Number 0 gives an empty file, so that case is covered as well.
    files["lib" + std::to_string(i % 7) + "/part" + std::to_string(i % 3) + "/file" + std::to_string(i) + ".dat"] =
        std::string(static_cast<std::size_t>(i * 53 % 4000), static_cast<char>('a' + i % 26));
  }
  return files;
}

TEST(ZipExtract, OnSeveralThreadsWritesWhatOneThreadWrites) {
  TempDir dir;
  auto files = many_files(400);
  write_zip(dir / "many.zip", files);
  for (std::size_t threads : {std::size_t{1}, std::size_t{8}}) {
    ZipExtractOptions options;
    options.threads = threads;
    std::vector<std::size_t> progress;
    std::mutex lock;
    std::set<std::size_t> seen;
    std::set<std::thread::id> writers;
    // Appends without taking the lock, unlike on_file below: the test relies on the on_entry calls
    // never overlapping, even with eight threads.
    options.on_entry = [&](std::size_t done, std::size_t) { progress.push_back(done); };
    options.on_file = [&](std::size_t index, const ZipEntry&) -> ZipReader::Sink {
      // This callback runs on the threads that write, so the two sets need the lock.
      std::lock_guard guard(lock);
      EXPECT_TRUE(seen.insert(index).second) << "entry " << index << " twice";
      writers.insert(std::this_thread::get_id());
      // An empty sink leaves the writing to the extraction, as the comparison of the files below
      // shows.
      return {};
    };
    fs::path target = dir / std::to_string(threads);
    extract_zip(dir / "many.zip", target, options);
    EXPECT_EQ(files_under(target), files) << threads << " threads";
    EXPECT_EQ(seen.size(), files.size());
    // On a machine with a single hardware thread one writer is expected even when eight were asked
    // for.
    if (threads == 1 || std::thread::hardware_concurrency() < 2) {
      EXPECT_EQ(writers.size(), 1u);
    } else {
      EXPECT_GT(writers.size(), 1u) << "the files were shared out";
    }
    std::vector<std::size_t> counted(files.size());
    std::iota(counted.begin(), counted.end(), std::size_t{1});
    // Comparing the whole sequence 1 to 400 also catches a count that is skipped, repeated or out
    // of order.
    EXPECT_EQ(progress, counted) << "one call per entry, counting up";
  }
}

TEST(ZipExtract, ADamagedEntryAmongManyFailsByItsNameAndLeavesNoPartOfIt) {
  TempDir dir;
  auto files = many_files(400);
  const std::string bad = "lib3/part1/file199.dat";
  // Guards the literal above: if many_files() changed its pattern, the name would match no entry
  // and nothing would be damaged.
  ASSERT_EQ(files.count(bad), 1u);
  write_zip(dir / "damaged.zip", files, {bad});
  try {
    extract_zip(dir / "damaged.zip", dir / "out");
    FAIL() << "no error";
  } catch (const ZipError& error) {
    EXPECT_EQ(error.entry(), bad);
    EXPECT_THAT(error.what(), ::testing::HasSubstr("CRC-32"));
  }
  EXPECT_FALSE(fs::exists(dir / "out" / utf8_path(bad)));
}

TEST(ZipExtract, NamesOfOneFileAmongManyAreWrittenInArchiveOrder) {
  // Where case does not count the later entry wins, as it does one entry after the other; where it
  // counts both stay.
  TempDir dir;
  auto files = many_files(200);
  files["Clash.txt"] = "first";
  files["clash.txt"] = "second";
  // The map sorts by bytes, so the archive holds "Clash.txt", then "clash.txt", then "lib0" ahead
  // of everything in the folder "lib0/". The file takes the name first, and the first entry that
  // needs the folder, lib0/part0/file0.dat, must be the one that fails.
  files["lib0"] = "a file where a folder is wanted";
  write_zip(dir / "clash.zip", files);
  try {
    extract_zip(dir / "clash.zip", dir / "out");
    FAIL() << "no error";
  } catch (const ZipError& error) {
    EXPECT_EQ(error.entry(), "lib0/part0/file0.dat") << "the same failure as one entry after the other";
  }
  files.erase("lib0");
  write_zip(dir / "clash.zip", files);
  // Goes to a fresh folder, since the failed attempt may have left files in "out".
  extract_zip(dir / "clash.zip", dir / "ok");
  // Finding "Clash.txt" is not enough, as a file system that ignores case finds it under either
  // spelling; equivalent() tells whether both names lead to one file.
  if (fs::exists(dir / "ok" / "Clash.txt") && fs::equivalent(dir / "ok" / "Clash.txt", dir / "ok" / "clash.txt")) {
    EXPECT_EQ(read_file(dir / "ok" / "clash.txt"), "second");
  } else {
    EXPECT_EQ(read_file(dir / "ok" / "Clash.txt"), "first");
    EXPECT_EQ(read_file(dir / "ok" / "clash.txt"), "second");
  }
}

}  // namespace
}  // namespace plivek::platform
