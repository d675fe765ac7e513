/*
 * Checks the built-in 8x15 font: that the decoded strip image matches the packed bit table, that
 * glyphs are distinct and leave a spacing column, and that DrawCharacter and DrawText place
 * glyphs, clip them and refuse codes outside 32..127. Glyph reads one character's cell straight
 * from the decoded strip, so drawn images can be compared with the font itself.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DrawTestUtil.h"
#include "KYRVision/Image/Draw/Draw.h"

using namespace KYRVision;
using KYRTest::Picture;

namespace {

using KYRTest::kBlack;
const PixelRGB kGreen = ColorPalette::Green.mRGB;

std::vector<std::string> Glyph(int code) {
  const ImageGray& font = FontBitmap8x15::image();
  std::vector<std::string> rows;
  for (int y = 0; y < 15; ++y) {
    std::string row;
    // Codes start at 32, so a glyph occupies the 8 columns from (code - 32) * 8; any nonzero value
    // counts as set.
    for (int x = 0; x < 8; ++x) row += font.at((code - 32) * 8 + x, y)[0] ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace

TEST(FontBitmap8x15, TableDecodesLeastSignificantBitFirst) {
  const ImageGray& font = FontBitmap8x15::image();
  // 96 glyphs of 8 columns give the 768-pixel width; 768 bits per row is 96 bytes, so the table
  // holds 15 * 96 = 1440 bytes.
  ASSERT_EQ(font.width(), 768);
  ASSERT_EQ(font.height(), 15);
  EXPECT_EQ(FontBitmap8x15::kBits.size(), 1440u);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 768; ++x) {
      const int bit = y * 768 + x;
      const int value = font.at(x, y)[0];
      ASSERT_TRUE(value == 0 || value == 255);
      // Bit index y * 768 + x selects byte bit / 8 and bit bit % 8 from the least significant end,
      // so byte y * 96 + (code - 32) holds row y of that glyph.
      ASSERT_EQ(value == 255, bool((FontBitmap8x15::kBits[bit / 8] >> (bit % 8)) & 1)) << x << "," << y;
    }
  // The left stroke of 'L' is bit 0 of its bytes, the foot fills bits 0 to 6.
  const int l = 'L' - 32;
  EXPECT_EQ(FontBitmap8x15::kBits[2 * 96 + l], 0x01);
  EXPECT_EQ(FontBitmap8x15::kBits[11 * 96 + l], 0x7f);
  // A second image() call must return the same object, not a new decode.
  EXPECT_EQ(&FontBitmap8x15::image(), &font) << "decoded once";
}

TEST(FontBitmap8x15, GlyphsAreDistinctAndLeaveASpacingColumn) {
  std::set<std::vector<std::string>> seen;
  for (int code = 32; code < 128; ++code) {
    const auto glyph = Glyph(code);
    bool any = false;
    for (const auto& row : glyph) {
      // Column 7 of each glyph stays empty so adjacent characters never touch; only the space may
      // be blank.
      EXPECT_EQ(row[7], '.') << "code " << code;
      any = any || row.find('#') != std::string::npos;
    }
    EXPECT_EQ(any, code != ' ') << "code " << code;
    // Inserting into the set fails on a repeated glyph.
    EXPECT_TRUE(seen.insert(glyph).second) << "code " << code << " repeats a glyph";
  }
  const std::vector<std::string> a = {"........", "........", "...#....", "..#.#...", ".#...#..", "#.....#.",
                                      "#.....#.", "#######.", "#.....#.", "#.....#.", "#.....#.", "#.....#.",
                                      "........", "........", "........"};
  EXPECT_EQ(Glyph('A'), a);
}

TEST(DrawCharacter, DrawsTheGlyphPixelByPixel) {
  ImageRGB image(8, 15, kBlack);
  EXPECT_TRUE(DrawCharacter(image, {0, 0}, kGreen, 'g'));
  EXPECT_EQ(Picture(image, kBlack), Glyph('g'));
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_TRUE(image.at(x, y) == kBlack || image.at(x, y) == kGreen);

  // Code 127 is the last glyph; drawing keeps what is under unset pixels.
  ImageRGB filled(8, 15, PixelRGB{{9, 9, 9}});
  EXPECT_TRUE(DrawCharacter(filled, {0, 0}, kGreen, char(127)));
  EXPECT_EQ(Picture(filled, PixelRGB{{9, 9, 9}}), Glyph(127));
}

TEST(DrawCharacter, GlyphHalfOutsideDrawsItsInsidePart) {
  ImageRGB image(10, 10, kBlack);
  // The glyph starts 3 columns left of and 4 rows above the image, so image pixel (x, y) shows
  // glyph cell (x + 3, y + 4) where that cell exists.
  EXPECT_TRUE(DrawCharacter(image, {-3, -4}, kGreen, '#'));
  const auto glyph = Glyph('#');
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const int gx = x + 3, gy = y + 4;
      const bool set = gx < 8 && gy < 15 && glyph[gy][gx] == '#';
      EXPECT_EQ(image.at(x, y), set ? kGreen : kBlack) << x << "," << y;
    }
  ImageRGB far(10, 10, kBlack);
  EXPECT_TRUE(DrawCharacter(far, {100, 100}, kGreen, 'A')) << "outside is still a drawable code";
}

TEST(DrawCharacter, RefusesCodesOutsideTheFont) {
  // Control codes and codes from 128 up are refused and leave the image unchanged; the cast to
  // unsigned char prints them as 0..255.
  for (char c : {char(0), char(10), char(31), char(128), char(200), char(255)}) {
    ImageRGB image(8, 15, kBlack);
    EXPECT_FALSE(DrawCharacter(image, {0, 0}, kGreen, c)) << int(static_cast<unsigned char>(c));
    EXPECT_EQ(KYRTest::CountChanged(image, kBlack), 0);
  }
  ImageRGB image(8, 15, kBlack);
  // Space is a valid code that draws nothing.
  EXPECT_TRUE(DrawCharacter(image, {0, 0}, kGreen, ' '));
  EXPECT_EQ(KYRTest::CountChanged(image, kBlack), 0);
}

TEST(DrawText, GlyphsEightPixelsApartUpToARefusedCharacter) {
  ImageRGB text(40, 15, kBlack);
  // char(200) stops the text, so the 'x' after it is never drawn; the expected image holds only
  // 'H' at x 0 and 'i' at x 8.
  DrawText(text, {0, 0}, kGreen, std::string("Hi") + char(200) + "x");
  ImageRGB expected(40, 15, kBlack);
  DrawCharacter(expected, {0, 0}, kGreen, 'H');
  DrawCharacter(expected, {8, 0}, kGreen, 'i');
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(text.at(x, y), expected.at(x, y)) << x << "," << y;

  // Text starting beyond the right edge ends at once, without walking past INT_MAX.
  ImageRGB far(10, 10, kBlack);
  DrawText(far, {2147483647 - 3, 0}, kGreen, "MMMMMMMM");
  EXPECT_EQ(Picture(far, kBlack), Picture(ImageRGB(10, 10, kBlack), kBlack));
}
