/*
 * Tests the smoothing and thresholding filters. GaussianFilter's taps are checked against the
 * normalised Gaussian. GaussianBlur is checked in float and fixed-point form against direct sums,
 * together with its zero frame, its refusals and its scratch reuse. Its AVX2 and scalar paths must
 * agree, with ScopedScalarPath forcing the scalar one. BoxFilter is compared with a clipped-window
 * mean, and AdaptiveThreshold with the mean images that those two filters produce.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageOP.h"
#include "ImageCompare.h"
#include "Photo.h"
#include "support/TestSupport.h"

using namespace KYRVision;
using KYRTest::ExpectSameImages;

namespace {

// Direct evaluation of the separable floating-point Gaussian at one pixel.
int ReferenceFloatGaussian(const ImageGray& s, const GaussianFilter& f, int x, int y) {
  // The window is read without bounds checks, so callers only ask for pixels at least the radius
  // away from every border.
  const int r = f.radius();
  double vertical = 0.0;
  for (int j = -r; j <= r; ++j) {
    double horizontal = 0.0;
    for (int i = -r; i <= r; ++i) horizontal += f.tap(i) * s.at(x + i, y + j)[0];
    vertical += f.tap(j) * horizontal;
  }
  // int() truncates toward zero, and the float path must match exactly that truncation.
  return int(vertical);
}

// Mean over the window clipped to the image, divided by k in each pass.
int ReferenceBox(const ImageGray& s, int k, int x, int y) {
  // Samples outside the image are skipped, yet both passes still divide by the full k, so border
  // pixels darken. Each column sum is truncated by /k before it is added, so both roundings must
  // happen in this order to match.
  const int m = k / 2;
  int outer = 0;
  for (int i = x - m; i <= x + m; ++i) {
    if (i < 0 || i >= s.width()) continue;
    int column = 0;
    for (int j = y - m; j <= y + m; ++j)
      if (j >= 0 && j < s.height()) column += s.at(i, j)[0];
    outer += column / k;
  }
  return outer / k;
}

}  // namespace

TEST(GaussianFilter, TapsMatchTheNormalisedGaussian) {
  struct Case {
    int size;
    double sigma;
    double centre, side;
  };
  // Each pair of expected taps is normalised, so centre + 2 * side = 1. For example, 0.54878 + 2 *
  // 0.22561 = 1.0.
  const Case cases[] = {{3, 0.75, 0.54878, 0.22561}, {3, 1.0, 0.45186, 0.27407}};
  for (const auto& c : cases) {
    const GaussianFilter f(c.size, false, c.sigma);
    EXPECT_NEAR(f.tap(0), c.centre, 5e-6);
    EXPECT_NEAR(f.tap(-1), c.side, 5e-6);
    EXPECT_EQ(f.tap(1), f.tap(-1));
  }
  const GaussianFilter fixed(3, true, 1.0);
  // The fixed-point taps sum to 255 (70 + 115 + 70), the scale used by the >> 8 arithmetic in the
  // tests below.
  EXPECT_EQ(fixed.fixedTap(-1), 70);
  EXPECT_EQ(fixed.fixedTap(0), 115);
  EXPECT_EQ(fixed.fixedTap(1), 70);
  const GaussianFilter seven(7, false, 1.5);
  double sum = 0.0;
  for (int k = -3; k <= 3; ++k) sum += seven.tap(k);
  EXPECT_NEAR(sum, 1.0, 1e-12);
}

TEST(GaussianBlur, UnsupportedKernelOrEmptySourceLeavesDestinationUnchanged) {
  const auto source = KYRTest::RandomImage<PixelGray>(12, 9, 5);
  // Sizes 0, 1, 4 and 9 are all refused; only odd sizes from 3 to 7 appear as accepted anywhere in
  // this file.
  for (int size : {0, 1, 4, 9}) {
    ImageGray destination(3, 2, PixelGray{{9}});
    const PixelGray* before = destination.mData;
    EXPECT_FALSE(GaussianBlur(source, destination, size, false, nullptr, false, 1.0));
    EXPECT_EQ(destination.mSize, Eigen::Vector2i(3, 2));
    // An unchanged data pointer shows the destination was not even reallocated on refusal.
    EXPECT_EQ(destination.mData, before);
  }
  ImageGray destination;
  EXPECT_FALSE(GaussianBlur(ImageGray(), destination, 5, false, nullptr, false, 1.0));
  EXPECT_TRUE(destination.empty());
}

TEST(GaussianBlur, FloatFormMatchesDirectEvaluationOnThePhotoAndKeepsAZeroFrame) {
  const ImageGray photo = KYRTest::LoadPhoto<PixelGray>();
  ASSERT_FALSE(photo.empty());
  for (int size : {3, 5, 7}) {
    const GaussianFilter f(size, false, 1.3);
    ImageGray smoothed;
    ASSERT_TRUE(GaussianBlur(photo, smoothed, size, false, nullptr, false, 1.3));
    ASSERT_EQ(smoothed.mSize, photo.mSize);
    const int r = size / 2;
    for (int y = 0; y < photo.height(); y += 7)
      for (int x = 0; x < photo.width(); x += 5) {
        // A frame of width size / 2 is left at zero; only the interior is compared, sampled every
        // 5th column and 7th row.
        const bool frame = x < r || y < r || x >= photo.width() - r || y >= photo.height() - r;
        ASSERT_EQ(smoothed.at(x, y)[0], frame ? 0 : ReferenceFloatGaussian(photo, f, x, y))
            << "size " << size << " at " << x << "," << y;
      }
  }
}

TEST(GaussianBlur, FixedPointSmoothsInPlaceOverTheDocumentedRows) {
  // Taps 0, 255, 0: 200 * 255 >> 8 = 199 after the first pass, then 198.
  const int w = 11, h = 7;
  ImageGray image(w, h, PixelGray{{200}});
  // Source and destination are the same image, and sigma 0.2 leaves only the centre tap. Only rows
  // 1 to h - 3 change, while row 0 and the last two rows keep 200.
  ASSERT_TRUE(GaussianBlur(image, image, 3, true, nullptr, false, 0.2));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(image.at(x, y)[0], y >= 1 && y <= h - 3 ? 198 : 200) << x << "," << y;
}

TEST(GaussianBlur, FixedPointTreatsNeighboursOutsideTheRowAsZero) {
  const ImageGray flat(9, 8, PixelGray{{100}});
  ImageGray out;
  ASSERT_TRUE(GaussianBlur(flat, out, 3, true, nullptr, false, 1.0));
  // Inside: 100 * 255 >> 8 = 99 twice -> 98 (taps sum to 255). At x = 0 the
  // left tap sees 0: (115 + 70) * 100 >> 8 = 72, then (255 * 72) >> 8 = 71.
  EXPECT_EQ(out.at(4, 3)[0], 98);
  EXPECT_EQ(out.at(0, 3)[0], 71);
  // The right edge is symmetric to the left edge and gives the same 71.
  EXPECT_EQ(out.at(8, 3)[0], 71);
}

// Width 4 is narrower than the 5-tap kernel. The call still succeeds and sizes the destination,
// but no pixel gets a value.
TEST(GaussianBlur, NarrowSourceLeavesFreshDestinationZero) {
  const ImageGray narrow(4, 10, PixelGray{{50}});
  ImageGray out;
  ASSERT_TRUE(GaussianBlur(narrow, out, 5, false, nullptr, false, 1.0));
  ASSERT_EQ(out.mSize, narrow.mSize);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(out.at(x, y)[0], 0);
}

TEST(GaussianBlur, ScratchIsUsedAndReusedAndViewsWork) {
  const auto view = KYRTest::RandomView<PixelGray>(29, 17, 3);
  const ImageGray packed = view.clone();
  FilterScratch scratch;
  for (bool fixed : {false, true}) {
    ImageGray fromView, fromPacked;
    // The view goes through the caller's scratch with the last flag set, and the packed clone goes
    // without either. Both forms must give identical output.
    ASSERT_TRUE(GaussianBlur(view, fromView, 5, fixed, &scratch, true, 1.0));
    ASSERT_TRUE(GaussianBlur(packed, fromPacked, 5, fixed, nullptr, false, 1.0));
    ExpectSameImages(fromView, fromPacked, fixed ? "fixed" : "float");
  }
  ASSERT_EQ(scratch.mDouble.mSize, view.mSize);
  ASSERT_EQ(scratch.mGray.mSize, view.mSize);
  const void* buffer = scratch.mDouble.mData;
  ImageGray again;
  GaussianBlur(view, again, 5, false, &scratch, true, 1.0);
  // After the first calls the scratch holds buffers of the source size. A further call with the
  // same size keeps the same double buffer, so the scratch is reused rather than reallocated.
  EXPECT_EQ(scratch.mDouble.mData, buffer);
}

TEST(GaussianBlur, Avx2AndScalarAgreeOnOddWidthsAndViews) {
  for (int size : {3, 5, 7})
    for (bool fixed : {false, true})
      for (int width = 1; width <= 67; ++width)
        for (bool view : {false, true}) {
          const int height = 9;
          const ImageGray source = view ? KYRTest::RandomView<PixelGray>(width, height, std::uint32_t(width))
                                        : KYRTest::RandomImage<PixelGray>(width, height, std::uint32_t(width));
          ImageGray fast, slow;
          GaussianBlur(source, fast, size, fixed, nullptr, false, 0.9);
          {
            // The scalar path is forced only while this object lives, so the first call above used
            // the default path.
            ScopedScalarPath scalar;
            GaussianBlur(source, slow, size, fixed, nullptr, false, 0.9);
          }
          ExpectSameImages(fast, slow,
                           "size " + std::to_string(size) + (fixed ? " fixed" : " float") + " width " +
                               std::to_string(width) + (view ? " view" : ""));
        }
}

TEST(BoxFilter, ConstantImageDarkensAlongTheBorder) {
  const ImageGray flat(6, 5, PixelGray{{90}});
  const ImageGray out = BoxFilter(flat, 3);
  ASSERT_EQ(out.mSize, flat.mSize);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const int edges = (x == 0 || x == 5) + (y == 0 || y == 4);
      // Traced with ReferenceBox: at a corner each of two columns sums 2 * 90 = 180, and 180 / 3 =
      // 60. Those columns give 120 / 3 = 40. An edge pixel gets 3 columns of 60, and 180 / 3 = 60.
      ASSERT_EQ(out.at(x, y)[0], edges == 0 ? 90 : edges == 1 ? 60 : 40) << x << "," << y;
    }
}

TEST(BoxFilter, MatchesDirectSumsOnViewsOnBothPaths) {
  const auto view = KYRTest::RandomView<PixelGray>(23, 19, 8);
  for (bool scalar : {false, true}) {
    std::unique_ptr<ScopedScalarPath> path;
    if (scalar) path = std::make_unique<ScopedScalarPath>();
    // The window size is a uint8_t, so 255 is the widest window tested. 1 leaves pixels unchanged,
    // and 31 and 255 exceed the 23 by 19 view in both directions.
    for (int k : {1, 3, 5, 9, 31, 255}) {
      const ImageGray out = BoxFilter(view, std::uint8_t(k));
      for (int y = 0; y < 19; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(out.at(x, y)[0], ReferenceBox(view, k, x, y)) << k << " " << scalar;
    }
  }
  // Every width around the window's half-size and full size, where a row's
  // window is clipped on one side, on both, or not at all.
  for (int width = 1; width <= 21; ++width)
    for (int k : {1, 3, 5, 9, 17}) {
      const auto narrow = KYRTest::RandomView<PixelGray>(width, 4, std::uint32_t(width));
      const ImageGray out = BoxFilter(narrow, std::uint8_t(k));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < width; ++x)
          ASSERT_EQ(out.at(x, y)[0], ReferenceBox(narrow, k, x, y)) << "width " << width << " k " << k << " x " << x;
    }
  // Brightest input and widest window: the largest sums divide exactly.
  const ImageGray bright(300, 260, PixelGray{{255}});
  // At the centre the 255 by 255 window lies inside the image. Each column sums 255 * 255 = 65025,
  // and 65025 / 255 = 255, so no truncation lowers the result.
  EXPECT_EQ(BoxFilter(bright, 255).at(150, 130)[0], 255);
}

TEST(BoxFilter, ZeroOrEvenKernelIsRefused) {
  const ImageGray image(5, 5, PixelGray{{10}});
  // Zero and even sizes, 254 included, give an empty image, as does an empty source.
  for (int k : {0, 2, 4, 254}) EXPECT_TRUE(BoxFilter(image, std::uint8_t(k)).empty()) << k;
  EXPECT_TRUE(BoxFilter(ImageGray(), 3).empty());
}

TEST(AdaptiveThreshold, ComparesWithTheLocalMean) {
  // A bright square on a dark background: its pixels beat their local mean,
  // the dark pixels right beside it do not.
  ImageGray image(16, 16, PixelGray{{20}});
  image.roi(6, 6, 4, 4).fill(PixelGray{{220}});
  struct Case {
    int method, block;
  };
  for (const Case c : {Case{0, 3}, Case{1, 5}}) {
    // The roi covering the whole image passes a view rather than the image itself. Method 0
    // compares with BoxFilter's mean and method 1 with GaussianBlur's mean. The 5 is subtracted
    // from the mean before comparing.
    const ImageGray result = AdaptiveThreshold(image.roi(0, 0, 16, 16), std::uint8_t(c.block), 5, c.method, 1.f);
    ImageGray mean(image.mSize);
    if (c.method == 0)
      mean = BoxFilter(image, std::uint8_t(c.block));
    else
      GaussianBlur(image, mean, c.block, false, nullptr, false, 1.0);
    // Far from the square, 20 - 5 < 20 gives 255, so only pixels whose mean the square raises
    // become 0.
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        ASSERT_EQ(result.at(x, y)[0], mean.at(x, y)[0] - 5 < image.at(x, y)[0] ? 255 : 0) << x << "," << y;
    EXPECT_EQ(result.at(7, 7)[0], 255) << c.method;
    // With the 3-window box: columns 4 and 5 give 20 each and column 6 gives 660 / 3 = 220. Then
    // 260 / 3 = 86, and 86 - 5 = 81 is not below 20, so the pixel is 0.
    EXPECT_EQ(result.at(5, 7)[0], 0) << c.method;
  }
}

TEST(AdaptiveThreshold, UnknownMethodGivesZerosAndBadBlocksAreRefused) {
  const ImageGray image = KYRTest::RandomImage<PixelGray>(9, 7, 2);
  // Method 2 is neither 0 nor 1. It still yields an image of the source size, all zero.
  const ImageGray zeros = AdaptiveThreshold(image, 3, 0, 2, 1.f);
  ASSERT_EQ(zeros.mSize, image.mSize);
  EXPECT_EQ(SumAllChannels(zeros), 0u);
  EXPECT_TRUE(AdaptiveThreshold(image, 0, 0, 0, 1.f).empty());
  EXPECT_TRUE(AdaptiveThreshold(image, 4, 0, 0, 1.f).empty());
  // Block 9 is refused with method 1, matching GaussianBlur's refusal of size 9.
  EXPECT_TRUE(AdaptiveThreshold(image, 9, 0, 1, 1.f).empty());
}
