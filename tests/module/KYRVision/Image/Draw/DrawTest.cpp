/*
 * Checks the drawing primitives pixel by pixel on small black images, using Picture to render an
 * image as rows of '#' and '.' and CountChanged to count touched pixels. Palette entries are
 * checked in all pixel types, DrawPoint against its thickness and all-or-nothing edge rule,
 * ClipLine against fixed and random segments with coordinates up to the int limits, and DrawLine
 * and DrawCircle against exact pictures. The last test draws into a view of a sentinel-filled
 * parent and demands the parent's border stay unchanged for every primitive.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <iterator>
#include <random>

#include "DrawTestUtil.h"
#include "KYRVision/Image/Draw/Draw.h"

using namespace KYRVision;
using KYRTest::CountChanged;
using KYRTest::Picture;

namespace {

using KYRTest::kBlack;
const PixelRGB kWhite{{255, 255, 255}};

}  // namespace

TEST(ColorPalette, ColoursInEveryPixelType) {
  struct Entry {
    PaletteColor color;
    int gray, r, g, b;
  };
  // Each entry lists the gray, RGB and RGBA forms; every RGBA form carries alpha 255.
  const Entry entries[] = {
      {ColorPalette::Red, 76, 255, 0, 0},        {ColorPalette::Green, 149, 0, 255, 0},
      {ColorPalette::Blue, 29, 0, 0, 255},       {ColorPalette::White, 255, 255, 255, 255},
      {ColorPalette::Black, 0, 0, 0, 0},         {ColorPalette::Yellow, 225, 255, 255, 0},
      {ColorPalette::Gray, 127, 128, 128, 128},  {ColorPalette::Purple, 52, 128, 0, 128},
      {ColorPalette::Navy, 14, 0, 0, 128},       {ColorPalette::Cyan, 178, 0, 255, 255},
      {ColorPalette::Magenta, 105, 255, 0, 255}, {ColorPalette::Olive, 113, 128, 128, 0},
      {ColorPalette::Teal, 89, 0, 128, 128},     {ColorPalette::Silver, 192, 192, 192, 192},
  };
  for (const auto& e : entries) {
    EXPECT_EQ(e.color.mGray[0], e.gray);
    EXPECT_EQ(e.color.mRGB, (PixelRGB{{std::uint8_t(e.r), std::uint8_t(e.g), std::uint8_t(e.b)}}));
    EXPECT_EQ(e.color.mRGBA, (PixelRGBA{{std::uint8_t(e.r), std::uint8_t(e.g), std::uint8_t(e.b), 255}}));
  }
}

// One DrawPoint call on a 10x8 image and the number of pixels it should change.
struct PointCase {
  int x, y;
  std::uint8_t thickness;
  int expectedPixels;  // all centred as the thickness says, or none
};

TEST(DrawPoint, ThicknessAndEdgeRules) {
  // Thickness 1 (and 0) sets one pixel, 2 a 2x2 block towards the lower right, 3 and 5 squares
  // centred on the point; if any part would leave the image nothing is drawn, e.g. (8, 6) at 2
  // covers x 8..9, y 6..7 and fits, while (3, 7) at 2 needs row 8. Thickness 128 and 255 do not
  // fit here, and INT_MAX or INT_MIN centres must be refused.
  const PointCase cases[] = {
      {0, 0, 1, 1},   {9, 7, 1, 1},   {10, 0, 1, 0},  {-1, 3, 1, 0},  {0, 3, 2, 0},   {3, 7, 2, 0},
      {8, 6, 2, 4},   {1, 1, 3, 9},   {0, 4, 3, 0},   {4, 6, 3, 9},   {4, 7, 3, 0},   {2, 2, 5, 25},
      {1, 4, 5, 0},   {7, 5, 5, 25},  {8, 5, 4, 0},   {5, 4, 0, 1},   {5, 4, 128, 0}, {5, 4, 255, 0},
      {INT_MAX, 3, 9, 0}, {INT_MIN, INT_MIN, 127, 0},
  };
  for (const auto& c : cases) {
    ImageRGB image(10, 8, kBlack);
    DrawPoint(image, {c.x, c.y}, kWhite, c.thickness);
    EXPECT_EQ(CountChanged(image, kBlack), c.expectedPixels)
        << c.x << "," << c.y << " thickness " << int(c.thickness);
  }
  // Thickness 2 grows to the lower right, 3 around the centre.
  ImageRGB image(6, 6, kBlack);
  DrawPoint(image, {1, 1}, kWhite, 2);
  DrawPoint(image, {3, 3}, kWhite, 3);
  // The 2-block at (1, 1) covers x 1..2, y 1..2; the 3-block at (3, 3) covers x 2..4, y 2..4; they
  // overlap at (2, 2).
  const std::vector<std::string> expected = {"......", ".##...", ".####.", "..###.", "..###.", "......"};
  EXPECT_EQ(Picture(image, kBlack), expected);
}

struct ClipCase {
  Eigen::Vector2i start, end;
  bool meets;
  Eigen::Vector2i clippedStart, clippedEnd;
};

TEST(ClipLine, CutsSegmentsToTheImage) {
  const ImageRGB image(10, 10);
  // Each case gives a segment, whether it meets the 10x10 image, and the clipped ends, which stay
  // in start-to-end order.
  const ClipCase cases[] = {
      {{-10, 5}, {5, 5}, true, {0, 5}, {5, 5}},
      {{-10, 5}, {-1, 8}, false, {}, {}},
      {{2, 3}, {7, 8}, true, {2, 3}, {7, 8}},
      {{5, -5}, {5, 20}, true, {5, 0}, {5, 9}},
      {{-5, -5}, {14, 14}, true, {0, 0}, {9, 9}},
      {{20, 0}, {0, 20}, false, {}, {}},  // passes the bottom-right corner
      {{20, 0}, {0, 15}, true, {9, 8}, {7, 9}},  // the end moves from the truncated start
      {{12, -3}, {15, 30}, false, {}, {}},
  };
  for (const auto& c : cases) {
    // Outputs start at -99, outside the image, so a true result without written ends fails the
    // contains check.
    Eigen::Vector2i a(-99, -99), b(-99, -99);
    const bool meets = ClipLine(image, c.start, c.end, a, b);
    EXPECT_EQ(meets, c.meets) << c.start.transpose() << " -> " << c.end.transpose();
    if (!meets) continue;
    EXPECT_TRUE(image.contains(a.x(), a.y()) && image.contains(b.x(), b.y())) << a.transpose() << " " << b.transpose();
    EXPECT_EQ(a, c.clippedStart);
    EXPECT_EQ(b, c.clippedEnd);
  }
  Eigen::Vector2i a, b;
  // An empty image has no pixel to clip to, so even a segment that would cross it is refused.
  EXPECT_FALSE(ClipLine(ImageRGB(), Eigen::Vector2i(-5, 1), Eigen::Vector2i(5, 1), a, b)) << "empty image";
}

// Far ends anywhere in the int32 range: clipping ends, lands inside, and keeps
// the direction of the segment.
TEST(ClipLine, ExtremeCoordinatesClipIntoTheImage) {
  const ImageGray image(37, 23);
  // The fixed seed 17 keeps the 20000 segments repeatable.
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> any(INT_MIN, INT_MAX);
  std::uniform_int_distribution<int> near(-60, 100);
  int met = 0;
  for (int i = 0; i < 20000; ++i) {
    // Even trials spread the start x and end x over the whole int range with both y near the
    // image; odd trials keep the start near and spread both end coordinates.
    const bool wide = i % 2 == 0;
    const Eigen::Vector2i s(wide ? any(rng) : near(rng), near(rng));
    const Eigen::Vector2i e(any(rng), wide ? near(rng) : any(rng));
    Eigen::Vector2i a, b;
    if (!ClipLine(image, s, e, a, b)) continue;
    ++met;
    ASSERT_TRUE(image.contains(a.x(), a.y()) && image.contains(b.x(), b.y()));
    // The clipped points lie (within truncation) on the original line.
    const Eigen::Vector2d d = (e.cast<double>() - s.cast<double>()).normalized();
    for (const Eigen::Vector2i& p : {a, b}) {
      const Eigen::Vector2d r = p.cast<double>() - s.cast<double>();
      // r cross d, with d a unit vector, is the distance of a clipped point from the original
      // line; up to 2 pixels allows for integer truncation.
      ASSERT_LT(std::abs(r.x() * d.y() - r.y() * d.x()), 2.0) << s.transpose() << " -> " << e.transpose();
    }
  }
  // At least 100 trials must hit the image, so the checks above are not vacuous.
  EXPECT_GT(met, 100);
}

TEST(DrawLine, PlainLinesPixelByPixel) {
  ImageRGB image(6, 4, kBlack);
  // The shallow line from (0, 0) to (3, 1) takes two pixels per row.
  EXPECT_TRUE(DrawLine(image, {0, 0}, {3, 1}, kWhite));
  EXPECT_EQ(Picture(image, kBlack), (std::vector<std::string>{"##....", "..##..", "......", "......"}));

  image.fill(kBlack);
  EXPECT_TRUE(DrawLine(image, {5, 0}, {4, 3}, kWhite));  // steep, drawn right to left
  EXPECT_EQ(Picture(image, kBlack), (std::vector<std::string>{".....#", ".....#", "....#.", "....#."}));

  image.fill(kBlack);
  // The start at x -10 is clipped to x 0, leaving x 0..3 on row 2.
  EXPECT_TRUE(DrawLine(image, {-10, 2}, {3, 2}, kWhite));
  EXPECT_EQ(Picture(image, kBlack), (std::vector<std::string>{"......", "......", "####..", "......"}));

  image.fill(kBlack);
  // Segments wholly outside return false in plain and anti-aliased mode alike and leave every
  // pixel black.
  EXPECT_FALSE(DrawLine(image, {-10, 2}, {-1, 3}, kWhite));
  EXPECT_FALSE(DrawLine(image, {0, 7}, {5, 9}, kWhite, 1, true));
  EXPECT_EQ(CountChanged(image, kBlack), 0);
  ImageRGB empty;
  EXPECT_FALSE(DrawLine(empty, {0, 0}, {1, 1}, kWhite));
}

TEST(DrawLine, EveryOctantReachesBothEndsConnected) {
  const Eigen::Vector2i centre(10, 10);
  for (int dx = -8; dx <= 8; ++dx)
    for (int dy = -8; dy <= 8; ++dy) {
      ImageRGB image(21, 21, kBlack);
      const Eigen::Vector2i end = centre + Eigen::Vector2i(dx, dy);
      ASSERT_TRUE(DrawLine(image, centre, end, kWhite));
      // A connected line without repeats sets one pixel per step of the longer axis, e.g. dx 5, dy
      // -2 gives 6 pixels; dx = dy = 0 gives 1.
      EXPECT_EQ(CountChanged(image, kBlack), std::max(std::abs(dx), std::abs(dy)) + 1) << dx << "," << dy;
      EXPECT_EQ(image.at(centre.x(), centre.y()), kWhite);
      EXPECT_EQ(image.at(end.x(), end.y()), kWhite);
    }
}

TEST(DrawLine, AntiAliasedBlendsWithTheNeighbours) {
  ImageRGB image(8, 6, kBlack);
  EXPECT_TRUE(DrawLine(image, {1, 2}, {5, 2}, kWhite, 1, true));
  // Start pixel: (int)(0.619347 * 255) over black; below it the start adds
  // (int)(0.0838195 * 157); then (2, 2) gets 157 + 13 + (int)(0.011343737 * 170).
  EXPECT_EQ(image.at(1, 2), (PixelRGB{{157, 157, 157}}));
  EXPECT_EQ(image.at(1, 3), (PixelRGB{{170, 170, 170}}));
  EXPECT_EQ(image.at(2, 2), (PixelRGB{{171, 171, 171}}));
  // Only the line's row and the row below it are plotted.
  for (int x = 0; x < 8; ++x)
    for (int y : {0, 1, 4, 5}) EXPECT_EQ(image.at(x, y), kBlack) << x << "," << y;
  // Each pixel of the row from start to end is touched.
  for (int x = 1; x <= 5; ++x) EXPECT_NE(image.at(x, 2), kBlack) << x;
}

TEST(DrawCircle, MidpointCirclePixelByPixel) {
  ImageRGB image(9, 9, kBlack);
  // Radius 3 around (4, 4) reaches rows and columns 1 and 7 and leaves the inside unset.
  EXPECT_TRUE(DrawCircle(image, {4, 4}, kWhite, 3));
  const std::vector<std::string> radius3 = {".........", "...###...", "..#...#..", ".#.....#.", ".#.....#.",
                                            ".#.....#.", "..#...#..", "...###...", "........."};
  EXPECT_EQ(Picture(image, kBlack), radius3);

  image.fill(kBlack);
  // Radius 1 gives the 8 neighbours and not the centre; radius 0 below collapses to the centre
  // pixel alone.
  DrawCircle(image, {4, 4}, kWhite, 1);
  EXPECT_EQ(CountChanged(image, kBlack), 8);
  EXPECT_EQ(image.at(4, 4), kBlack);

  image.fill(kBlack);
  DrawCircle(image, {4, 4}, kWhite, 0);
  EXPECT_EQ(CountChanged(image, kBlack), 1);
  EXPECT_EQ(image.at(4, 4), kWhite);

  ImageRGB empty;
  EXPECT_FALSE(DrawCircle(empty, {0, 0}, kWhite, 3));
}

// Every primitive, fed coordinates anywhere, draws only inside a view: the
// parent's pixels around it keep their sentinel value.
TEST(Draw, NothingIsWrittenOutsideTheImage) {
  const PixelRGB sentinel{{7, 7, 7}};
  // Calls cover overflowing endpoints, thick and anti-aliased lines along the view's edges,
  // circles with large, far or negative radius, glyphs partly or far outside, out-of-range
  // BlendLinePixel coordinates and an oversized point.
  const std::function<void(ImageRGB&)> calls[] = {
      [](ImageRGB& v) { DrawLine(v, {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, kWhite, 9); },
      [](ImageRGB& v) { DrawLine(v, {-3, 0}, {40, 0}, kWhite, 1, true); },
      [](ImageRGB& v) { DrawLine(v, {-3, 9}, {40, 9}, kWhite, 127, true); },
      [](ImageRGB& v) { DrawLine(v, {11, -100}, {11, 100}, kWhite, 1, true); },
      [](ImageRGB& v) { DrawLine(v, {INT_MAX, 5}, {INT_MIN, 6}, kWhite, 3, true); },
      [](ImageRGB& v) { DrawCircle(v, {6, 5}, kWhite, 7, 5); },
      [](ImageRGB& v) { DrawCircle(v, {-50000, 5}, kWhite, 50006, 1); },
      [](ImageRGB& v) { DrawCircle(v, {INT_MAX, INT_MIN}, kWhite, 3, 1); },
      [](ImageRGB& v) { DrawCircle(v, {0, 0}, kWhite, -4, 1); },
      [](ImageRGB& v) { DrawCharacter(v, {-4, -7}, kWhite, 'W'); },
      [](ImageRGB& v) { DrawCharacter(v, {8, 3}, kWhite, '@'); },
      [](ImageRGB& v) { DrawCharacter(v, {INT_MAX - 2, INT_MAX - 2}, kWhite, 'M'); },
      [](ImageRGB& v) { BlendLinePixel(v, INT_MAX, -1, kWhite, 1); },
      [](ImageRGB& v) { BlendLinePixel(v, 12, 10, kWhite, 1); },
      [](ImageRGB& v) { DrawPoint(v, {0, 0}, kWhite, 127); },
  };
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    ImageRGB parent(16, 14, sentinel);
    // The view spans x 2..13 and y 2..11 of the 16x14 parent, leaving a 2-pixel sentinel border on
    // every side.
    ImageRGB view = parent.roi(2, 2, 12, 10);
    calls[i](view);
    for (int y = 0; y < parent.height(); ++y)
      for (int x = 0; x < parent.width(); ++x) {
        const bool insideView = x >= 2 && x < 14 && y >= 2 && y < 12;
        if (!insideView) {
          ASSERT_EQ(parent.at(x, y), sentinel) << "call " << i << " wrote " << x << "," << y;
        }
      }
  }
}
