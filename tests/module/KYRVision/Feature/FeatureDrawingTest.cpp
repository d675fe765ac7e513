/*
 * Checks the match and corner drawing functions by reading single pixels back from RGB canvases.
 * Flat grey inputs make any pixel that differs from the grey value a drawn mark. The side-by-side
 * and overlaid match drawings are checked for canvas size, the grey background, cyan circles and
 * joining lines at matched points, skipped masked matches, and refusal of inconsistent input
 * without touching the canvas. A last test checks corner crosses, rings coloured by pyramid level,
 * and a red caption.
 */
#include <gtest/gtest.h>

#include <vector>

#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/Draw/ColorPalette.h"

using namespace KYRVision;

namespace {

// Every match mark and corner cross below is expected in this colour.
const PixelRGB kCyan = ColorPalette::Cyan.mRGB;

ImageGray Flat(int width, int height, std::uint8_t value) { return ImageGray(width, height, PixelGray{{value}}); }

PixelRGB Grey(std::uint8_t v) { return PixelRGB{{v, v, v}}; }

}  // namespace

TEST(MatchDrawing, SideBySideJoinsMatchedPoints) {
  const ImageGray left = Flat(40, 30, 10), right = Flat(40, 30, 20);
  const std::vector<RawCorner> points1 = {{10, 10, 0}, {1, 5, 0}, {30, 20, 0}};
  const std::vector<RawCorner> points2 = {{20, 16, 0}, {25, 25, 0}, {38, 5, 0}};
  // Drawn; first point at x = 1; masked out; second point at x = width - 2.
  const std::vector<IndexMatch> matches = {{0, 0}, {1, 1}, {2, 1}, {0, 2}};
  const std::vector<bool> mask = {true, true, false, true};
  ImageRGB canvas;
  // Side by side, the canvas is both widths together (40 + 40 = 80) and the right image starts at
  // x = 40.
  ASSERT_TRUE(DrawMatchesSideBySide(matches, left, right, points1, points2, mask, canvas));
  ASSERT_EQ(80, canvas.width());
  ASSERT_EQ(30, canvas.height());
  // (3, 28) and (43, 28) are away from every mark, so they show the two backgrounds.
  EXPECT_EQ(Grey(10), canvas.at(3, 28));
  EXPECT_EQ(Grey(20), canvas.at(43, 28));
  // Circles of radius 2 around both ends, the second shifted by the width, and the line.
  EXPECT_EQ(kCyan, canvas.at(12, 10));
  // The second point (20, 16) is shifted to (60, 16), and its circle of radius 2 reaches (62, 16).
  EXPECT_EQ(kCyan, canvas.at(62, 16));
  // The line from (10, 10) to (60, 16) passes y = 10 + 6 * 25 / 50 = 13 at x = 35.
  EXPECT_EQ(kCyan, canvas.at(35, 13));
  // Nothing of the three others: their circles would cover these pixels.
  EXPECT_EQ(Grey(10), canvas.at(3, 5));
  EXPECT_EQ(Grey(10), canvas.at(32, 20));
  EXPECT_EQ(Grey(20), canvas.at(65 + 13, 5));
}

TEST(MatchDrawing, OverlaidDrawsOnTheSecondImage) {
  const ImageGray first = Flat(40, 30, 10), second = Flat(40, 30, 20);
  ImageRGB canvas;
  // The overlaid canvas is one image wide and takes the second image (grey 20) as its background.
  ASSERT_TRUE(DrawMatchesOverlaid({{0, 0}}, first, second, {{5, 5, 0}}, {{25, 15, 0}}, {true}, canvas));
  ASSERT_EQ(40, canvas.width());
  EXPECT_EQ(Grey(20), canvas.at(35, 25));
  EXPECT_EQ(kCyan, canvas.at(27, 15));  // circle at the second point
  // The line from (5, 5) to (25, 15) rises by one half per column, so it reaches y = 10 at x = 15.
  EXPECT_EQ(kCyan, canvas.at(15, 10));  // line from the first point
  EXPECT_EQ(Grey(20), canvas.at(7, 5));  // no circle at the first point
}

TEST(MatchDrawing, RefusesInconsistentInput) {
  const ImageGray image = Flat(40, 30, 10);
  const std::vector<RawCorner> points = {{10, 10, 0}, {20, 20, 0}};
  struct Case {
    const char* name;
    ImageGray second;
    std::vector<IndexMatch> matches;
    std::vector<bool> mask;
  };
  const Case cases[] = {
      {"other size", Flat(41, 30, 10), {{0, 0}}, {true}},
      {"query index beyond its points", image, {{2, 0}}, {true}},
      {"train index beyond its points", image, {{0, 7}}, {true}},
      {"mask shorter than the matches", image, {{0, 0}, {1, 1}}, {true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool sideBySide : {true, false}) {
      // The canvas starts as 3 by 3 so that a refused call can be seen to leave its size alone.
      ImageRGB canvas(3, 3, kCyan);
      const bool ok = sideBySide ? DrawMatchesSideBySide(c.matches, image, c.second, points, points, c.mask, canvas)
                                 : DrawMatchesOverlaid(c.matches, image, c.second, points, points, c.mask, canvas);
      EXPECT_FALSE(ok);
      EXPECT_EQ(3, canvas.width());
    }
  }
}

TEST(FastCornerDrawing, CrossesRingsAndCount) {
  ImageRGB image(120, 80, Grey(0));
  std::vector<FastCorner> corners(5);
  const int xs[] = {20, 40, 60, 80, 1};
  for (int i = 0; i < 5; ++i) {
    corners[std::size_t(i)].pyramidX = xs[i];
    corners[std::size_t(i)].pyramidY = 20;
    // Levels 0 to 3 in turn; the fifth corner gets level 0 at x = 1.
    corners[std::size_t(i)].level = std::int8_t(i % 4);
  }
  FastCornerDetector detector;
  detector.drawCorners(corners, image);
  for (int x : {20, 40, 60, 80}) {
    EXPECT_EQ(kCyan, image.at(x, 20)) << x;
    EXPECT_EQ(kCyan, image.at(x, 19)) << x;
    EXPECT_EQ(kCyan, image.at(x - 1, 20)) << x;
  }
  EXPECT_EQ(Grey(0), image.at(1, 20));  // too close to the edge for a cross
  EXPECT_EQ(Grey(0), image.at(23, 20));  // level 0: no ring
  // The ring radius grows with level (3, 5 and 7 pixels right of the centre here), and each level
  // has its own colour.
  EXPECT_EQ(ColorPalette::Blue.mRGB, image.at(43, 20));
  EXPECT_EQ(ColorPalette::Green.mRGB, image.at(65, 20));
  EXPECT_EQ(ColorPalette::Red.mRGB, image.at(87, 20));
  // The caption is written in red from (10, H - 20).
  int red = 0;
  for (int y = 60; y < 75; ++y)
    for (int x = 10; x < 10 + 8 * 16; ++x)
      if (x < image.width() && image.at(x, y) == ColorPalette::Red.mRGB) ++red;
  EXPECT_GT(red, 20);
  // The strip left of x = 10 above the caption must stay black, which also shows that the corner
  // at x = 1 left no mark.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(Grey(0), image.at(x, y));
}
