/*
 * Checks RotatedBriefPattern, which finds a keypoint orientation from intensity moments over a
 * disc and builds a binary descriptor from fixed pairs of sample offsets turned by that
 * orientation. The offsets are turned either exactly or by looking up one of 360 pre-rotated
 * patterns. Hand-built images (uniform patches, halves, a ramp) fix the angle convention, the
 * degree lookup, the rounding and the bit order. Smooth textures check stability under a quarter
 * turn. Vector and scalar paths are compared on strided views and on packed images whose last rows
 * end the buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Feature/OrientationMoments.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

constexpr float kPi = 3.14159265f;

const RotatedBriefPattern& TablePattern() {
  // Built once with the table, which computeFromTable needs; RotatedBriefPattern(false) has no
  // table, and its computeFromTable fails.
  static const RotatedBriefPattern pattern(true);
  return pattern;
}

// Smooth random texture: sums of a few random sinusoids, so descriptors and
// orientations are well defined and vary from point to point.
ImageGray Texture(int width, int height, std::uint32_t seed) {
  // The sum of four sines lies in [-4, 4], so 128 + 30 * v stays within [8, 248] and fits a byte.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> frequency(0.05f, 0.4f), phase(0.0f, 6.3f);
  float fx[4], fy[4], ph[4];
  for (int i = 0; i < 4; ++i) fx[i] = frequency(rng), fy[i] = frequency(rng), ph[i] = phase(rng);
  ImageGray image(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      float v = 0;
      for (int i = 0; i < 4; ++i) v += std::sin(fx[i] * x + fy[i] * y + ph[i]);
      image.at(x, y)[0] = std::uint8_t(128 + 30 * v);
    }
  return image;
}

// The image turned by 90 degrees: pixel (x, y) moves to (H - 1 - y, x), which
// is the rotation (x, y) -> (-y, x) of the descriptor's pattern convention.
ImageGray RotateQuarter(const ImageGray& image) {
  // Width and height swap for a quarter turn.
  ImageGray rotated(image.height(), image.width());
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) rotated.at(image.height() - 1 - y, x) = image.at(x, y);
  return rotated;
}

}  // namespace

TEST(BriefTestPattern, HoldsThePublishedPairs) {
  const std::array<std::array<int, 4>, 4> quoted = {{{8, -3, 9, 5}, {4, 2, 7, -12}, {-11, 9, -8, 2}, {-1, -6, 0, -11}}};
  const int indices[] = {0, 1, 2, kBriefTestCount - 1};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(quoted[i][j], kBriefTestPattern[4 * indices[i] + j]) << i << "," << j;
  for (std::int8_t value : kBriefTestPattern) {
    EXPECT_GE(value, -13);
    EXPECT_LE(value, 12);
  }
}

TEST(RotatedBriefPattern, DiscRowsAreSymmetric) {
  const RotatedBriefPattern pattern(false);
  // umax[v] is the half-width of disc row v, 15 at the centre row and 3 at the edge, so the disc
  // has radius 15.
  const std::int32_t expected[16] = {15, 15, 15, 15, 14, 14, 14, 13, 13, 12, 11, 10, 9, 8, 6, 3};
  for (int v = 0; v < 16; ++v) EXPECT_EQ(expected[v], pattern.umax[v]) << v;
  EXPECT_TRUE(pattern.rotatedPatterns.empty());
  EXPECT_EQ(360u, TablePattern().rotatedPatterns.size());
}

TEST(RotatedBriefPattern, FastAtan2FollowsAtan2) {
  for (int y = -40; y <= 40; y += 3)
    for (int x = -40; x <= 40; x += 7) {
      if (x == 0 && y == 0) continue;
      // The fast version must stay within 3e-4 radians of std::atan2 everywhere on the grid except
      // the origin, where it returns 0.
      EXPECT_NEAR(std::atan2(float(y), float(x)), FastAtan2(y, x), 3e-4f) << x << "," << y;
    }
  EXPECT_EQ(0.0f, FastAtan2(0, 0));
}

TEST(RotatedBriefPattern, OrientationPointsToTheBrighterSide) {
  struct Case {
    const char* name;
    bool (*bright)(int dx, int dy);
    float angle;
  };
  // Image y grows downward, so a bright lower half points to +pi/2 and the upper left to -3pi/4.
  const Case cases[] = {
      {"lower half", [](int, int dy) { return dy > 0; }, kPi / 2},
      {"upper half", [](int, int dy) { return dy < 0; }, -kPi / 2},
      {"right half", [](int dx, int) { return dx > 0; }, 0.0f},
      {"lower right", [](int dx, int dy) { return dx > 0 && dy > 0; }, kPi / 4},
      {"upper left", [](int dx, int dy) { return dx < 0 && dy < 0; }, -3 * kPi / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageGray image(60, 50);
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 60; ++x) image.at(x, y)[0] = c.bright(x - 30, y - 25) ? 200 : 50;
    EXPECT_NEAR(c.angle, TablePattern().computeOrientation(image, 30, 25), 3e-4f);
  }
  // The left half is at +pi or -pi; which one is not a property worth fixing.
  ImageGray left(60, 50);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 60; ++x) left.at(x, y)[0] = x < 30 ? 200 : 50;
  EXPECT_NEAR(kPi, std::fabs(TablePattern().computeOrientation(left, 30, 25)), 3e-4f);
}

TEST(RotatedBriefPattern, UniformPatchHasNoOrientationAndNoSetBits) {
  const ImageGray image(64, 64, PixelGray{{90}});
  // A uniform disc has zero moments, so the angle is 0, and no pair differs, so every bit is 0.
  EXPECT_EQ(0.0f, TablePattern().computeOrientation(image, 32, 32));
  BinaryDescriptor fromTable, exact;
  // The 0xAB fill shows that every byte of the descriptor gets written.
  fromTable.mBytes.fill(0xAB);
  exact.mBytes.fill(0xAB);
  ASSERT_TRUE(TablePattern().computeFromTable(image, 32, 32, fromTable));
  ASSERT_TRUE(TablePattern().compute(image, 32, 32, exact));
  EXPECT_EQ(BinaryDescriptor{}, fromTable);
  EXPECT_EQ(BinaryDescriptor{}, exact);
}

TEST(RotatedBriefPattern, BorderOfEighteenPixels) {
  const ImageGray image = Texture(80, 70, 1);
  struct Case {
    int x, y;
    bool accepted;
  };
  // Accepted centres run from 18 to size - 19 on each axis: 18 and 61 pass but 17 and 62 fail in x
  // on width 80. Negative and far-off centres fail too.
  const Case cases[] = {{18, 35, true},  {17, 35, false}, {80 - 19, 35, true}, {80 - 18, 35, false},
                        {40, 18, true},  {40, 17, false}, {40, 70 - 19, true}, {40, 70 - 18, false},
                        {-5, 35, false}, {40, 1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    for (bool table : {true, false}) {
      BinaryDescriptor d;
      // A refused call must leave this 0x5A fill unchanged.
      d.mBytes.fill(0x5A);
      const bool ok = table ? TablePattern().computeFromTable(image, c.x, c.y, d)
                            : TablePattern().compute(image, c.x, c.y, d);
      EXPECT_EQ(c.accepted, ok);
      if (!ok) {
        BinaryDescriptor untouched;
        untouched.mBytes.fill(0x5A);
        EXPECT_EQ(untouched, d);
      }
    }
  }
  // Without the table only the exact rotation works.
  const RotatedBriefPattern plain(false);
  BinaryDescriptor d;
  EXPECT_FALSE(plain.computeFromTable(image, 40, 35, d));
  EXPECT_TRUE(plain.compute(image, 40, 35, d));
}

TEST(RotatedBriefPattern, AngleToTableDegree) {
  struct Case {
    float angle;
    int degree;
  };
  // Angles map to whole degrees in [0, 359] by truncation: 0.0175 rad is 1.003 degrees, so 1;
  // 0.0174 rad is 0.997 degrees, so 0. Small negative angles wrap to 359, but -1e-8 stays at 0.
  const Case cases[] = {{0.0f, 0},        {-0.0001f, 359},  {3.1415927f, 180}, {-3.1415927f, 180},
                        {-1e-8f, 0},      {1.5707964f, 90}, {-1.5707964f, 270}, {0.0175f, 1},
                        {0.0174f, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.degree, RotatedBriefPattern::DegreeOf(c.angle)) << c.angle;
}

TEST(RotatedBriefPattern, TableRotatesAndRoundsTowardZeroAfterAddingAHalf) {
  // At quarter turns the rotation is exact up to float noise, so each entry
  // is trunc(rotated + 0.5): -2.5 becomes -2, 2.5 becomes 3.
  auto rounded = [](int v) { return int(double(v) + 0.5); };
  struct Case {
    int degree;
    int xx, xy, yx, yy;  // rotated x = xx * px + xy * py, rotated y = yx * px + yy * py
  };
  // Each row gives the integer rotation matrix of a quarter turn; at 90 degrees (px, py) becomes
  // (-py, px).
  const Case cases[] = {{0, 1, 0, 0, 1}, {90, 0, -1, 1, 0}, {180, -1, 0, 0, -1}, {270, 0, 1, -1, 0}};
  for (const Case& c : cases) {
    const auto& rotated = TablePattern().rotatedPatterns[std::size_t(c.degree)];
    // Entries come in (x, y) pairs, four entries per test.
    for (int i = 0; i < 4 * kBriefTestCount; i += 2) {
      const int px = kBriefTestPattern[i], py = kBriefTestPattern[i + 1];
      ASSERT_EQ(rounded(c.xx * px + c.xy * py), rotated[i]) << c.degree << " entry " << i;
      ASSERT_EQ(rounded(c.yx * px + c.yy * py), rotated[i + 1]) << c.degree << " entry " << i;
    }
  }
}

TEST(RotatedBriefPattern, BitsFollowTheTestPairs) {
  // Brightness rising to the right gives orientation 0 exactly (m01 = 0), so
  // each test reads "first darker than second" as x1' < x2' of the rounded pattern.
  ImageGray ramp(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) ramp.at(x, y)[0] = std::uint8_t(60 + 2 * x);
  ASSERT_EQ(0.0f, TablePattern().computeOrientation(ramp, 32, 32));
  BinaryDescriptor fromTable, exact;
  ASSERT_TRUE(TablePattern().computeFromTable(ramp, 32, 32, fromTable));
  ASSERT_TRUE(TablePattern().compute(ramp, 32, 32, exact));
  for (int t = 0; t < kBriefTestCount; ++t) {
    // With equal x the two samples have equal brightness, so the bit is 0 just as x1 < x2 gives.
    const int x1 = int(kBriefTestPattern[4 * t] + 0.5), x2 = int(kBriefTestPattern[4 * t + 2] + 0.5);
    EXPECT_EQ(x1 < x2, fromTable.bit(t)) << t;
    EXPECT_EQ(x1 < x2, exact.bit(t)) << t;
  }
}

TEST(RotatedBriefPattern, QuarterTurnKeepsDescriptorsClose) {
  const ImageGray image = Texture(120, 100, 7);
  const ImageGray turned = RotateQuarter(image);
  const RotatedBriefPattern& pattern = TablePattern();
  std::uint64_t total = 0;
  int count = 0;
  // The grid keeps an 18-pixel border in both images; in the turned image tx = 99 - y lies in [20,
  // 79].
  for (int y = 20; y < 80; y += 6)
    for (int x = 20; x < 100; x += 6) {
      const int tx = image.height() - 1 - y, ty = x;
      for (bool table : {true, false}) {
        BinaryDescriptor a, b;
        ASSERT_TRUE(table ? pattern.computeFromTable(image, x, y, a) : pattern.compute(image, x, y, a));
        ASSERT_TRUE(table ? pattern.computeFromTable(turned, tx, ty, b) : pattern.compute(turned, tx, ty, b));
        const std::uint64_t distance = HammingDistance(a, b);
        EXPECT_LE(distance, 40u) << x << "," << y << (table ? " table" : " exact");
        total += distance;
        ++count;
      }
      // The orientation turns with the image.
      const float before = pattern.computeOrientation(image, x, y);
      const float after = pattern.computeOrientation(turned, tx, ty);
      // std::remainder wraps the difference into [-pi, pi], so a turn of pi/2 is accepted even
      // across the +pi/-pi seam.
      EXPECT_NEAR(0.0f, std::remainder(after - before - kPi / 2, 2 * kPi), 1e-3f);
    }
  // Rounding the turned pattern moves some samples by a pixel, which flips
  // tests on faint gradients; unrelated descriptors differ in about 128 bits.
  EXPECT_LT(double(total) / count, 24.0);
}

TEST(RotatedBriefPattern, VectorAndScalarMomentsAgree) {
  if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2";
  const RotatedBriefPattern& pattern = TablePattern();
  for (int width : {37, 38, 39, 70, 311}) {
    const ImageGray view = KYRTest::RandomView<PixelGray>(width, 34, std::uint32_t(width));
    // The view's row stride is wider than its width, so the kernels must use the stride and not
    // the width.
    ASSERT_GT(view.mRowPixels, width);
    // With 34 rows, only centres 15 to 18 keep the radius-15 disc inside the view.
    for (int y = 15; y < 34 - 15; ++y)
      for (int x = 15; x + 16 < width; ++x) {
        const std::uint8_t* centre = &view.at(x, y)[0];
        const DiscMoments scalar = OrientationMomentsScalar(centre, view.mRowPixels, pattern.umax);
        const DiscMoments vector = OrientationMomentsAvx2(centre, view.mRowPixels, pattern.umax);
        ASSERT_EQ(scalar.m10, vector.m10) << width << ": " << x << "," << y;
        ASSERT_EQ(scalar.m01, vector.m01) << width << ": " << x << "," << y;
      }
  }
  // Extreme values: a disc of 255 on one side and 0 on the other.
  ImageGray halves(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) halves.at(x, y)[0] = (x >= 20) == (y >= 20) ? 255 : 0;
  for (int y = 15; y < 25; ++y)
    for (int x = 15; x < 24; ++x) {
      const DiscMoments scalar = OrientationMomentsScalar(&halves.at(x, y)[0], 40, pattern.umax);
      const DiscMoments vector = OrientationMomentsAvx2(&halves.at(x, y)[0], 40, pattern.umax);
      ASSERT_EQ(scalar.m10, vector.m10);
      ASSERT_EQ(scalar.m01, vector.m01);
    }
}

TEST(RotatedBriefPattern, OrientationUpToTheImageEdgesDoesNotDependOnThePath) {
  // A packed image: a disc read one column too far on its last row leaves
  // the buffer, which the address sanitizer reports.
  const ImageGray image = KYRTest::RandomImage<PixelGray>(41, 37, 3);
  const RotatedBriefPattern& pattern = TablePattern();
  for (int y = 15; y < image.height() - 15; ++y)
    for (int x = 15; x < image.width() - 15; ++x) {
      const float vector = pattern.computeOrientation(image, x, y);
      // The scalar path is forced only for the second call, so the two paths are compared exactly
      // at every centre.
      ScopedScalarPath scalarOnly;
      ASSERT_EQ(pattern.computeOrientation(image, x, y), vector) << x << "," << y;
    }
}

TEST(RotatedBriefPattern, DescriptorsDoNotDependOnThePath) {
  const RotatedBriefPattern& pattern = TablePattern();
  for (int width : {37, 38, 39, 70, 311}) {
    // A view with stride > width, and a packed image whose last row ends its buffer.
    const ImageGray images[] = {KYRTest::RandomView<PixelGray>(width, 45, std::uint32_t(width)),
                                KYRTest::RandomImage<PixelGray>(width, 45, std::uint32_t(width) + 1)};
    for (const ImageGray& image : images) {
      for (int y = 18; y < 45 - 18; ++y)
        for (int x = 18; x < width - 18; x += 1 + width / 40) {
          for (bool table : {true, false}) {
            BinaryDescriptor vector, scalar;
            auto run = [&](BinaryDescriptor& d) {
              return table ? pattern.computeFromTable(image, x, y, d) : pattern.compute(image, x, y, d);
            };
            ASSERT_TRUE(run(vector));
            {
              // The block ends the scalar forcing before the next vector run.
              ScopedScalarPath scalarOnly;
              ASSERT_TRUE(run(scalar));
            }
            ASSERT_EQ(scalar, vector) << width << ": " << x << "," << y << (table ? " table" : " exact");
          }
        }
    }
  }
}
