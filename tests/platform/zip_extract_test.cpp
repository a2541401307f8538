#include "platform/zip_extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../base/zip_test_data.h"
#include "base/text.h"
#include "base/zip/zip_reader.h"
#include "support/test_support.h"

namespace plivek::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::zip_fixture;

// Every regular file under the folder, by its path relative to it in UTF-8.
std::map<std::string, std::string> files_under(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(folder)) {
    if (item.is_regular_file()) {
      files[path_utf8(item.path().lexically_relative(folder).generic_u8string())] = read_file(item.path());
    }
  }
  return files;
}

TEST(ZipExtract, UnpacksNestedFoldersEmptyFilesAndFolderEntries) {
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
  EXPECT_THROW(extract_zip(zip_fixture("bad_crc.zip"), dir.path()), ZipError);
  EXPECT_FALSE(fs::exists(dir / "one.txt"));
}

}  // namespace
}  // namespace plivek::platform
