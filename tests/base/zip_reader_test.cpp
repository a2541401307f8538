/*
 * Reads fixture archives through ZipReader and compares what comes out with contents rebuilt in
 * code, then checks the helpers that decode and clean entry names. A test opens an archive, takes
 * its entry list and unpacks entries through a callback or into a file. Contents are compared with
 * tool_tree_contents(), so the fixtures and that function have to agree. Damaged archives run
 * through one parameterized test that records whether opening or reading throws, and which entry
 * the error names.
 */
#include "base/zip/zip_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "base/text.h"
#include "base/zip/zip_names.h"
#include "support/test_support.h"
#include "zip_test_data.h"

namespace plivek {
namespace {

using test::zip_fixture;
using ::testing::HasSubstr;

// Gathers the pieces the reader hands to the callback. Each view is copied into the string before
// the callback returns, so no piece is held on to. A ZipError from a damaged entry passes through
// to the caller, which BrokenArchives relies on.
std::string read_all(ZipReader& reader, const ZipEntry& entry, std::size_t chunk = ZipReader::DEFAULT_CHUNK) {
  std::string out;
  reader.read_entry(
      entry, [&](std::string_view piece) { out += piece; }, chunk);
  return out;
}

// The result refers into the reader's own list, so the reader must outlive it; the tests therefore
// keep the reader in a variable. An unknown name throws, which fails the test with the name in the
// message.
const ZipEntry& find_entry(const ZipReader& reader, const std::string& name) {
  for (const auto& entry : reader.entries()) {
    if (entry.name == name) {
      return entry;
    }
  }
  throw std::runtime_error("no entry " + name);
}

// What one packing run should show: has_folders says whether folders have entries of their own,
// has_descriptors whether at least one entry carries flag bit 3.
struct ToolArchive {
  const char* file;
  bool has_folders;
  bool has_descriptors;
};

class ToolArchives : public ::testing::TestWithParam<ToolArchive> {};

// Every way Info-ZIP writes the same tree reads back to the same files.
TEST_P(ToolArchives, ReadBackTheTreeTheToolPacked) {
  ZipReader reader(zip_fixture(GetParam().file));
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  bool any_descriptor = false;
  for (const auto& entry : reader.entries()) {
    if (entry.is_dir) {
      folders.insert(entry.name);
      // A folder entry can be read like a file and gives no bytes, so callers need no special case
      // for it.
      EXPECT_EQ(read_all(reader, entry), "");
    } else {
      files[entry.name] = read_all(reader, entry);
    }
    // Bit 3 means the CRC and sizes follow the data in a descriptor instead of standing in the
    // local header. One such entry is enough to set the result.
    any_descriptor = any_descriptor || (entry.flags & 0x0008) != 0;
  }
  // Comparing whole maps catches a missing, an extra and an altered file alike.
  EXPECT_EQ(files, test::tool_tree_contents());
  EXPECT_EQ(any_descriptor, GetParam().has_descriptors);
  if (GetParam().has_folders) {
    EXPECT_EQ(folders, (std::set<std::string>{"tool/", "tool/bin/", "tool/data/", "tool/data/nested/", "tool/sub/"}));
  } else {
    EXPECT_TRUE(folders.empty());
  }

  const ZipEntry& script = find_entry(reader, "tool/bin/run.sh");
  ASSERT_TRUE(script.unix_mode.has_value());
  // The mode keeps the file type as well as the permissions: 0100000 for a regular file plus 0755.
  EXPECT_EQ(*script.unix_mode, 0100755u);
  const ZipEntry& readme = find_entry(reader, "tool/readme.txt");
  EXPECT_EQ(readme.method, 8);
  // 200 lines of 20 fixed characters make 4000, and the numbers 0 to 199 add 10 + 180 + 300
  // digits: 4490.
  EXPECT_EQ(readme.size, 4490u);
  EXPECT_LT(readme.compressed_size, readme.size);
  // The year is the full calendar year, not the count from 1980 that the DOS date field stores.
  EXPECT_GE(readme.modified.year, 2020);
  EXPECT_TRUE(readme.modified.month >= 1 && readme.modified.month <= 12);
}

INSTANTIATE_TEST_SUITE_P(InfoZip, ToolArchives,
                         ::testing::Values(ToolArchive{"infozip.zip", true, false},
                                           ToolArchive{"infozip_nodirs.zip", false, false},
                                           ToolArchive{"infozip_descriptors.zip", true, true},
                                           ToolArchive{"infozip_stream.zip", true, true}));

TEST(ZipReader, ReadsTheArchiveComment) {
  EXPECT_EQ(ZipReader(zip_fixture("infozip.zip")).comment(), "Plivek test archive");
  // An archive without a comment gives an empty string, not an error.
  EXPECT_EQ(ZipReader(zip_fixture("infozip_nodirs.zip")).comment(), "");
}

TEST(ZipReader, ReadsAnEntryStreamedFromStandardInput) {
  ZipReader reader(zip_fixture("infozip_stdin.zip"));
  ASSERT_EQ(reader.entries().size(), 1u);
  const ZipEntry& entry = reader.entries()[0];
  EXPECT_EQ(entry.name, "-");
  // The size of piped input is unknown when the local header is written, so it has to follow in a
  // descriptor.
  EXPECT_NE(entry.flags & 0x0008, 0);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    expected += "streamed from standard input\n";
  }
  EXPECT_EQ(read_all(reader, entry), expected);
}

TEST(ZipReader, ReadsZip64SizesAndOffsets) {
  // Every size and offset of this archive sits in ZIP64 fields; the 32-bit ones are saturated.
  ZipReader reader(zip_fixture("python_zip64.zip"));
  ASSERT_EQ(reader.entries().size(), 2u);
  auto tree = test::tool_tree_contents();
  EXPECT_EQ(read_all(reader, find_entry(reader, "big/deflated.txt")), tree["tool/readme.txt"]);
  const ZipEntry& stored = find_entry(reader, "big/stored.bin");
  EXPECT_EQ(stored.method, 0);
  // This only shows that the entry is not the first in the file. The read below is the real proof
  // of the offset, since a wrong one would miss the entry's data.
  EXPECT_GT(stored.header_offset, 0u);
  EXPECT_EQ(read_all(reader, stored), tree["tool/data/nested/deep.bin"]);
}

TEST(ZipReader, DeliversEntriesInChunksOfTheRequestedSize) {
  ZipReader reader(zip_fixture("infozip.zip"));
  for (const char* name : {"tool/readme.txt", "tool/bin/run.sh"}) {  // deflated and stored
    std::string out;
    std::size_t largest = 0;
    int pieces = 0;
    reader.read_entry(
        find_entry(reader, name),
        [&](std::string_view piece) {
          largest = std::max(largest, piece.size());
          ++pieces;
          out += piece;
        },
        7);
    EXPECT_EQ(out, test::tool_tree_contents()[name]) << name;
    EXPECT_LE(largest, 7u) << name;
    // The size limit alone would allow a stream of the right bytes in odd portions; this ties the
    // count to it. For 4490 bytes it asks for at least 641 pieces, for the 21 bytes of run.sh at
    // least 3.
    EXPECT_GE(pieces, static_cast<int>(out.size() / 7)) << name;
  }
}

TEST(ZipReader, DecodesNamesByTheirFlag) {
  ZipReader python(zip_fixture("python_names.zip"));
  std::vector<std::string> names;
  for (const auto& entry : python.entries()) {
    names.push_back(entry.name);
  }
  // Names come out as recorded, backslashes, "../" and drive included. Turning them into paths
  // that stay in a folder is left to safe_entry_path and sanitized_entry_path.
  EXPECT_EQ(names, (std::vector<std::string>{"dir\\back\\slash.txt", "../evil.txt", "C:/drive.txt",
                                             "\u00fcn\u00efc\u00f8d\u00e9/\u30d5\u30a1\u30a4\u30eb.txt", "ok.txt"}));
  EXPECT_EQ(read_all(python, python.entries()[3]),
            "content of \u00fcn\u00efc\u00f8d\u00e9/\u30d5\u30a1\u30a4\u30eb.txt\n");

  ZipReader dos(zip_fixture("cp437.zip"));
  ASSERT_EQ(dos.entries().size(), 1u);
  EXPECT_EQ(dos.entries()[0].name, "\u00e4pfel/gr\u00fc\u00dfe.txt");
  EXPECT_FALSE(dos.entries()[0].unix_mode.has_value());  // made on DOS
}

TEST(ZipNames, Cp437CoversTheWholeUpperHalf) {
  std::string all;
  // The counter is an int because an unsigned char would wrap from 0xFF to 0 and the loop would
  // not end.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    all += static_cast<char>(byte);
  }
  std::string utf8 = cp437_to_utf8(all);
  EXPECT_TRUE(is_valid_utf8(utf8));
  // Bytes 0x80 and 0x81 become two characters of two UTF-8 bytes each, hence four bytes.
  EXPECT_EQ(utf8.substr(0, 4), "\u00c7\u00fc");
  EXPECT_EQ(cp437_to_utf8("\xb0\xdb\xfe\xff"), "\u2591\u2588\u25a0\u00a0");
  EXPECT_EQ(cp437_to_utf8("plain/ascii.txt"), "plain/ascii.txt");
}

