/*
 * Checks the colour-conversion and pixel-statistic functions from ImageOP against fixed expected
 * values, against each other and across code paths. Single-pixel cases pin down the weights of the
 * integer, fast, double and float grey conversions, and a photograph bounds the integer form
 * against the double form. ExpectPathsAgree runs each operation once normally and once under
 * ScopedScalarPath and demands identical output, so a vector/scalar mismatch at awkward widths or
 * strides fails. Further tests cover view destinations, refused inputs, channel copying, binary
 * thresholding and 64-bit channel sums.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "KYRVision/Core/Simd.h"
#include "KYRVision/Image/ImageOP.h"
#include "ImageCompare.h"
#include "Photo.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// Builds a 1 by 1 colour image so a case's expected grey can be read straight from at(0, 0).
ImageRGB OnePixel(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return ImageRGB(1, 1, PixelRGB{{r, g, b}}); }

// Runs `op` on the AVX2 path and on the scalar path and expects equal images,
// over widths 1..67, packed images and views whose stride exceeds their width.
template <typename Source, typename Op>
void ExpectPathsAgree(Op op) {
  using Pixel = typename Source::PixelType;
  // Widths 1 to 67 sweep past several multiples of a vector width, so each remainder length of a
  // tail loop is hit; the width also seeds the random data, so every width gets different but
  // repeatable pixels.
  for (int width = 1; width <= 67; ++width) {
    for (bool view : {false, true}) {
      const Source source = view ? KYRTest::RandomView<Pixel>(width, 3, std::uint32_t(width))
                                 : KYRTest::RandomImage<Pixel>(width, 3, std::uint32_t(width));
      const auto fast = op(source);
      // fast is const, so decay_t strips the const to get a type that can be assigned below.
      std::decay_t<decltype(fast)> slow;
      {
        // The block ends ScopedScalarPath right after the second call, so the first call ran on
        // the default path and the comparison runs outside the forced state.
        ScopedScalarPath scalar;
        slow = op(source);
      }
      KYRTest::ExpectSameImages(fast, slow, "width " + std::to_string(width) + (view ? " view" : ""));
    }
  }
}

}  // namespace

TEST(ConvertRGBToGray, WeightsGiveTheDocumentedGreys) {
  struct Case {
    std::uint8_t r, g, b;
    bool fast;
    int grey;
  };
  // Integer weights 9798, 19235 and 3736 sum to 32768, so each channel term is (value * weight +
  // 16384) / 32768, e.g. red 255 gives (2498490 + 16384) / 32768 = 76. The last case expects each
  // term rounded before summing: 3 + 117 + 3 = 123. Fast weights give 96, 128 and 32 at full
  // intensity.
  const Case cases[] = {
      {255, 0, 0, false, 76},  {0, 255, 0, false, 150}, {0, 0, 255, false, 29},   {255, 255, 255, false, 255},
      {1, 1, 1, false, 1},     {255, 0, 0, true, 96},   {0, 255, 0, true, 128},   {0, 0, 255, true, 32},
      {255, 255, 255, true, 255},  // 96 + 128 + 32 saturates
      {10, 200, 30, false, (10 * 9798 + 16384) / 32768 + (200 * 19235 + 16384) / 32768 + (30 * 3736 + 16384) / 32768},
  };
  for (const auto& c : cases) {
    ImageGray grey;
    // The destination starts empty, so the call itself must size it to the 1 by 1 source.
    ASSERT_TRUE(ConvertRGBToGray(OnePixel(c.r, c.g, c.b), grey, c.fast));
    EXPECT_EQ(grey.at(0, 0)[0], c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b) << " fast " << c.fast;
    ImageGray fromRgba;
    // The RGBA form must ignore alpha (7 here) and give the same grey as the RGB form for the same
    // weights.
    ASSERT_TRUE(ConvertRGBAToGray(ImageRGBA(1, 1, PixelRGBA{{c.r, c.g, c.b, 7}}), fromRgba, c.fast));
    EXPECT_EQ(fromRgba.at(0, 0)[0], c.grey);
  }
}

TEST(ConvertRGBToGray, PhotoMatchesTheRealValuedLuma) {
  // On a colour photograph a swapped channel or weight shows as large errors.
  const ImageRGB photo = KYRTest::LoadPhoto<PixelRGB>();
  // Guards the mean below, which divides by the pixel count.
  ASSERT_FALSE(photo.empty());
  ImageGray fixed, real;
  ASSERT_TRUE(ConvertRGBToGray(photo, fixed));
  ASSERT_TRUE(ConvertRGBToGrayDouble(photo, real));
  double totalError = 0.0;
  for (int y = 0; y < photo.height(); ++y)
    for (int x = 0; x < photo.width(); ++x) {
      // Each integer grey may be 1 below or up to 2 above the double-valued grey, and the mean
      // absolute difference over the photo must stay under 1.
      const int error = fixed.at(x, y)[0] - real.at(x, y)[0];
      ASSERT_GE(error, -1) << x << "," << y;
      ASSERT_LE(error, 2) << x << "," << y;
      totalError += std::abs(error);
    }
  EXPECT_LT(totalError / (photo.width() * photo.height()), 1.0);
}

TEST(ConvertRGBToGray, Avx2AndScalarAgreeOnOddWidthsAndViews) {
  // Both weight sets go through both paths, for RGB and RGBA sources alike.
  for (bool fastWeights : {false, true}) {
    ExpectPathsAgree<ImageRGB>([&](const ImageRGB& s) {
      ImageGray g;
      ConvertRGBToGray(s, g, fastWeights);
      return g;
    });
    ExpectPathsAgree<ImageRGBA>([&](const ImageRGBA& s) {
      ImageGray g;
      ConvertRGBAToGray(s, g, fastWeights);
      return g;
    });
  }
}

TEST(ConvertRGBAToRGB, Avx2AndScalarAgreeAndDropAlpha) {
  ExpectPathsAgree<ImageRGBA>([](const ImageRGBA& s) {
    ImageRGB rgb;
    ConvertRGBAToRGB(s, rgb);
    return rgb;
  });
  // Beyond path agreement, a 37-wide view with seed 9 checks that each output pixel is exactly the
  // first three channels of its source.
  const auto source = KYRTest::RandomView<PixelRGBA>(37, 4, 9);
  ImageRGB rgb;
  ASSERT_TRUE(ConvertRGBAToRGB(source, rgb));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 37; ++x)
      ASSERT_EQ(rgb.at(x, y), (PixelRGB{{source.at(x, y)[0], source.at(x, y)[1], source.at(x, y)[2]}}));
}

// The 21x5 view sits at (4, 2) in a 30x9 parent filled with 7, so it covers x 4..24 and y 2..6.
TEST(ColorConversion, ViewDestinationLeavesTheParentOutsideUntouched) {
  const auto source = KYRTest::RandomImage<PixelRGB>(21, 5, 4);
  ImageGray parent(30, 9, PixelGray{{7}});
  ImageGray view = parent.roi(4, 2, 21, 5);
  ASSERT_TRUE(ConvertRGBToGray(source, view));
  ImageGray packed;
  ASSERT_TRUE(ConvertRGBToGray(source, packed));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inside = x >= 4 && x < 25 && y >= 2 && y < 7;
      // Inside the view each pixel must equal the packed conversion shifted by the view origin (4,
      // 2); outside it must still be 7.
      ASSERT_EQ(parent.at(x, y)[0], inside ? packed.at(x - 4, y - 2)[0] : 7) << x << "," << y;
    }
}

TEST(ColorConversion, WrongSizedOrEmptyInputIsRefusedAndLeavesDestinationAlone) {
  const auto source = KYRTest::RandomImage<PixelRGB>(8, 6, 1);
  // The destination is one row short (8x5 against 8x6), so the call must fail rather than resize,
  // and pixel (7, 4) keeps its fill of 3.
  ImageGray wrong(8, 5, PixelGray{{3}});
  EXPECT_FALSE(ConvertRGBToGray(source, wrong));
  EXPECT_EQ(wrong.at(7, 4)[0], 3);
  ImageGray untouched;
  // An empty source is refused and the empty destination is not allocated.
  EXPECT_FALSE(ConvertRGBToGray(ImageRGB(), untouched));
  EXPECT_TRUE(untouched.empty());
  // A 3x3 RGBA destination fits neither 8x6 conversion, and the 8x5 alpha plane also mismatches
  // the source.
  ImageRGBA rgbaWrong(3, 3);
  EXPECT_FALSE(ConvertRGBToRGBA(source, 255, rgbaWrong));
  EXPECT_FALSE(MergeRGBAndAlpha(source, ImageGray(8, 5), rgbaWrong));
  // The returning form yields an empty image for empty input.
  EXPECT_TRUE(ConvertGrayToRGB(ImageGray()).empty());
}

// Sources are 13x4 views, so stride handling is covered while grey is copied into all three colour
// channels, a constant alpha (200 or 17) is appended, and MergeRGBAndAlpha takes alpha from the
// grey plane.
TEST(ColorConversion, ChannelPlumbing) {
  const auto grey = KYRTest::RandomView<PixelGray>(13, 4, 2);
  const auto rgb = ConvertGrayToRGB(grey);
  const auto rgba = ConvertGrayToRGBA(grey, 200);
  const auto colour = KYRTest::RandomView<PixelRGB>(13, 4, 3);
  ImageRGBA withAlpha, merged;
  ASSERT_TRUE(ConvertRGBToRGBA(colour, 17, withAlpha));
  ASSERT_TRUE(MergeRGBAndAlpha(colour, grey, merged));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 13; ++x) {
      const std::uint8_t g = grey.at(x, y)[0];
      const auto& c = colour.at(x, y);
      ASSERT_EQ(rgb.at(x, y), (PixelRGB{{g, g, g}}));
      ASSERT_EQ(rgba.at(x, y), (PixelRGBA{{g, g, g, 200}}));
      ASSERT_EQ(withAlpha.at(x, y), (PixelRGBA{{c[0], c[1], c[2], 17}}));
      ASSERT_EQ(merged.at(x, y), (PixelRGBA{{c[0], c[1], c[2], g}}));
    }
}

TEST(ColorConversion, RealValuedAndShiftForms) {
  struct Case {
    std::uint8_t r, g, b;
    int real, shift;
  };
  // Expected real values match truncating 0.299R + 0.587G + 0.114B, e.g. 0.299 * 100 = 29.9 gives
  // 29; the shift column is what the true flag must give for both the double RGB and the float
  // RGBA functions.
  const Case cases[] = {
      {255, 255, 255, 255, 255}, {100, 0, 0, 29, 37}, {0, 100, 0, 58, 50}, {0, 0, 100, 11, 12}, {3, 5, 7, 4, 4},
  };
  for (const auto& c : cases) {
    ImageGray a, b, c1, d;
    ASSERT_TRUE(ConvertRGBToGrayDouble(OnePixel(c.r, c.g, c.b), a, false));
    ASSERT_TRUE(ConvertRGBToGrayDouble(OnePixel(c.r, c.g, c.b), b, true));
    // Alpha 0 must not change the float RGBA result.
    const ImageRGBA rgba(1, 1, PixelRGBA{{c.r, c.g, c.b, 0}});
    ASSERT_TRUE(ConvertRGBAToGrayFloat(rgba, c1, false));
    ASSERT_TRUE(ConvertRGBAToGrayFloat(rgba, d, true));
    EXPECT_EQ(a.at(0, 0)[0], c.real);
    EXPECT_EQ(c1.at(0, 0)[0], c.real);
    EXPECT_EQ(b.at(0, 0)[0], c.shift);
    EXPECT_EQ(d.at(0, 0)[0], c.shift);
  }
}

TEST(ThresholdBinary, SplitsAtTheThresholdAndWritesEveryPixel) {
  // Pixel counts around the 32-pixel vector step, and a view.
  for (const auto& size : {Eigen::Vector2i(1, 1), Eigen::Vector2i(31, 1), Eigen::Vector2i(32, 2),
                          Eigen::Vector2i(33, 1), Eigen::Vector2i(8, 8), Eigen::Vector2i(67, 3)}) {
    // Pixels alternate 100 and 101 in a checkerboard; with threshold 100 only 101 becomes 255, so
    // the split is strictly above the threshold.
    ImageGray source(size);
    for (int y = 0; y < size.y(); ++y)
      for (int x = 0; x < size.x(); ++x) source.at(x, y)[0] = std::uint8_t((x + y) % 2 ? 101 : 100);
    // Prefilled with 77 so any pixel skipped by a vector or tail loop shows up as a mismatch.
    ImageGray out(size, PixelGray{{77}});
    ASSERT_TRUE(ThresholdBinary(source, out, 100));
    for (int y = 0; y < size.y(); ++y)
      for (int x = 0; x < size.x(); ++x) ASSERT_EQ(out.at(x, y)[0], (x + y) % 2 ? 255 : 0) << size.transpose();
  }
}

TEST(ThresholdBinary, VectorAndScalarFormsAgree) {
  // Thresholds cover both ends of the byte range and 127/128, either side of the signed 8-bit
  // limit.
  for (int t : {0, 1, 100, 127, 128, 200, 254, 255}) {
    ExpectPathsAgree<ImageGray>([t](const ImageGray& s) {
      ImageGray out;
      ThresholdBinary(s, out, std::uint8_t(t));
      return out;
    });
    const auto view = KYRTest::RandomView<PixelGray>(45, 7, std::uint32_t(t));
    ImageGray a, b;
    ThresholdBinary(view, a, std::uint8_t(t));
    // Besides the path switch, the public function is compared directly with ThresholdBinaryScalar
    // on a 45x7 view.
    ThresholdBinaryScalar(view, b, std::uint8_t(t));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 45; ++x) ASSERT_EQ(a.at(x, y), b.at(x, y));
  }
}

TEST(SumAllChannels, SumsOnlyTheViewAndDoesNotWrap) {
  // The parent holds 100 pixels of 1; its 4x5 view overwrites 20 of them with 200, so the view
  // sums to 4000 and the parent to 4000 + 80.
  ImageGray parent(10, 10, PixelGray{{1}});
  ImageGray view = parent.roi(2, 3, 4, 5);
  view.fill(PixelGray{{200}});
  EXPECT_EQ(SumAllChannels(view), 200u * 20);
  EXPECT_EQ(SumAllChannels(parent), 200u * 20 + 80);
  // Six pixels of 1 + 2 + 3 give 36: channels are added, not averaged.
  EXPECT_EQ(SumAllChannels(ImageRGB(3, 2, PixelRGB{{1, 2, 3}})), 36u);
  EXPECT_EQ(SumAllChannels(ImageGray()), 0u);
  // 4096 x 4097 pixels of 255 exceed 2^32.
  const ImageGray bright(4096, 4097, PixelGray{{255}});
  // 255 * 4096 * 4097 = 4279234560 is above the signed 32-bit maximum; the ull literal keeps the
  // expected product in 64 bits.
  EXPECT_EQ(SumAllChannels(bright), 255ull * 4096 * 4097);
}
