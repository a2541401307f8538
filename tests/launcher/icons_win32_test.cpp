// Icon extraction from real programs built with an icon resource (tests/helpers/make_test_icons.py).
#include <windows.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/base64.h"
#include "launcher/icons.h"
#include "platform/environment.h"
#include "support/test_support.h"

namespace plivek {
namespace {

// The channels are int so that expected values can be computed without wrapping and failures print
// numbers instead of characters.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// Lets GoogleTest show the two colours when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Rgba& p) {
  return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

struct Image {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;  // top row first
  // There is no range check; callers keep x and y inside the image.
  Rgba at(int x, int y) const { return pixels[static_cast<size_t>(y * width + x)]; }
};

// PNG stores numbers with the highest byte first, so the bytes 00 00 00 40 give 64. Going through
// unsigned char matters where char is signed: a byte of 0x80 or more would otherwise be
// sign-extended and spoil the higher bits.
std::uint32_t be32(const std::string& data, size_t at) {
  auto byte = [&](size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Picks whichever of left, up and up-left is nearest to left + up - up-left. Ties go to left, then
// up, and the decoder must keep that order to agree with the encoder. For 10, 20 and 15 the
// estimate is 15, the distances are 5, 5 and 0, and the result is 15.
int paeth(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a);
  int pb = std::abs(p - b);
  int pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Enough of PNG for what the extraction writes: 8-bit RGBA, not interlaced, any row filter.
std::optional<Image> decode_png(const std::string& png) {
  if (png.size() < 8 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    return std::nullopt;
  }
  Image image;
  std::string compressed;
  // A chunk is a length, a type, the data and a checksum: 4 + 4 + 4 bytes around the data, hence
  // the 12. The checksum is stepped over, not verified.
  for (size_t at = 8; at + 12 <= png.size();) {
    size_t length = be32(png, at);
    std::string type = png.substr(at + 4, 4);
    std::string data = png.substr(at + 8, length);
    if (type == "IHDR") {
      image.width = static_cast<int>(be32(data, 0));
      image.height = static_cast<int>(be32(data, 4));
      // Bytes 8, 9 and 12 of the header are bit depth, colour type and interlacing; colour type 6
      // is RGB with alpha.
      if (data[8] != 8 || data[9] != 6 || data[12] != 0) {
        ADD_FAILURE() << "not 8-bit RGBA: depth " << int(data[8]) << " colour type " << int(data[9]);
        return std::nullopt;
      }
    } else if (type == "IDAT") {
      // The image data may be split over several chunks that form one zlib stream, so they are
      // joined before unpacking.
      compressed += data;
    }
    at += 12 + length;
  }
  const size_t stride = static_cast<size_t>(image.width) * 4;
  // Each row has one filter byte in front of its pixels. At 64 by 64 the stride is 256 bytes, a
  // row takes 257 and the buffer 16448.
  std::vector<unsigned char> raw((stride + 1) * static_cast<size_t>(image.height));
  uLongf raw_size = static_cast<uLongf>(raw.size());
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                 static_cast<uLong>(compressed.size())) != Z_OK ||
      raw_size != raw.size()) {
    return std::nullopt;
  }
  // The row above the first one counts as zeros.
  std::vector<unsigned char> previous(stride, 0);
  for (int y = 0; y < image.height; ++y) {
    unsigned char* row = &raw[static_cast<size_t>(y) * (stride + 1)];
    int filter = row[0];
    unsigned char* line = row + 1;
    // The filter is undone in place from left to right, so line[i - 4], the same channel of the
    // pixel before, is already restored when it is needed. Sums wrap modulo 256 through the cast,
    // as PNG filtering requires.
    for (size_t i = 0; i < stride; ++i) {
      int left = i >= 4 ? line[i - 4] : 0;
      int up = previous[i];
      int up_left = i >= 4 ? previous[i - 4] : 0;
      int add = filter == 1   ? left
                : filter == 2 ? up
                : filter == 3 ? (left + up) / 2
                : filter == 4 ? paeth(left, up, up_left)
                              : 0;
      line[i] = static_cast<unsigned char>(line[i] + add);
    }
    for (int x = 0; x < image.width; ++x) {
      const unsigned char* p = line + x * 4;
      image.pixels.push_back({p[0], p[1], p[2], p[3]});
    }
    // The next row's filter refers to the restored bytes, so the copy is taken after the loop
    // above.
    previous.assign(line, line + stride);
  }
  return image;
}

// The formula of make_test_icons.py.
Rgba drawn(int x, int y, bool alpha) { return {4 * x, 4 * y, 200 - 2 * x, alpha ? 255 - 2 * x : 255}; }

// The icon programs are looked for in the test program's own folder.
std::filesystem::path probe(const char* kind) {
  return platform::program_dir() / (std::string("icon_probe_") + kind + ".exe");
}

TEST(ExeIconWin32, IconsComeOutAs64By64PngTopRowFirst) {
  for (bool alpha : {true, false}) {
    SCOPED_TRACE(alpha ? "icon with alpha" : "icon without alpha");
    auto exe = probe(alpha ? "alpha" : "opaque");
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    auto png = exe_icon_png(exe);
    ASSERT_TRUE(png);
    auto image = decode_png(*png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 64);
    ASSERT_EQ(image->height, 64);
    // Green grows with y and red with x, so a flipped or shifted image cannot match. With alpha,
    // the pixel at 40,31 must be 160,124,120,175. Exact equality also means that the colours are
    // not multiplied by alpha.
    for (int y : {0, 1, 31, 63}) {
      for (int x : {0, 1, 40, 63}) {
        EXPECT_EQ(image->at(x, y), drawn(x, y, alpha)) << "pixel " << x << "," << y;
      }
    }
    if (!alpha) {
      for (const auto& pixel : image->pixels) {
        ASSERT_EQ(pixel.a, 255) << "an icon without alpha is made fully opaque";
      }
    }
  }
}

TEST(ExeIconWin32, DataUrlCarriesThePngBytes) {
  auto exe = probe("alpha");
  auto png = exe_icon_png(exe);
  auto url = exe_icon_data_url(exe);
  ASSERT_TRUE(png);
  ASSERT_TRUE(url);
  const std::string prefix = "data:image/png;base64,";
  ASSERT_EQ(url->substr(0, prefix.size()), prefix);
  EXPECT_EQ(base64_decode(url->substr(prefix.size())), *png);
}

TEST(ExeIconWin32, ProgramWithoutIconResourceGivesNothing) {
  // A real program without an icon, so the missing resource is the reason for the empty result and
  // not an unreadable file.
  auto exe = platform::program_dir() / PLIVEK_ARGS_PROBE_NAME;
  ASSERT_TRUE(std::filesystem::exists(exe));
  EXPECT_FALSE(exe_icon_png(exe));
  EXPECT_FALSE(exe_icon_data_url(exe));
}

TEST(ExeIconWin32, RepeatedExtractionsLeakNoGdiOrUserObjects) {
  auto exe = probe("alpha");
  ASSERT_TRUE(exe_icon_png(exe));  // first call loads WIC and its own objects
  HANDLE process = ::GetCurrentProcess();
  DWORD gdi_before = ::GetGuiResources(process, GR_GDIOBJECTS);
  DWORD user_before = ::GetGuiResources(process, GR_USEROBJECTS);
  if (gdi_before == 0 && user_before == 0) {
    GTEST_SKIP() << "this system does not count GDI and USER objects (Wine answers 0)";
  }
  // Each round takes the successful and the failing path. One object lost per round would add 50,
  // far above the two allowed below for the system's own changes.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(exe_icon_png(exe));
    ASSERT_FALSE(exe_icon_png(platform::program_dir() / PLIVEK_ARGS_PROBE_NAME));
  }
  EXPECT_LE(::GetGuiResources(process, GR_GDIOBJECTS), gdi_before + 2);
  EXPECT_LE(::GetGuiResources(process, GR_USEROBJECTS), user_before + 2);
}

}  // namespace
}  // namespace plivek
