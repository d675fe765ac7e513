/*
 * Tests the nine-pixel FAST segment test by checking the fast strength, score and detection
 * routines, scalar and AVX2, against slow references that follow the definition directly.
 * IsCornerAt tries every nine-long arc of the 16-pixel circle. ReferenceScore finds the highest
 * threshold that still passes. ReferencePass builds a strength image and keeps strict 3 x 3
 * maxima. Throughout, score is strength minus one, and -1 means no corner.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/FastCorner9.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// The segment test read straight off its definition.
bool IsCornerAt(const ImageGray& image, int x, int y, int t) {
  const int p = image.at(x, y)[0];
  // Every one of the 16 starting positions is tried, and `k % 16` wraps the arc, so start 12
  // covers indices 12..15 and 0..4.
  for (int start = 0; start < 16; ++start) {
    bool allBrighter = true, allDarker = true;
    for (int k = start; k < start + 9; ++k) {
      const auto& d = kFastCircle[k % 16];
      const int c = image.at(x + d[0], y + d[1])[0];
      // The comparisons are strict, so a margin of exactly t fails. The dark arc whose smallest
      // margin is 30 passes at t = 29 but not at 30.
      allBrighter = allBrighter && c > p + t;
      allDarker = allDarker && c < p - t;
    }
    if (allBrighter || allDarker) return true;
  }
  return false;
}

// Largest threshold at which the pixel is a corner, or -1.
int ReferenceScore(const ImageGray& image, int x, int y) {
  int score = -1;
  // Stays -1 when even t = 0 fails, for example when no nine circle pixels lie on one side.
  for (int t = 0; t < 256; ++t)
    if (IsCornerAt(image, x, y, t)) score = t;
  return score;
}

// Corners of a pass with suppression, computed pixel by pixel.
std::vector<RawCorner> ReferencePass(const ImageGray& view, int t) {
  const int w = view.width(), h = view.height();
  ImageGray strength(w, h, PixelGray{{0}});
  // Only pixels with three pixels of room on every side are tested, so the whole circle lies
  // inside the view.
  for (int y = 3; y <= h - 4; ++y)
    for (int x = 3; x <= w - 4; ++x)
      if (IsCornerAt(view, x, y, t)) strength.at(x, y)[0] = std::uint8_t(ReferenceScore(view, x, y) + 1);
  std::vector<RawCorner> corners;
  for (int y = 3; y <= h - 4; ++y)
    for (int x = 3; x <= w - 4; ++x) {
      const int s = strength.at(x, y)[0];
      bool strongest = s > 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && strength.at(x + dx, y + dy)[0] >= s) strongest = false;
      // The stored value is the strength (score + 1), the same value the detection passes report
      // with suppression on.
      if (strongest) corners.push_back({x, y, s});
    }
  return corners;
}

void ExpectSameCorners(const std::vector<RawCorner>& expected, const std::vector<RawCorner>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(expected[i].x, actual[i].x) << i;
    EXPECT_EQ(expected[i].y, actual[i].y) << i;
    EXPECT_EQ(expected[i].score, actual[i].score) << i;
  }
}

// A 7 x 7 patch of value p with the given circle values around its centre.
ImageGray CirclePatch(int p, const std::array<int, 16>& circle) {
  ImageGray image(7, 7, PixelGray{{std::uint8_t(p)}});
  for (int k = 0; k < 16; ++k) image.at(3 + kFastCircle[k][0], 3 + kFastCircle[k][1])[0] = std::uint8_t(circle[k]);
  return image;
}

// Random pixels smoothed a little, so that corner strengths vary and ties occur.
ImageGray SmoothRandomView(int width, int height, std::uint32_t seed) {
  // The noise is larger than the view so that the returned region sits inside a parent with
  // margins: 2 pixels left and top, 9 right and 4 bottom. Its row stride therefore differs from
  // its width.
  const ImageGray noise = KYRTest::RandomImage<PixelGray>(width + 2 + 9, height + 2 + 4, seed);
  ImageGray parent(width + 2 + 9, height + 2 + 4);
  for (int y = 0; y < parent.height(); ++y)
    for (int x = 0; x < parent.width(); ++x) {
      // Clamping at the last column and row keeps the 2 x 2 average inside the noise.
      const int right = std::min(x + 1, parent.width() - 1), down = std::min(y + 1, parent.height() - 1);
      parent.at(x, y)[0] = std::uint8_t(
          (noise.at(x, y)[0] + noise.at(right, y)[0] + noise.at(x, down)[0] + noise.at(right, down)[0]) / 4);
    }
  return parent.roi(2, 2, width, height);
}

}  // namespace

TEST(FastCorner9, CraftedCirclesGiveStrengthAndScore) {
  struct Case {
    const char* name;
    int p;
    std::array<int, 16> circle;
    int strength;  // corner strength; <= 0 means no corner at any threshold
  };
  // Worked strengths: the saturated bright case has p = 250 and an arc at 255, giving 5. The long
  // arc's best window holds only 150s, giving 50, not 20 or 25 from its ends. Eight brighter
  // pixels or alternating sides never make nine in a row.
  const Case cases[] = {
      {"dark arc 70..40, smallest margin 30", 100,
       {70, 65, 60, 55, 50, 45, 42, 41, 40, 100, 100, 100, 100, 100, 100, 100}, 30},
      {"bright arc across the wrap", 100,
       {150, 150, 150, 150, 150, 100, 100, 100, 100, 100, 100, 100, 150, 150, 150, 150}, 50},
      {"best window skips the weak ends of a long arc", 100,
       {120, 150, 150, 150, 150, 150, 150, 150, 150, 150, 150, 125, 100, 100, 100, 100}, 50},
      {"saturated bright", 250, {255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0}, 5},
      {"saturated dark", 5, {255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5},
      {"eight brighter, rest equal", 100,
       {200, 200, 200, 200, 200, 200, 200, 200, 100, 100, 100, 100, 100, 100, 100, 100}, 0},
      {"alternating sides", 100, {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageGray patch = CirclePatch(c.p, c.circle);
    const auto offsets = FastCircleOffsets(patch.mRowPixels);
    const std::uint8_t* centre = &patch.at(3, 3)[0];
    const int strength = FastCornerStrength9(centre, offsets);
    if (c.strength > 0) {
      EXPECT_EQ(c.strength, strength);
    } else {
      EXPECT_LE(strength, 0);
    }
    // Non-corners expect max(strength, 0) - 1 = -1.
    EXPECT_EQ(ReferenceScore(patch, 3, 3), std::max(c.strength, 0) - 1);
    // The score counts from any start below it and never drops below the start.
    for (int start : {0, 3, 28, 29, 40}) {
      // For the dark arc, starts 28 and 29 give 29, and start 40 gives 40.
      const int expected = std::max(start, c.strength - 1);
      EXPECT_EQ(expected, FastCornerScore9(centre, offsets, start)) << "start " << start;
    }
    // FastScore9 agrees and leaves circles that leave the image at the start.
    std::vector<RawCorner> positions = {{3, 3, -7}, {2, 3, -7}, {3, 4, -7}};
    FastScore9(patch, positions, 3);
    EXPECT_EQ(std::max(3, c.strength - 1), positions[0].score);
    EXPECT_EQ(3, positions[1].score);
    EXPECT_EQ(3, positions[2].score);
  }
}

TEST(FastCorner9, StrengthMatchesSegmentTestOnRandomPixels) {
  const ImageGray image = SmoothRandomView(60, 40, 11);
  const auto offsets = FastCircleOffsets(image.mRowPixels);
  for (int y = 3; y < image.height() - 3; ++y)
    for (int x = 3; x < image.width() - 3; ++x) {
      const int strength = FastCornerStrength9(&image.at(x, y)[0], offsets);
      const int score = ReferenceScore(image, x, y);
      // ASSERT stops at the first pixel that disagrees, instead of flooding the output.
      ASSERT_EQ(score, std::max(strength, 0) - 1) << x << "," << y;
    }
}

TEST(FastCorner9, SevenBySevenViewTestsItsCentreOnly) {
  const ImageGray patch =
      CirclePatch(100, {70, 65, 60, 55, 50, 45, 42, 41, 40, 100, 100, 100, 100, 100, 100, 100});
  for (bool avx2 : {false, true}) {
    if (avx2 && !CpuHasAvx2()) continue;
    std::vector<RawCorner> corners;
    (avx2 ? FastDetect9Avx2 : FastDetect9Scalar)(&patch.at(0, 0)[0], 7, 7, patch.mRowPixels, 40, 20, corners, true);
    ExpectSameCorners({{3, 43, 30}}, corners);
    // A threshold at the strength finds nothing.
    corners.clear();
    (avx2 ? FastDetect9Avx2 : FastDetect9Scalar)(&patch.at(0, 0)[0], 7, 7, patch.mRowPixels, 0, 30, corners, true);
    EXPECT_TRUE(corners.empty());
  }
  // Views below 7 pixels in either direction test nothing.
  const ImageGray big = SmoothRandomView(20, 20, 3);
  // With 6 pixels in one direction, no pixel has three pixels of room on both sides.
  for (auto size : {std::array<int, 2>{6, 20}, std::array<int, 2>{20, 6}}) {
    std::vector<RawCorner> corners;
    FastDetect9(big.roi(0, 0, size[0], size[1]), 0, 0, corners, true);
    EXPECT_TRUE(corners.empty());
  }
}

TEST(FastCorner9, SuppressionKeepsOnlyStrictMaxima) {
  // Two bright pixels side by side on a flat background: each is a corner whose
  // strength is its brightness above the background.
  struct Case {
    int left, right;
    std::vector<RawCorner> expected;
  };
  // The circle has radius 3, so each bright pixel sees only the background 50 and gets strength
  // value - 50: 200 gives 150, 199 gives 149 and 180 gives 130.
  const Case cases[] = {
      {200, 200, {}},              // equal neighbours suppress each other
      {200, 199, {{10, 10, 150}}},  // the stronger one survives
      {180, 200, {{11, 10, 150}}},
  };
  for (const Case& c : cases) {
    ImageGray image(24, 20, PixelGray{{50}});
    image.at(10, 10)[0] = std::uint8_t(c.left);
    image.at(11, 10)[0] = std::uint8_t(c.right);
    for (bool avx2 : {false, true}) {
      if (avx2 && !CpuHasAvx2()) continue;
      std::vector<RawCorner> corners;
      (avx2 ? FastDetect9Avx2 : FastDetect9Scalar)(&image.at(0, 0)[0], 24, 20, image.mRowPixels, 0, 25, corners,
                                                    true);
      ExpectSameCorners(c.expected, corners);
    }
  }
}

TEST(FastCorner9, PassMatchesPixelByPixelReference) {
  const ImageGray view = SmoothRandomView(45, 30, 5);
  for (int t : {0, 10, 25}) {
    SCOPED_TRACE(t);
    std::vector<RawCorner> corners;
    FastDetect9Scalar(&view.at(0, 0)[0], view.width(), view.height(), view.mRowPixels, 0, std::uint8_t(t),
                      corners, true);
    ExpectSameCorners(ReferencePass(view, t), corners);
    // Guards against passing trivially on two empty lists.
    EXPECT_FALSE(corners.empty());
  }
}

TEST(FastCorner9, VectorAndScalarPassesAgree) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  // Several widths from the 7-pixel minimum upward let the two passes meet varied row lengths, and
  // each width seeds its own images.
  for (int width : {7, 37, 38, 39, 70, 311}) {
    // Views inside a larger parent, and a packed image whose last row ends
    // its buffer (over-reads show under the address sanitizer).
    const ImageGray views[] = {KYRTest::RandomView<PixelGray>(width, 41, std::uint32_t(width)),
                               SmoothRandomView(width, 41, std::uint32_t(width)),
                               SmoothRandomView(width, 41, std::uint32_t(width) + 1).clone()};
    for (int seed = 0; seed < 3; ++seed) {
      const ImageGray& view = views[seed];
      // Only the clone is packed, with stride equal to width. The first two views keep their
      // parent's wider stride.
      ASSERT_EQ(seed == 2, view.mRowPixels == width);
      for (int t : {0, 7, 25, 60}) {
        for (bool suppress : {true, false}) {
          SCOPED_TRACE(testing::Message() << "width " << width << " seed " << seed << " t " << t << " suppress "
                                          << suppress);
          std::vector<RawCorner> scalar, vector;
          FastDetect9Scalar(&view.at(0, 0)[0], width, 41, view.mRowPixels, 2, std::uint8_t(t), scalar, suppress);
          FastDetect9Avx2(&view.at(0, 0)[0], width, 41, view.mRowPixels, 2, std::uint8_t(t), vector, suppress);
          ExpectSameCorners(scalar, vector);
        }
      }
    }
  }
}

TEST(FastCorner9, PassWithoutSuppressionListsEveryCorner) {
  const ImageGray view = SmoothRandomView(40, 25, 9);
  std::vector<RawCorner> all;
  // Without suppression every passing pixel is listed with score 0, in row-major order, as the
  // reference below builds it.
  FastDetect9(view, 0, 15, all, false);
  std::vector<RawCorner> expected;
  for (int y = 3; y <= view.height() - 4; ++y)
    for (int x = 3; x <= view.width() - 4; ++x)
      if (IsCornerAt(view, x, y, 15)) expected.push_back({x, y, 0});
  ExpectSameCorners(expected, all);
}

TEST(FastCorner9, PassAtThresholdIsLowerPassFilteredByStrength) {
  // The grid detector's re-searches rely on this: suppression at t keeps
  // exactly the corners kept at any lower threshold whose strength exceeds t.
  const ImageGray view = SmoothRandomView(120, 60, 21);
  // Also starts above 0, so the filtering holds between two nonzero thresholds.
  for (int lower : {0, 3}) {
    std::vector<RawCorner> atLower;
    FastDetect9(view, 0, std::uint8_t(lower), atLower, true);
    for (int t : {lower, 6, 12, 25, 40}) {
      SCOPED_TRACE(testing::Message() << "lower " << lower << " t " << t);
      std::vector<RawCorner> direct, filtered;
      FastDetect9(view, 0, std::uint8_t(t), direct, true);
      // Keeps corners whose strength is above t, meaning those that pass the segment test at t.
      // Since suppression compares strengths, not thresholds, both lists must match entry by
      // entry.
      for (const RawCorner& c : atLower)
        if (c.score > t) filtered.push_back(c);
      ExpectSameCorners(direct, filtered);
    }
  }
}