TEST(ZipNames, RejectsMalformedUtf8) {
  // In order: a sequence cut short, an overlong "/", a surrogate, a code point above U+10FFFF, a
  // byte UTF-8 does not use, and a continuation byte with no lead.
  for (const char* bad : {"\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "a\x80"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_utf8("\u00e9\u30d5\U0001F600"));
}

TEST(ZipNames, EntryPathsStayInsideTheDestination) {
  // `safe` is empty when the name must be refused; `sanitized` is the nearest usable path and
  // always exists, though it can be the empty string.
  struct Case {
    const char* name;
    std::optional<std::string> safe;
    std::string sanitized;
  };
  // Sanitizing drops an offending part and does not resolve it: "a/../../evil.txt" loses both ".."
  // and keeps "a", giving "a/evil.txt". Empty and "." parts are dropped without making a name
  // unsafe. An empty name counts as safe and stays empty.
  const Case cases[] = {
      {"tool/bin/run.sh", "tool/bin/run.sh", "tool/bin/run.sh"},
      {"dir\\back\\slash.txt", "dir/back/slash.txt", "dir/back/slash.txt"},
      {"./a//b/./c.txt", "a/b/c.txt", "a/b/c.txt"},
      {"folder/", "folder", "folder"},
      {"../evil.txt", std::nullopt, "evil.txt"},
      {"a/../../evil.txt", std::nullopt, "a/evil.txt"},
      {"..\\..\\evil.txt", std::nullopt, "evil.txt"},
      {"/etc/passwd", std::nullopt, "etc/passwd"},
      {"\\\\server\\share\\x.txt", std::nullopt, "server/share/x.txt"},
      {"C:/drive.txt", std::nullopt, "drive.txt"},
      {"c:\\windows\\x.dll", std::nullopt, "windows/x.dll"},
      {"C:relative.txt", std::nullopt, "relative.txt"},
      {"a/.../b.txt", std::nullopt, "a/b.txt"},
      {"a/.. /b.txt", std::nullopt, "a/b.txt"},
      {"..", std::nullopt, ""},
      {"", "", ""},
      {".hidden/..x", ".hidden/..x", ".hidden/..x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_entry_path(c.name), c.safe) << c.name;
    EXPECT_EQ(sanitized_entry_path(c.name), c.sanitized) << c.name;
  }
  // The length is passed because a plain literal would end at the zero byte and test only "a".
  EXPECT_EQ(safe_entry_path(std::string("a\0b", 3)), std::nullopt);
  // Inside a name a drive means nothing on Linux, but on Windows it would replace the folder joined before it.
#ifdef _WIN32
  EXPECT_EQ(safe_entry_path("a/C:x.txt"), std::nullopt);
  // The whole part goes here, while a drive at the start of a name, as in "C:relative.txt", loses
  // just the "C:".
  EXPECT_EQ(sanitized_entry_path("a/C:x.txt"), "a");
#else
  EXPECT_EQ(safe_entry_path("a/C:x.txt"), "a/C:x.txt");
#endif
}

// Where the fault shows: at open for damage to the archive's structure, at read for damage to an entry.
struct Broken {
  const char* file;
  // True when the constructor must throw, false when it must succeed and a later read throws.
  bool at_open;
  // The name ZipError::entry() must give, empty when the fault belongs to the archive as a whole.
  const char* entry;
  const char* problem;
};

class BrokenArchives : public ::testing::TestWithParam<Broken> {};

TEST_P(BrokenArchives, AreRefusedNamingArchiveAndEntry) {
  const Broken& c = GetParam();
  std::string message;
  try {
    ZipReader reader(zip_fixture(c.file));
    ASSERT_FALSE(c.at_open) << "opened without complaint";
    for (const auto& entry : reader.entries()) {
      read_all(reader, entry);
    }
    // FAIL returns from the test, so the checks on the message run only after a ZipError was
    // caught. Another kind of exception escapes and fails the test too.
    FAIL() << "read without complaint";
  } catch (const ZipError& error) {
    message = error.what();
    EXPECT_EQ(error.entry(), c.entry);
  }
  EXPECT_THAT(message, HasSubstr(c.file));
  if (*c.entry != '\0') {
    EXPECT_THAT(message, HasSubstr(std::string("entry \"") + c.entry + "\""));
  }
  EXPECT_THAT(message, HasSubstr(c.problem));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BrokenArchives,
    ::testing::Values(Broken{"truncated.zip", true, "", "is not a zip archive or is truncated"},
                      Broken{"directory_outside.zip", true, "", "central directory points outside the file"},
                      Broken{"overlapping.zip", true, "inner.txt", "overlaps entry \"outer.txt\""},
                      Broken{"bad_crc.zip", false, "one.txt", "fails the CRC-32 check"},
                      Broken{"encrypted.zip", false, "tool/readme.txt", "is encrypted"},
                      Broken{"method12.zip", false, "packed.txt", "compression method 12"},
                      Broken{"size_mismatch.zip", false, "rows.txt", "unpacks to more than the recorded 100 bytes"},
                      Broken{"short_data.zip", false, "rows.txt", "ends early"},
                      Broken{"stored_size_mismatch.zip", false, "one.txt", "sizes do not match"}));

TEST(ZipReader, RefusesAMissingFile) {
  test::TempDir dir;
  EXPECT_THROW(ZipReader(dir / "absent.zip"), ZipError);
  // This file exists but lacks the end record that even a zip without entries has.
  test::write_file(dir / "empty.zip", "");
  EXPECT_THROW(ZipReader(dir / "empty.zip"), ZipError);
}

TEST(ZipReader, ExtractsAnEntryAndLeavesNoFileWhenItIsDamaged) {
  test::TempDir dir;
  ZipReader good(zip_fixture("infozip.zip"));
  good.extract_entry(find_entry(good, "tool/data/nested/deep.bin"), dir / "deep.bin");
  EXPECT_EQ(test::read_file(dir / "deep.bin"), test::tool_tree_contents()["tool/data/nested/deep.bin"]);
  // An entry of zero bytes delivers no content, yet its file must still be created.
  good.extract_entry(find_entry(good, "tool/empty.txt"), dir / "empty.txt");
  EXPECT_EQ(test::read_file(dir / "empty.txt"), "");

  ZipReader bad(zip_fixture("bad_crc.zip"));
  EXPECT_THROW(bad.extract_entry(find_entry(bad, "one.txt"), dir / "one.txt"), ZipError);
  // The CRC can be judged only after the last byte is unpacked, so a failure this late must still
  // leave nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "one.txt"));
  bad.extract_entry(find_entry(bad, "two.txt"), dir / "two.txt");  // its neighbour is sound
  EXPECT_EQ(test::read_file(dir / "two.txt").size(), 52u);
}

TEST(ZipReader, ReportsAFileThatCannotBeCreated) {
  test::TempDir dir;
  ZipReader reader(zip_fixture("infozip.zip"));
  try {
    // The parent folder is missing and extract_entry does not make it; creating folders is up to
    // the caller.
    reader.extract_entry(find_entry(reader, "tool/readme.txt"), dir / "missing-folder" / "readme.txt");
    FAIL() << "no error";
  } catch (const ZipError& error) {
    EXPECT_THAT(error.what(), HasSubstr("cannot create the file"));
    EXPECT_THAT(error.what(), HasSubstr("tool/readme.txt"));
  }
}

}  // namespace
}  // namespace plivek
