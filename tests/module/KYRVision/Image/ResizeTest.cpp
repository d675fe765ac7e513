/*
 * Checks the downsampling and resizing operations against hand-worked values and per-pixel
 * references. DownsampleHalf truncates 2 x 2 averages, DownsampleTwoThirds mixes four clamped
 * samples with weights 1, 2, 2 and 4, ResizeBilinear interpolates, and ResizeImage picks one of
 * them from the destination size. Each operation fills a destination already sized to the output
 * and returns false when it refuses the pair. Views from RandomView run beside plain images, so
 * strided sources must give the same results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageOP.h"
#include "ImageCompare.h"
#include "support/TestSupport.h"

using namespace KYRVision;
using KYRTest::ExpectSameImages;

namespace {

// The two-thirds rule written out per pixel: samples 3k (weight 1) and 3k + 2
// (weight 2) for even outputs, 3k + 2 and 3k + 3 for odd ones, clamped.
int ReferenceTwoThirds(const ImageGray& s, int x, int y) {
  // For output index o, k = o / 2; an even o reads 3k and 3k + 2, an odd o reads 3k + 2 and 3k +
  // 3, both capped at the last index. For o = 3, k = 1 gives samples 5 and 6.
  auto samples = [](int o, int last, int& light, int& heavy) {
    const int k = o / 2;
    light = std::min(o % 2 ? 3 * k + 2 : 3 * k, last);
    heavy = std::min(o % 2 ? 3 * k + 3 : 3 * k + 2, last);
  };
  int xl, xh, yl, yh;
  samples(x, s.width() - 1, xl, xh);
  samples(y, s.height() - 1, yl, yh);
  // The weights total 9, so dividing by 9.0 and rounding with lround gives the nearest value: in
  // the 3 x 3 case below, 9 + 2 * 18 + 2 * 27 + 4 * 36 = 243, and 243 / 9 = 27.
  const int sum = s.at(xl, yl)[0] + 2 * s.at(xh, yl)[0] + 2 * s.at(xl, yh)[0] + 4 * s.at(xh, yh)[0];
  return int(std::lround(sum / 9.0));
}

// EXPECT_TRUE is non-fatal, so a refused call is reported while the untouched destination is still
// returned for later checks.
ImageGray Resized(const ImageGray& source, int w, int h, bool (*op)(const ImageGray&, ImageGray&)) {
  ImageGray out(w, h);
  EXPECT_TRUE(op(source, out));
  return out;
}

}  // namespace

// The block sums to 101, and 101 >> 2 gives 25.
TEST(DownsampleHalf, AveragesTwoByTwoBlocksTruncating) {
  ImageGray source(2, 2);
  source.at(0, 0)[0] = 10;
  source.at(1, 0)[0] = 20;
  source.at(0, 1)[0] = 30;
  source.at(1, 1)[0] = 41;
  EXPECT_EQ(Resized(source, 1, 1, DownsampleHalf).at(0, 0)[0], 25);
}

TEST(DownsampleHalf, OddSourceIgnoresLastColumnAndRowAndViewsWork) {
  const auto view = KYRTest::RandomView<PixelGray>(37, 21, 4);
  // 37 / 2 = 18 and 21 / 2 = 10, so source column 36 and row 20 never enter an average.
  const ImageGray out = Resized(view, 18, 10, DownsampleHalf);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 18; ++x) {
      const int sum = view.at(2 * x, 2 * y)[0] + view.at(2 * x + 1, 2 * y)[0] + view.at(2 * x, 2 * y + 1)[0] +
                      view.at(2 * x + 1, 2 * y + 1)[0];
      ASSERT_EQ(out.at(x, y)[0], sum >> 2) << x << "," << y;
    }
}

TEST(DownsampleTwoThirds, WeightsAndRoundingOfTheDocumentedExample) {
  ImageGray source(3, 3);
  source.at(0, 0)[0] = 9;
  source.at(2, 0)[0] = 18;
  source.at(0, 2)[0] = 27;
  source.at(2, 2)[0] = 36;
  source.at(1, 1)[0] = 255;  // index 3k + 1 is never used
  EXPECT_EQ(Resized(source, 1, 1, DownsampleTwoThirds).at(0, 0)[0], 27);
}

TEST(DownsampleTwoThirds, ClampsAtTheLastColumnAndRowForEverySize) {
  // Sizes 5, 8, 11, ... 50 would read one past the source without clamping.
  for (int side = 3; side <= 52; ++side) {
    const auto view = KYRTest::RandomView<PixelGray>(side, side + 3, std::uint32_t(side));
    // Each output side is 66 % of the source side, rounded down. For side 8, w = 5, and output x =
    // 4 gives k = 2 and a heavy sample at 8, which the reference caps to column 7.
    const int w = side * 66 / 100, h = (side + 3) * 66 / 100;
    const ImageGray out = Resized(view, w, h, DownsampleTwoThirds);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.at(x, y)[0], ReferenceTwoThirds(view, x, y)) << side;
  }
}

// Every pair here is refused: a two-row source for two-thirds, a 9 x 9 destination from 10 x 10, a
// 6 x 6 half of an 11 x 11 source whose half is 5, and an empty destination.
TEST(DownsampleTwoThirds, RefusesTooSmallSourcesAndOversizedDestinations) {
  ImageGray out(2, 1);
  EXPECT_FALSE(DownsampleTwoThirds(ImageGray(10, 2), out));
  ImageGray big(9, 9);
  EXPECT_FALSE(DownsampleTwoThirds(ImageGray(10, 10), big));
  ImageGray half(6, 6);
  EXPECT_FALSE(DownsampleHalf(ImageGray(11, 11), half));
  ImageGray empty;
  EXPECT_FALSE(DownsampleHalf(ImageGray(4, 4), empty));
}

TEST(Resize, ConstantImagesStayConstant) {
  const ImageGray flat(64, 48, PixelGray{{173}});
  const Eigen::Vector2i sizes[] = {{32, 24}, {42, 31}, {48, 36}, {100, 70}, {64, 48}, {1, 1}};
  for (const auto& size : sizes) {
    ImageGray out(size);
    ASSERT_TRUE(ResizeImage(flat, out));
    for (int y = 0; y < size.y(); ++y)
      for (int x = 0; x < size.x(); ++x) ASSERT_EQ(out.at(x, y)[0], 173) << size.transpose();
  }
}

TEST(ResizeImage, PicksTheSamplerFromTheSizes) {
  const auto source = KYRTest::RandomImage<PixelGray>(640, 480, 11);
  struct Case {
    int w, h;
    bool (*op)(const ImageGray&, ImageGray&);
  };
  // From 640 x 480, an exact half goes to DownsampleHalf and 66 % of each side (422 x 316) goes to
  // DownsampleTwoThirds. Three quarters, and a half with one row too many, go to ResizeBilinear.
  const Case cases[] = {{320, 240, DownsampleHalf}, {422, 316, DownsampleTwoThirds}, {480, 360, ResizeBilinear},
                        {320, 241, ResizeBilinear}};
  for (const auto& c : cases) {
    ImageGray viaDispatch(c.w, c.h);
    ASSERT_TRUE(ResizeImage(source, viaDispatch));
    ExpectSameImages(viaDispatch, Resized(source, c.w, c.h, c.op), std::to_string(c.w));
  }
  ImageGray empty;
  EXPECT_FALSE(ResizeImage(source, empty));
}

TEST(ResizeBilinear, InterpolatesARampExactly) {
  // A horizontal ramp 0, 10, 20, ... sampled at half steps gives the midpoints.
  ImageGray ramp(8, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) ramp.at(x, y)[0] = std::uint8_t(10 * x);
  const ImageGray out = Resized(ramp, 16, 2, ResizeBilinear);
  // Output x samples source x / 2, so x = 3 lands halfway between 10 and 20 and gives 15.
  for (int x = 0; x < 15; ++x) EXPECT_EQ(out.at(x, 0)[0], 5 * x) << x;
  // The last sample reaches the last column, whose right neighbour is itself.
  EXPECT_EQ(out.at(15, 0)[0], 70);
}

TEST(ResizeBilinear, ColourChannelsAndViews) {
  const auto view = KYRTest::RandomView<PixelRGBA>(13, 9, 6);
  ImageRGBA big(31, 20), fromClone(31, 20);
  // A view and its clone must give identical results, and the first output pixel maps exactly onto
  // the source corner.
  ASSERT_TRUE(ResizeBilinear(view, big));
  ASSERT_TRUE(ResizeBilinear(view.clone(), fromClone));
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 31; ++x) ASSERT_EQ(big.at(x, y), fromClone.at(x, y));
  EXPECT_EQ(big.at(0, 0), view.at(0, 0));
  ImageRGB rgbOut(5, 5);
  EXPECT_FALSE(ResizeBilinear(ImageRGB(), rgbOut));
}

TEST(Downsample, ColourFormsFollowTheGreyRulePerChannel) {
  const auto colour = KYRTest::RandomView<PixelRGB>(17, 14, 2);
  ImageGray channel[3];
  for (auto& c : channel) c.create(colour.mSize);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 17; ++x)
      for (int c = 0; c < 3; ++c) channel[c].at(x, y)[0] = colour.at(x, y)[c];
  // 17 x 14 gives a half of 8 x 7 and a 66 % size of 11 x 9.
  ImageRGB half(8, 7), third(11, 9);
  ASSERT_TRUE(DownsampleHalf(colour, half));
  ASSERT_TRUE(DownsampleTwoThirds(colour, third));
  for (int c = 0; c < 3; ++c) {
    const ImageGray h = Resized(channel[c], 8, 7, DownsampleHalf);
    const ImageGray t = Resized(channel[c], 11, 9, DownsampleTwoThirds);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(half.at(x, y)[c], h.at(x, y)[0]);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 11; ++x) ASSERT_EQ(third.at(x, y)[c], t.at(x, y)[0]);
  }
}

TEST(Downsample, Avx2AndScalarAgreeOnOddWidthsAndViews) {
  // Up to 134 columns so that the two-thirds kernel runs several vector steps,
  // and 720 for many. Exact two-thirds sizes (48 to 32, 96 to 64, 720 to 480)
  // end where the last vector step would need the clamped column; 66 % sizes
  // stop the vector loop on the output count instead.
  using Op = bool (*)(const ImageGray&, ImageGray&);
  const Op half = DownsampleHalf, twoThirds = DownsampleTwoThirds;
  std::vector<int> widths(134);
  std::iota(widths.begin(), widths.end(), 1);
  widths.push_back(720);
  const int height = 7;
  for (const int width : widths)
    for (bool view : {false, true}) {
      const ImageGray source = view ? KYRTest::RandomView<PixelGray>(width, height, std::uint32_t(width))
                                    : KYRTest::RandomImage<PixelGray>(width, height, std::uint32_t(width));
      struct Case {
        Op op;
        int w, h;
        const char* label;
      };
      // Height 7 gives output heights 3, 4 and 4 for the three cases.
      const Case cases[] = {{half, width / 2, height / 2, "half"},
                            {twoThirds, width * 66 / 100, height * 66 / 100, "66 %"},
                            {twoThirds, 2 * width / 3, 2 * height / 3, "exact two thirds"}};
      for (const Case& c : cases) {
        // Width 1 gives a zero output width, and two-thirds is skipped for sources narrower than
        // three columns.
        if (c.w == 0 || (c.op == twoThirds && width < 3)) continue;
        const ImageGray fast = Resized(source, c.w, c.h, c.op);
        // The first result is taken before this guard exists and the second while it is alive, so
        // each pair compares the default path with the scalar one.
        ScopedScalarPath scalar;
        ExpectSameImages(fast, Resized(source, c.w, c.h, c.op),
                         std::string(c.label) + " width " + std::to_string(width) + (view ? " view" : ""));
      }
    }
}
