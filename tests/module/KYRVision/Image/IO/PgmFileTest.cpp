/*
 * Tests ReadPGM, the reader that lower-case ".pgm" files go to, and SavePGM. Each case writes a P5
 * file to a temporary folder and reads it back; refused files come back as empty images. Pgm makes
 * pixel i hold i & 0xff, so a correct read can be checked by index alone.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "KYRVision/Image/IO/ImageFile.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// A header followed by `pixels` bytes counting up from 0.
std::string Pgm(const std::string& header, std::size_t pixels) {
  std::string text = header;
  // Pixel bytes wrap back to 0 after 255.
  for (std::size_t i = 0; i < pixels; ++i) text += char(i & 0xff);
  return text;
}

}  // namespace

TEST(PgmFile, ReadsHeadersAsWrittenAndRefusesBadOnes) {
  const struct {
    const char* what;
    std::string file;
    int width, height;  // 0 x 0: refused
  } cases[] = {
      {"plain", Pgm("P5\n4 3\n255\n", 12), 4, 3},
      {"two comments", Pgm("P5\n# made by hand\n# second\n4 3\n255\n", 12), 4, 3},
      {"hexadecimal width", Pgm("P5\n0x10 2\n255\n", 32), 16, 2},
      {"octal width", Pgm("P5\n010 2\n255\n", 16), 8, 2},
      {"trailing bytes", Pgm("P5\n4 3\n255\n", 20), 4, 3},
      {"one byte short", Pgm("P5\n4 3\n255\n", 11), 0, 0},
      {"no pixels", "P5\n4 3\n255\n", 0, 0},
      {"ascii grey", Pgm("P2\n4 3\n255\n", 12), 0, 0},
      {"colour", Pgm("P6\n4 3\n255\n", 36), 0, 0},
      {"empty", "", 0, 0},
      {"magic only", "P5\n", 0, 0},
      {"no maximum line", "P5\n4 3\n", 0, 0},
      {"size missing", Pgm("P5\n\n255\n", 12), 0, 0},
      {"height missing", Pgm("P5\n4\n255\n", 12), 0, 0},
      {"letters", Pgm("P5\nab cd\n255\n", 12), 0, 0},
      {"zero width", Pgm("P5\n0 3\n255\n", 12), 0, 0},
      {"negative height", Pgm("P5\n4 -3\n255\n", 12), 0, 0},
      {"oversize", Pgm("P5\n100000 100000\n255\n", 16), 0, 0},
      {"overflowing", Pgm("P5\n99999999999999999999999 2\n255\n", 16), 0, 0},
      {"just past the limit", Pgm("P5\n16385 1\n255\n", 16385), 0, 0},
      {"only comments", "P5\n#\n#\n#\n", 0, 0},
  };
  KYRTest::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("case.pgm");
    // Truncating makes each case replace the previous file in full.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
    const ImageGray image = ReadPGM(path);
    EXPECT_EQ(image.size(), Eigen::Vector2i(c.width, c.height));
    if (c.width > 0) {
      ASSERT_TRUE(image.isContiguous());
      // In a contiguous image pixel i is file byte i after the header, e.g. index 256 holds 0
      // again.
      for (int i = 0; i < c.width * c.height; ++i) EXPECT_EQ(image.mData[i][0], i & 0xff);
    } else {
      EXPECT_TRUE(image.empty());
    }
  }
  // A file that cannot be opened also yields an empty image, not an exception.
  EXPECT_TRUE(ReadPGM(dir.file("missing.pgm")).empty());
}

// Comments are skipped only before the size line: a later one is taken as
// the maximum line, and the real maximum line becomes the first pixels.
TEST(PgmFile, CommentAfterTheSizeLineIsNotSkipped) {
  KYRTest::TempDir dir;
  std::ofstream(dir.file("late.pgm"), std::ios::binary) << Pgm("P5\n4 3\n# late\n255\n", 12);
  const ImageGray image = ReadPGM(dir.file("late.pgm"));
  ASSERT_EQ(image.size(), Eigen::Vector2i(4, 3));
  // "# late" was taken as the maximum line, so "255\n" fills pixels 0 to 3 of row 0 as '2', '5',
  // '5', '\n'.
  EXPECT_EQ(image.at(0, 0)[0], '2');
  EXPECT_EQ(image.at(3, 0)[0], '\n');
  // Row 1 starts at the fifth byte after the header, which is the first counting byte, 0.
  EXPECT_EQ(image.at(0, 1)[0], 0);
}

// ".pgm" in lower case goes to ReadPGM, anything else to the general Netpbm
// reader, whose standard header has no hexadecimal width.
TEST(PgmFile, OnlyTheLowerCaseExtensionUsesTheOwnReader) {
  KYRTest::TempDir dir;
  const std::string file = Pgm("P5\n0x4 3\n255\n", 12);
  std::ofstream(dir.file("frame.pgm"), std::ios::binary) << file;
  std::ofstream(dir.file("frame.PGM"), std::ios::binary) << file;
  EXPECT_EQ(ReadImage<PixelGray>(dir.file("frame.pgm")).size(), Eigen::Vector2i(4, 3));
  // The general reader rejects the "0x4" width, so the upper-case file reads as empty.
  EXPECT_TRUE(ReadImage<PixelGray>(dir.file("frame.PGM")).empty());
  // The RGB reader always uses the general reader, which expands grey to three channels.
  const ImageGray gray = KYRTest::RandomImage<PixelGray>(5, 3, 12);
  ASSERT_TRUE(SavePGM(gray, dir.file("std.pgm")));
  const ImageRGB colour = ReadImage<PixelRGB>(dir.file("std.pgm"));
  ASSERT_EQ(colour.size(), gray.size());
  // The first and third channels both carry the grey value.
  EXPECT_EQ(colour.at(4, 2)[0], gray.at(4, 2)[0]);
  EXPECT_EQ(colour.at(4, 2)[2], gray.at(4, 2)[0]);
}

TEST(PgmFile, WriterProducesTheExactHeaderAndViewPixels) {
  KYRTest::TempDir dir;
  ImageGray parent(6, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) parent.at(x, y)[0] = std::uint8_t(10 * y + x);
  // The view covers columns 1–3 of rows 1–2, values 11, 12, 13, 21, 22, 23 (hex 0b 0c 0d 15 16
  // 17). Only these pixels follow the header.
  ASSERT_TRUE(SavePGM(parent.roi(1, 1, 3, 2), dir.file("v.pgm")));
  std::ifstream in(dir.file("v.pgm"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, std::string("P5\n3 2\n255\n") + "\x0b\x0c\x0d\x15\x16\x17");
}
