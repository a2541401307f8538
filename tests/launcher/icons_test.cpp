/*
 * Checks how image files become data URLs and how icon extraction refuses bad input. Files are
 * written to a private folder and read back through file_data_url, which goes by the suffix alone
 * and does not look at the content: the same bytes serve for each image type. Extraction from real
 * programs needs Windows, so only the refusals are covered here, and an empty optional stands for
 * them throughout.
 */
#include "launcher/icons.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/test_support.h"

namespace plivek {
namespace {

TEST(FileDataUrl, AcceptsTheFourImageSuffixesInAnyCase) {
  test::TempDir dir;
  // Bytes that need padding and the upper half of the alphabet, so a non-standard encoder shows.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n\xff\xfe", 10);
  struct Case {
    const char* file;
    std::optional<std::string> media_type;
  };
  // An empty media type means that no URL is expected. Only the last suffix counts, so i.png.txt
  // is refused, and so is a file merely called png. The .jpeg spelling is not accepted, only .jpg.
  const Case cases[] = {
      {"a.ico", "image/x-icon"}, {"b.png", "image/png"},      {"c.PNG", "image/png"},   {"d.Svg", "image/svg+xml"},
      {"e.jpg", "image/jpeg"},   {"f.JPG", "image/jpeg"},     {"g.jpeg", std::nullopt}, {"h.gif", std::nullopt},
      {"png", std::nullopt},     {"i.png.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    test::write_file(dir / c.file, bytes);
    auto url = file_data_url(dir / c.file);
    if (!c.media_type) {
      EXPECT_FALSE(url) << c.file;
      continue;
    }
    ASSERT_TRUE(url) << c.file;
    // Ten bytes make three full groups of three and one byte over, hence 16 characters ending in
    // "==".
    EXPECT_EQ(*url, "data:" + *c.media_type + ";base64,iVBORw0KGgr//g==") << c.file;
  }
}

TEST(FileDataUrl, MissingFilesFoldersAndEmptyFiles) {
  test::TempDir dir;
  EXPECT_FALSE(file_data_url(dir / "missing.png"));
  std::filesystem::create_directories(dir / "folder.png");
  EXPECT_FALSE(file_data_url(dir / "folder.png")) << "a folder is not an image";
  test::write_file(dir / "empty.svg", "");
  // An empty file is still an image by its suffix, so the result is the bare prefix and not an
  // empty optional.
  EXPECT_EQ(file_data_url(dir / "empty.svg"), "data:image/svg+xml;base64,");
}

TEST(FileDataUrl, LargeFileRoundTripsWithoutLineBreaks) {
  test::TempDir dir;
  std::string bytes;
  for (int i = 0; i < 100000; ++i) {
    // 7 and 256 share no factor, so each run of 256 steps yields all the byte values, zero
    // included.
    bytes.push_back(static_cast<char>(i * 7 % 256));
  }
  test::write_file(dir / "big.ico", bytes);
  auto url = file_data_url(dir / "big.ico");
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/x-icon;base64,";
  ASSERT_EQ(url->substr(0, prefix.size()), prefix);
  EXPECT_EQ(base64_decode(url->substr(prefix.size())), bytes) << "canonical Base64 without line breaks";
}

TEST(ExeIcon, NoIconForMissingFilesOrBadSizes) {
  test::TempDir dir;
  EXPECT_FALSE(exe_icon_png(dir / "missing.exe"));
  EXPECT_FALSE(exe_icon_data_url(dir / "missing.exe"));
  test::write_file(dir / "not_a_program.exe", "MZ but nothing else");
  EXPECT_FALSE(exe_icon_png(dir / "not_a_program.exe"));
  EXPECT_FALSE(exe_icon_png(dir / "not_a_program.exe", 0));
}

}  // namespace
}  // namespace plivek
