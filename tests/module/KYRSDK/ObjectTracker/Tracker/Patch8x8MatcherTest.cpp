/*
 * Tests the 8 x 8 patch matcher: its circular search mask, the correlation search over a disc
 * around the rounded prediction, failures at borders and on bad input, tie-breaking, the variance
 * floor, agreement of the AVX2 and scalar paths, freedom from heap allocation, and the fixed-point
 * warp that samples patches. Most search tests compare matcher.run with ReferenceSearch, which
 * recomputes the same integer correlation by direct sums, and require identical x, y and
 * bit-identical score. Photograph tests share one image loaded once by Photo(), and the
 * PhotoSearch fixture stops each of its tests if that image is empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "support/AllocationCeiling.h"
#include "support/TestSupport.h"

namespace KYRSDK {
namespace {

using KYRVision::ImageGray;
using KYRVision::PixelGray;
using Warp = Eigen::Matrix<double, 2, 3>;

// Non-finite predictions and warp entries, which run and warpPatch are expected to reject rather
// than turn into pixel positions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Fixed-point bilinear sampling truncates: it stays below a double reference
// by less than one grey level plus the truncated weights (4 / 32768 of 255).
constexpr double kSamplingTolerance = 1.0 + 4.0 * 255.0 / 32768.0;

// A function-local static, so the file is read on the first call only and every later test reuses
// the same image.
const ImageGray& Photo() {
  static const ImageGray photo = KYRVision::ReadImage<PixelGray>(KYRTest::PhotoPath());
  return photo;
}

// The 8 x 8 block of `image` whose pixel (4, 4) is (x, y).
Patch8x8 CopyBlock(const ImageGray& image, int x, int y) {
  // Row-major, index 8 * j + i; the block spans x - 4 to x + 3, so x = 20 copies columns 16 to 23.
  Patch8x8 patch;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) patch[std::size_t(8 * j + i)] = image.at(x - 4 + i, y - 4 + j)[0];
  return patch;
}

// Eigen's comma initializer fills row by row, so the columns are a = (1, 0), b = (0, 1) and the
// centre c = (x, y); a sample is c + (i - 4) a + (j - 4) b.
Warp IdentityWarp(double x, double y) {
  Warp warp;
  warp << 1, 0, x, 0, 1, y;
  return warp;
}

// The search as a reader would write it: direct sums per window, the same
// admission rules, the correlation ranked through K^2 / Vw in long double.
PatchMatchResult ReferenceSearch(const Patch8x8& patch, const ImageGray& image, int xi, int yi, int r,
                                 std::int64_t minVariance) {
  // St and Stt are the patch's sum and sum of squares.
  std::int64_t St = 0, Stt = 0;
  for (int k = 0; k < 64; ++k) {
    St += patch[std::size_t(k)];
    Stt += std::int64_t(patch[std::size_t(k)]) * patch[std::size_t(k)];
  }
  // 64 Stt - St^2 is 4096 times the population variance, so the shift gives the variance floored
  // to an integer: a 0 / 200 checkerboard has St = 6400, Stt = 1280000 and Vt = 40960000 >> 12 =
  // 10000.
  const std::int64_t Vt = (64 * Stt - St * St) >> 12;
  PatchMatchResult best;
  // Starting from ratio 0 means only candidates with K > 0 can replace the default result.
  long double bestRatio = 0;
  std::int64_t bestK = 0, bestV = 1;
  // A flat patch has no defined correlation, so the default-constructed result comes back
  // unchanged.
  if (Vt <= 0) return best;
  for (int dy = -r; dy <= r; ++dy)
    for (int dx = -r; dx <= r; ++dx) {
      // The same disc the mask describes: r = 1 keeps the centre and its four direct neighbours.
      if (dx * dx + dy * dy > r * r) continue;
      std::int64_t Sxy = 0, Sw = 0, Sww = 0;
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
          const std::int64_t w = image.at(xi + dx - 4 + i, yi + dy - 4 + j)[0];
          Sxy += w * patch[std::size_t(8 * j + i)];
          Sw += w;
          Sww += w * w;
        }
      // K is 4096 times the covariance of patch and window; Vw is the window's floored variance,
      // computed exactly like Vt.
      const std::int64_t K = 64 * Sxy - Sw * St, Vw = (64 * Sww - Sw * Sw) >> 12;
      // The floor of at least 1 excludes windows whose floored variance is 0 even when minVariance
      // is 0 or negative.
      if (K <= 0 || Vw < std::max<std::int64_t>(minVariance, 1)) continue;
      // For a fixed patch the squared correlation is proportional to K^2 / Vw, so ranking by this
      // ratio ranks by correlation without a square root.
      const long double ratio = (long double)K * (long double)K / (long double)Vw;
      // A strict comparison keeps the earlier candidate on ties, and the loops visit rows top to
      // bottom and then left to right.
      if (ratio > bestRatio) {
        bestRatio = ratio;
        bestK = K;
        bestV = Vw;
        best.x = xi + dx;
        best.y = yi + dy;
      }
    }
  // For an exact copy K >> 12 equals Vt and Vw equals Vt, so the score is Vt / Vt = 1.0 exactly; a
  // 50 / 150 copy of a 0 / 200 patch gives 5000 / sqrt(10000 * 2500) = 1.0 as well.
  if (bestK > 0) best.score = double(bestK >> 12) / std::sqrt(double(Vt) * double(bestV));
  return best;
}

// Scores are compared with EXPECT_EQ, so the matcher's arithmetic must match the reference to the
// last bit.
void ExpectSameResult(const PatchMatchResult& a, const PatchMatchResult& b) {
  EXPECT_EQ(a.x, b.x);
  EXPECT_EQ(a.y, b.y);
  EXPECT_EQ(a.score, b.score);
}

// The sentinel the tests expect for every failed search.
void ExpectFailure(const PatchMatchResult& result) {
  EXPECT_EQ(result.x, -1);
  EXPECT_EQ(result.y, -1);
  EXPECT_EQ(result.score, -1.0);
}

TEST(CircularSearchMask, SpansOfTheRadiiInUse) {
  struct Case {
    int radius;
    std::vector<std::pair<int, int>> spans;
    int candidates;
  };
  // Each span covers dx from mMinDx to mMaxDx for dy = -r to r; for r = 3 the rows dy = -2 and -1
  // allow dx^2 up to 5 and 8, hence plus or minus 2, and the counts 1 + 5 + 5 + 7 + 5 + 5 + 1 give
  // 29.
  const Case cases[] = {
      {0, {{0, 0}}, 1},
      {1, {{0, 0}, {-1, 1}, {0, 0}}, 5},
      {2, {{0, 0}, {-1, 1}, {-2, 2}, {-1, 1}, {0, 0}}, 13},
      {3, {{0, 0}, {-2, 2}, {-2, 2}, {-3, 3}, {-2, 2}, {-2, 2}, {0, 0}}, 29},
      {5, {{0, 0}, {-3, 3}, {-4, 4}, {-4, 4}, {-4, 4}, {-5, 5}, {-4, 4}, {-4, 4}, {-4, 4}, {-3, 3}, {0, 0}}, 81},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    const CircularSearchMask mask(c.radius);
    EXPECT_EQ(mask.mRadius, c.radius);
    ASSERT_EQ(mask.mRows.size(), c.spans.size());
    int candidates = 0;
    for (std::size_t k = 0; k < c.spans.size(); ++k) {
      EXPECT_EQ(mask.mRows[k].mMinDx, c.spans[k].first) << k;
      EXPECT_EQ(mask.mRows[k].mMaxDx, c.spans[k].second) << k;
      candidates += mask.mRows[k].mMaxDx - mask.mRows[k].mMinDx + 1;
    }
    EXPECT_EQ(candidates, c.candidates);
  }
}

class PhotoSearch : public ::testing::Test {
 protected:
  // Aborts the test when the photograph failed to load, and prints the path it was read from.
  void SetUp() override { ASSERT_FALSE(Photo().empty()) << KYRTest::PhotoPath(); }
};

// Identity-warp patches of the photograph searched from predictions offset
// from their true place: the exact place is found whenever it lies in the
// disc, and the search agrees with a direct reference everywhere.
TEST_F(PhotoSearch, FindsTheTruePlaceInsideTheDiscOnly) {
  const ImageGray& photo = Photo();
  const Eigen::Vector2i places[] = {{240, 160}, {340, 200}, {180, 320}, {120, 500}, {440, 520}};
  // Offsets run to r + 1, so each radius is also tried from predictions just outside its disc.
  for (const int r : {0, 1, 2, 3, 5}) {
    Patch8x8Matcher matcher;
    matcher.setSearchRadius(std::uint8_t(r));
    for (const auto& place : places)
      for (int dy = -r - 1; dy <= r + 1; ++dy)
        for (int dx = -r - 1; dx <= r + 1; ++dx) {
          SCOPED_TRACE(testing::Message() << "r " << r << " at " << place.transpose() << " offset " << dx << "," << dy);
          Patch8x8 patch;
          // With an identity warp at an integer centre no interpolation happens, so the sampled
          // patch equals the copied block.
          ASSERT_TRUE(Patch8x8Matcher::warpPatch(patch, photo, IdentityWarp(place.x(), place.y())));
          ASSERT_EQ(patch, CopyBlock(photo, place.x(), place.y()));
          const int px = place.x() + dx, py = place.y() + dy;
          const PatchMatchResult result = matcher.run(patch, photo, px, py, 100);
          ExpectSameResult(result, ReferenceSearch(patch, photo, px, py, r, 100));
          // Outside the disc the true place is not a candidate, so only another position or a
          // failure can come back.
          const bool inside = dx * dx + dy * dy <= r * r;
          if (inside) {
            EXPECT_EQ(result.x, place.x());
            EXPECT_EQ(result.y, place.y());
            EXPECT_EQ(result.score, 1.0);
          } else {
            EXPECT_FALSE(result.x == place.x() && result.y == place.y());
          }
        }
  }
}

// Over the whole photograph, flat parts included, the exact copy correlates
// best wherever its own window is admitted: no lower-contrast neighbour or
// look-alike in the disc may beat it. Ranking by covariance over window
// variance, the copy won at about one place in ten.
TEST_F(PhotoSearch, ExactCopyWinsAtEveryAdmittedPlaceOfTheGrid) {
  const ImageGray& photo = Photo();
  constexpr int kStep = 12, kMargin = 12;  // the r = 5 window reaches 11 pixels from the prediction
  constexpr std::int64_t kMinVariance = 100;
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(5);
  int admitted = 0;
  for (int y = kMargin; y < photo.height() - kMargin; y += kStep)
    for (int x = kMargin; x < photo.width() - kMargin; x += kStep) {
      const Patch8x8 patch = CopyBlock(photo, x, y);
      // The patch variance is floored exactly as the matcher floors it; below the threshold the
      // copy's own window would be excluded too, so the place is skipped.
      const std::int64_t s = std::int64_t(Patch8x8Matcher::sum(patch));
      const std::int64_t variance = (64 * std::int64_t(Patch8x8Matcher::sumOfSquares(patch)) - s * s) >> 12;
      if (variance < kMinVariance) continue;
      ++admitted;
      SCOPED_TRACE(testing::Message() << "at " << x << "," << y);
      // Predicted 3 pixels off, so the copy is neither the disc's centre nor its first candidate.
      const PatchMatchResult result = matcher.run(patch, photo, x + 2, y - 2, kMinVariance);
      EXPECT_EQ(result.x, x);
      EXPECT_EQ(result.y, y);
      EXPECT_EQ(result.score, 1.0);
    }
  // Guards against a grid where almost every place is skipped and the test proves little.
  EXPECT_GT(admitted, 500);
}

TEST(Patch8x8MatcherSearch, PredictionRoundsToTheNearestPixel) {
  // A horizontal ramp: every window is the same ramp, so with radius 0 the
  // only candidate, the nearest pixel, is found.
  ImageGray ramp(40, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) ramp.at(x, y)[0] = std::uint8_t(5 * x + y % 3);
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(0);
  const Patch8x8 patch = CopyBlock(ramp, 20, 20);
  struct Case {
    double x, y;
    int expectedX, expectedY;
  };
  // Halves round up and anything below stays: 10.5 gives 11, 10.49 gives 10, 9.999 gives 10, and
  // (11.4, 19.6) gives (11, 20).
  const Case cases[] = {{10.5, 20.0, 11, 20},  {10.49, 20.0, 10, 20}, {20.0, 10.5, 20, 11},
                        {20.0, 10.49, 20, 10}, {9.999, 20.0, 10, 20}, {11.4, 19.6, 11, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    const PatchMatchResult result = matcher.run(patch, ramp, c.x, c.y, 0);
    EXPECT_EQ(result.x, c.expectedX);
    EXPECT_EQ(result.y, c.expectedY);
  }
}

TEST_F(PhotoSearch, WindowTouchingTheBorderIsSearchedOnePixelFurtherFails) {
  const ImageGray& photo = Photo();
  const int W = photo.width(), H = photo.height();
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(2);
  // With r = 2 the window reaches 6 pixels from the nearest pixel of the prediction.
  struct Case {
    int x, y;
    bool searched;
  };
  // The accepted predictions run from 6 to W - 7 and from 6 to H - 7; one pixel further on any
  // side fails.
  const Case cases[] = {{6, 300, true}, {5, 300, false},     {W - 7, 300, true}, {W - 6, 300, false},
                        {200, 6, true}, {200, 5, false},     {200, H - 7, true}, {200, H - 6, false},
                        {6, 6, true},   {W - 7, H - 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // Clamping keeps the copied block inside the image for predictions near the border, where only
    // the search's own border check is under test.
    const Patch8x8 patch = CopyBlock(photo, std::clamp(c.x, 4, W - 4), std::clamp(c.y, 4, H - 4));
    const PatchMatchResult result = matcher.run(patch, photo, c.x, c.y, 0);
    if (c.searched) {
      ExpectSameResult(result, ReferenceSearch(patch, photo, c.x, c.y, 2, 0));
      EXPECT_GE(result.x, 0);
    } else {
      ExpectFailure(result);
    }
  }
}

TEST_F(PhotoSearch, PredictionsOutsideOrUndefinedFail) {
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(3);
  const Patch8x8 patch = CopyBlock(Photo(), 200, 300);
  // Huge values lie beyond the integer range, -0.7 rounds to -1 and -5 is far off the image; each
  // must fail instead of wrapping into a valid position.
  const double bad[][2] = {{kNaN, 300},   {200, kNaN}, {kInf, 300}, {-kInf, 300}, {1e300, 300},
                           {-1e300, 300}, {200, 1e19}, {-0.7, 300}, {-5, 300}};
  for (const auto& p : bad) {
    SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
    ExpectFailure(matcher.run(patch, Photo(), p[0], p[1], 0));
  }
  // An empty image fails as well.
  ExpectFailure(matcher.run(patch, ImageGray(), 200, 300, 0));
}

TEST_F(PhotoSearch, ViewMatchesItsPackedCopy) {
  // A view into the photograph whose row stride differs from its width, as the assert checks;
  // clone gives a packed copy of the same pixels.
  const ImageGray view = Photo().roi(101, 57, 300, 400);
  const ImageGray packed = view.clone();
  ASSERT_NE(view.mRowPixels, view.width());
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(5);
  for (const auto& place : {Eigen::Vector2i(139, 103), Eigen::Vector2i(239, 143), Eigen::Vector2i(79, 263)}) {
    // View coordinates are offset by the view's origin (101, 57) in the photograph.
    const Patch8x8 truth = CopyBlock(Photo(), place.x() + 101, place.y() + 57);
    Patch8x8 fromView, fromPacked;
    ASSERT_TRUE(Patch8x8Matcher::warpPatch(fromView, view, IdentityWarp(place.x(), place.y())));
    ASSERT_TRUE(Patch8x8Matcher::warpPatch(fromPacked, packed, IdentityWarp(place.x(), place.y())));
    EXPECT_EQ(fromView, truth);
    EXPECT_EQ(fromPacked, truth);
    // The prediction rounds to 2 pixels right and 2 up, inside the radius-5 disc.
    const PatchMatchResult a = matcher.run(truth, view, place.x() + 2.3, place.y() - 1.8, 100);
    const PatchMatchResult b = matcher.run(truth, packed, place.x() + 2.3, place.y() - 1.8, 100);
    ExpectSameResult(a, b);
    EXPECT_EQ(a.x, place.x());
    EXPECT_EQ(a.y, place.y());
  }
}

// A 0 / 200 checkerboard frame and patch; phase (x + y) even is dark.
ImageGray Checkerboard(int size, int low, int high) {
  ImageGray image(size, size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) image.at(x, y)[0] = std::uint8_t((x + y) % 2 ? high : low);
  return image;
}

// The checkerboard's 8 x 8 block at (x, y) redrawn in 50 / 150: the same
// pattern at half the contrast, so it correlates with the board exactly.
void PaintLowContrastCopy(ImageGray& frame, int x, int y) {
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      PixelGray& p = frame.at(x - 4 + i, y - 4 + j);
      // Assumes the block still holds board values, so 200 becomes 150 and 0 becomes 50.
      p[0] = p[0] ? 150 : 50;
    }
}

// A low-contrast copy and an exact copy both correlate 1 with the patch: the
// one met first in scan order (rows top to bottom, then left to right) wins,
// with score 1 either way. The frame is flat apart from the two copies.
TEST(Patch8x8MatcherScores, EqualCorrelationsGoToTheEarlierCandidate) {
  const ImageGray board = Checkerboard(40, 0, 200);
  const Patch8x8 patch = CopyBlock(board, 20, 20);
  struct Case {
    const char* name;
    Eigen::Vector2i exact, lowContrast, winner;
  };
  // Copies 8 pixels apart, in the patch's phase, touch without overlapping;
  // the prediction lies between them.
  const Case cases[] = {
      {"low contrast above", {20, 24}, {20, 16}, {20, 16}},
      {"exact above", {20, 16}, {20, 24}, {20, 16}},
      {"same row, low contrast left", {24, 20}, {16, 20}, {16, 20}},
      {"same row, exact left", {16, 20}, {24, 20}, {16, 20}},
  };
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageGray frame(40, 40, PixelGray{{100}});
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 8; ++i) {
        // Both copies lie at even offsets from (20, 20), so they keep the patch's checkerboard
        // phase.
        frame.at(c.exact.x() - 4 + i, c.exact.y() - 4 + j) = board.at(c.exact.x() - 4 + i, c.exact.y() - 4 + j);
        frame.at(c.lowContrast.x() - 4 + i, c.lowContrast.y() - 4 + j) =
            board.at(c.lowContrast.x() - 4 + i, c.lowContrast.y() - 4 + j);
      }
    PaintLowContrastCopy(frame, c.lowContrast.x(), c.lowContrast.y());
    // Both copies are 4 pixels from the prediction, inside the radius-5 disc.
    const PatchMatchResult result = matcher.run(patch, frame, 20, 20, 0);
    EXPECT_EQ(result.x, c.winner.x());
    EXPECT_EQ(result.y, c.winner.y());
    EXPECT_EQ(result.score, 1.0);
    ExpectSameResult(result, ReferenceSearch(patch, frame, 20, 20, 5, 0));
  }
}

TEST(Patch8x8MatcherScores, DegenerateVariancesNeverWin) {
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(3);
  const ImageGray board = Checkerboard(40, 0, 200);
  Patch8x8 flat;
  flat.fill(77);
  // The flat patch fails through its own zero variance, before any window is ranked.
  ExpectFailure(matcher.run(flat, board, 20, 20, 0));

  // One grey level above a flat patch: variance 63 / 4096, floored to 0.
  Patch8x8 nearlyFlat;
  nearlyFlat.fill(100);
  nearlyFlat[36] = 101;
  ExpectFailure(matcher.run(nearlyFlat, Photo(), 200, 300, 0));

  // A flat frame with one brighter pixel: every window that sees it
  // correlates positively, and none has a variance of a whole grey level.
  ImageGray frame(40, 40, PixelGray{{100}});
  // Windows that see this pixel have floored variance 0, so they fail the floor of at least 1.
  frame.at(20, 20)[0] = 101;
  Patch8x8 textured = CopyBlock(board, 20, 20);
  textured[36] = 255;
  for (const std::int64_t minVariance : {std::int64_t(0), std::int64_t(-5)}) {
    const PatchMatchResult result = matcher.run(textured, frame, 20, 20, minVariance);
    ExpectFailure(result);
    // A failed search must not leave a score computed from a zero variance.
    EXPECT_TRUE(std::isfinite(result.score));
  }
}

TEST(Patch8x8MatcherScores, MinimumWindowVarianceExcludesWeakWindows) {
  // A 50 / 150 copy has floored variance 2500: excluded at 2501, taken at 2500.
  ImageGray frame = Checkerboard(40, 0, 200);
  PaintLowContrastCopy(frame, 20, 20);
  const Patch8x8 patch = CopyBlock(Checkerboard(40, 0, 200), 20, 20);
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(1);
  // The floor is inclusive: a window with Vw equal to minVariance is taken.
  const PatchMatchResult taken = matcher.run(patch, frame, 20, 20, 2500);
  EXPECT_EQ(taken.x, 20);
  EXPECT_EQ(taken.score, 1.0);
  // Without it only windows half on the copy remain, of lower variance still.
  const PatchMatchResult excluded = matcher.run(patch, frame, 20, 20, 2501);
  EXPECT_FALSE(excluded.x == 20 && excluded.y == 20);
}

TEST(Patch8x8MatcherScores, SumsOfAPatch) {
  Patch8x8 patch;
  for (int k = 0; k < 64; ++k) patch[std::size_t(k)] = std::uint8_t(4 * k);
  // Values 4k for k from 0 to 63 sum to 4 * 2016 = 8064.
  EXPECT_EQ(Patch8x8Matcher::sum(patch), 4u * 63u * 64u / 2u);
  std::uint64_t squares = 0;
  for (int k = 0; k < 64; ++k) squares += std::uint64_t(16 * k * k);
  EXPECT_EQ(Patch8x8Matcher::sumOfSquares(patch), squares);
  // All-255 values give the largest sums a patch can have.
  patch.fill(255);
  EXPECT_EQ(Patch8x8Matcher::sum(patch), 64u * 255u);
  EXPECT_EQ(Patch8x8Matcher::sumOfSquares(patch), 64u * 255u * 255u);
}

TEST(Patch8x8MatcherPaths, Avx2AndScalarAgree) {
  if (!KYRVision::CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // A fixed seed makes every trial reproducible.
  std::mt19937 rng(18);
  std::uniform_int_distribution<int> byte(0, 255);
  // Positions from -2 to 62 on a 60-pixel frame include off-image and border predictions, so the
  // failure paths are compared too.
  std::uniform_real_distribution<double> position(-2.0, 62.0);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const bool view = trial % 2;
    const auto seed = std::uint32_t(trial);
    const ImageGray frame =
        view ? KYRTest::RandomView<PixelGray>(60, 60, seed) : KYRTest::RandomImage<PixelGray>(60, 60, seed);
    Patch8x8 patch;
    for (auto& v : patch) v = std::uint8_t(byte(rng));
    // Every third trial searches an exact copy, so a real match is present.
    if (trial % 3 == 0) patch = CopyBlock(frame, 30, 30);
    const auto radius = std::uint8_t(trial % 8);
    const double x = position(rng), y = position(rng);
    const std::int64_t minVariance = trial % 4 == 0 ? 0 : 100;
    Patch8x8Matcher fast, slow;
    fast.setSearchRadius(radius);
    slow.setSearchRadius(radius);
    const PatchMatchResult a = fast.run(patch, frame, x, y, minVariance);
    std::uint64_t sum, squares;
    PatchMatchResult b;
    {
      // Inside this scope the run and the patch sums are computed under ScopedScalarPath; results
      // must equal the run outside it bit for bit.
      KYRVision::ScopedScalarPath scalar;
      b = slow.run(patch, frame, x, y, minVariance);
      sum = Patch8x8Matcher::sum(patch);
      squares = Patch8x8Matcher::sumOfSquares(patch);
    }
    ExpectSameResult(a, b);
    EXPECT_EQ(Patch8x8Matcher::sum(patch), sum);
    EXPECT_EQ(Patch8x8Matcher::sumOfSquares(patch), squares);
  }
}

TEST(Patch8x8MatcherRadius, SettingAnotherRadiusResizesTheSearch) {
  // A flat frame with one copy of the patch 4 pixels right of the prediction.
  const ImageGray board = Checkerboard(40, 0, 200);
  ImageGray frame(40, 40, PixelGray{{100}});
  // The copied block covers columns 20 to 27 and rows 16 to 23, so its centre pixel is (24, 20).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) frame.at(20 + x, 16 + y) = board.at(20 + x, 16 + y);
  const Patch8x8 patch = CopyBlock(board, 20, 20);
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(5);
  EXPECT_EQ(matcher.run(patch, frame, 20, 20, 0).x, 24);
  // The smaller disc ends at the window that sees most of the copy.
  matcher.setSearchRadius(2);
  EXPECT_EQ(matcher.searchRadius(), 2);
  EXPECT_EQ(matcher.run(patch, frame, 20, 20, 0).x, 22);
  // Going back to radius 5 finds the copy again, so each call rebuilds the search rather than
  // keeping the smaller one.
  matcher.setSearchRadius(5);
  EXPECT_EQ(matcher.run(patch, frame, 20, 20, 0).x, 24);
}

TEST(Patch8x8MatcherRadius, SearchAndSamplingAllocateNothing) {
  Patch8x8Matcher matcher;
  matcher.setSearchRadius(5);
  Patch8x8 patch;
  PatchMatchResult result;
  bool sampled = false;
  std::size_t largest = 0;
  {
    // setSearchRadius is called before this scope, so only the sampling and the search are
    // measured here.
    const KYRTest::AllocationCeiling ceiling(1);
    sampled = Patch8x8Matcher::warpPatch(patch, Photo(), IdentityWarp(240, 160));
    result = matcher.run(patch, Photo(), 242, 158, 100);
    largest = ceiling.largestRequest();
  }
  // The largest request recorded inside the scope must be zero.
  EXPECT_EQ(largest, 0u);
  EXPECT_TRUE(sampled);
  EXPECT_EQ(result.x, 240);
  EXPECT_EQ(result.y, 160);
}

TEST(Patch8x8MatcherWarp, IdentityAndHalfPixelCentres) {
  const ImageGray& photo = Photo();
  ASSERT_FALSE(photo.empty());
  Patch8x8 patch;
  ASSERT_TRUE(Patch8x8Matcher::warpPatch(patch, photo, IdentityWarp(123, 234)));
  EXPECT_EQ(patch, CopyBlock(photo, 123, 234));
  // A half-pixel centre puts each sample midway between columns 119 + i and 120 + i; truncating
  // integer division matches the fixed-point sampler's rounding down.
  ASSERT_TRUE(Patch8x8Matcher::warpPatch(patch, photo, IdentityWarp(123.5, 234)));
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const int left = photo.at(119 + i, 230 + j)[0], right = photo.at(120 + i, 230 + j)[0];
      EXPECT_EQ(patch[std::size_t(8 * j + i)], (left + right) / 2) << i << "," << j;
    }
}

TEST(Patch8x8MatcherWarp, CornersWithinOnePixelOfTheBorderFail) {
  const ImageGray image = KYRTest::RandomImage<PixelGray>(40, 30, 3);
  Patch8x8 marker;
  marker.fill(7);
  struct Case {
    const char* name;
    Warp warp;
    bool ok;
  };
  auto warp = [](double ax, double ay, double bx, double by, double cx, double cy) {
    Warp w;
    w << ax, bx, cx, ay, by, cy;
    return w;
  };
  // The cases reject a warp when a corner c plus or minus 4a plus or minus 4b lies below 1 or
  // reaches W - 1: 4.9 - 4 = 0.9 fails, 34.99 + 4 truncates to 38 and passes, 35 + 4 = 39 fails;
  // the rotated centre at y = 6 reaches 6 - 5.6 = 0.4.
  const Case cases[] = {
      {"left corner at 0.9", warp(1, 0, 0, 1, 4.9, 15), false},
      {"left corner at 1.0", warp(1, 0, 0, 1, 5.0, 15), true},
      {"right corner truncates to W - 2", warp(1, 0, 0, 1, 40 - 5.01, 15), true},
      {"right corner at W - 1", warp(1, 0, 0, 1, 40 - 5.0, 15), false},
      {"top corner at 0.9", warp(1, 0, 0, 1, 20, 4.9), false},
      {"bottom corner at H - 1", warp(1, 0, 0, 1, 20, 30 - 5.0), false},
      {"rotated corner outside", warp(0.7, 0.7, -0.7, 0.7, 20, 6.0), false},
      {"rotated inside", warp(0.7, 0.7, -0.7, 0.7, 20, 15), true},
      {"not-a-number step", warp(kNaN, 0, 0, 1, 20, 15), false},
      {"infinite centre", warp(1, 0, 0, 1, kInf, 15), false},
      {"huge step", warp(1e300, 0, 0, 1, 20, 15), false},
      {"huge centre", warp(1, 0, 0, 1, 20, -1e19), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Patch8x8 patch = marker;
    EXPECT_EQ(Patch8x8Matcher::warpPatch(patch, image, c.warp), c.ok);
    if (!c.ok) {
      // A rejected warp must leave the output patch untouched.
      EXPECT_EQ(patch, marker);
    }
  }
  Patch8x8 patch = marker;
  EXPECT_FALSE(Patch8x8Matcher::warpPatch(patch, ImageGray(), IdentityWarp(20, 15)));
  EXPECT_EQ(patch, marker);
}

// Double-precision bilinear sample, the reference of the fixed-point warp.
double Bilinear(const ImageGray& image, double x, double y) {
  // int() truncates, which equals floor here because every sample lies at a positive coordinate.
  const int X = int(x), Y = int(y);
  const double fx = x - X, fy = y - Y;
  auto I = [&](int u, int v) { return double(image.at(u, v)[0]); };
  return (1 - fx) * (1 - fy) * I(X, Y) + fx * (1 - fy) * I(X + 1, Y) + (1 - fx) * fy * I(X, Y + 1) +
         fx * fy * I(X + 1, Y + 1);
}

TEST(Patch8x8MatcherWarp, RotatedAndScaledWarpsFollowTheDoubleReference) {
  // A white image checks the largest sample values, where all four neighbours are 255.
  const ImageGray white(64, 64, PixelGray{{255}});
  for (const ImageGray* image : {&Photo(), &white}) {
    for (const double degrees : {0.0, 17.0, 30.0, 135.0})
      for (const double scale : {0.7, 1.0, 1.3, 2.1}) {
        SCOPED_TRACE(testing::Message() << degrees << " deg, scale " << scale);
        const double angle = degrees * KYRTest::kPi / 180.0;
        const Eigen::Vector2d a = scale * Eigen::Vector2d(std::cos(angle), std::sin(angle));
        const Eigen::Vector2d b = scale * Eigen::Vector2d(-std::sin(angle), std::cos(angle));
        // A fractional centre gives every sample four nonzero bilinear weights.
        const Eigen::Vector2d c(31.37, 28.81);
        Warp warp;
        warp << a, b, c;
        Patch8x8 patch;
        ASSERT_TRUE(Patch8x8Matcher::warpPatch(patch, *image, warp));
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) {
            const Eigen::Vector2d p = c + (i - 4) * a + (j - 4) * b;
            // The fixed-point result must never exceed the double reference and must fall short of
            // it by less than kSamplingTolerance.
            const double shortfall = Bilinear(*image, p.x(), p.y()) - patch[std::size_t(8 * j + i)];
            EXPECT_GT(shortfall, -1e-9) << i << "," << j;
            EXPECT_LT(shortfall, kSamplingTolerance) << i << "," << j;
          }
      }
  }
}

}  // namespace
}  // namespace KYRSDK
