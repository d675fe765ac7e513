/*
 * Tests for EsmTemplate: template setup with Sobel gradients, fixed-point bilinear warps under
 * homography, affine and translation models, row clipping, RMS error, outline drawing, and the
 * stopping rule of the iteration. Most warp tests run all three warp kinds on the same 64 x 48
 * random image and compare each result with a double-precision bilinear reference or with another
 * warp call. Each warp writes into an output image and returns one RowSpan per output row.
 * computeRmsError reads esm.warpedImage, so the tests copy a warp's output into that field before
 * they ask for an error. The stopping tests fill the iteration counter and the error, step and
 * travel histories directly, then check shouldContinue against a fixed iteration limit and minimum
 * error.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "KYRVision/Estimator/EsmTemplate.h"
#include "support/TestSupport.h"

namespace KYRVision {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a pure translation as a 3 x 3 homogeneous matrix.
Eigen::Matrix3d Translation(double tx, double ty) {
  Eigen::Matrix3d M = Eigen::Matrix3d::Identity();
  M(0, 2) = tx;
  M(1, 2) = ty;
  return M;
}

// Bilinear interpolation in doubles, the reference for the fixed-point warps.
double Bilinear(const ImageGray& image, double x, double y) {
  // int() truncates, which matches floor only for non-negative coordinates; the function is only
  // called at points inside the returned spans, where that holds.
  const int X = int(x), Y = int(y);
  const double fx = x - X, fy = y - Y;
  auto I = [&](int u, int v) { return double(image.at(u, v)[0]); };
  return (1 - fx) * (1 - fy) * I(X, Y) + fx * (1 - fy) * I(X + 1, Y) + (1 - fx) * fy * I(X, Y + 1) +
         fx * fy * I(X + 1, Y + 1);
}

TEST(EsmTemplateWarp, FixedPointWeights) {
  // With 15-bit weights summing to 32768, fx = 0.5 and fy = 0.25 give w00 = 0.5 * 0.75 * 32768 =
  // 12288, w10 = 12288, w01 = 0.5 * 0.25 * 32768 = 4096 and w11 = 4096.
  const FixedPointWeights w = BilinearFixedWeights(2.5, 3.25);
  EXPECT_EQ(w.w00, 12288u);
  EXPECT_EQ(w.w10, 12288u);
  EXPECT_EQ(w.w01, 4096u);
  EXPECT_EQ(w.w11, 4096u);
  // Whole-number coordinates put all the weight on w00 and leave the other three at zero.
  const FixedPointWeights whole = BilinearFixedWeights(7.0, 1.0);
  EXPECT_EQ(whole.w00, 32768u);
  EXPECT_EQ(whole.w10 + whole.w01 + whole.w11, 0u);
}

TEST(EsmTemplateWarp, ClipRowSpan) {
  // These bounds are a 100 x 50 image's largest pixel coordinates, (width - 1, height - 1).
  const Eigen::Vector2d bounds(99, 49);
  struct Case {
    const char* name;
    Eigen::Vector3d start, end;
    double tmin, tmax;
  };
  // Each case gives homogeneous row end points and the expected clipped parameter range; in
  // "enters from the left" x runs from -100 to 100, so x = 0 is reached at t = 0.5 and x = 99 at t
  // = 0.5 + 99 / 200. A row lying on y = 0 is expected to clip to an empty range.
  const Case cases[] = {
      {"inside", {10, 10, 1}, {90, 10, 1}, 0, 1},
      {"entirely left", {-50, 10, 1}, {-10, 10, 1}, 0, 0},
      {"on the top edge", {0, 0, 1}, {50, 0, 1}, 0, 0},
      {"enters from the left", {-100, 10, 1}, {100, 10, 1}, 0.5, 0.5 + 99.0 / 200},
      {"homogeneous scale", {-200, 20, 2}, {200, 20, 2}, 0.5, 0.5 + 99.0 / 200},
      {"passes the corner outside", {-10, 5, 1}, {5, -10, 1}, 0, 0},
      {"infinite ends", {-kInf, 10, 1}, {kInf, 10, 1}, 0, 0},
  };
  // EXPECT_DOUBLE_EQ compares within a few units in the last place, so the expected parameters
  // have to come out of the same divisions the clip performs.
  for (const Case& c : cases) {
    const auto clip = EsmTemplate::clipRowSpan(bounds, c.start, c.end);
    EXPECT_DOUBLE_EQ(clip.first, c.tmin) << c.name;
    EXPECT_DOUBLE_EQ(clip.second, c.tmax) << c.name;
  }
}

// Fixture: a 64 x 48 random grey image with seed 3, and a template taken from its top-left 20 x 15
// region with centre (10, 7.5).
class EsmTemplateOnImage : public ::testing::Test {
 protected:
  void SetUp() override {
    image = KYRTest::RandomImage<PixelGray>(64, 48, 3);
    esm.setTemplate(image.roi(0, 0, 20, 15), 10, 7.5);
  }
  ImageGray image;
  EsmTemplate esm;
};

TEST_F(EsmTemplateOnImage, IdentityWarpCopiesTheImageForEveryWarpKind) {
  for (int kind = 0; kind < 3; ++kind) {
    // The output is pre-filled with 200 so that pixels the warp does not write can be told apart
    // from written ones.
    ImageGray out(20, 15, PixelGray{{200}});
    const Eigen::Matrix3d identity = Eigen::Matrix3d::Identity();
    const RowSpans spans = kind == 0   ? esm.warpHomography(out, image, identity)
                           : kind == 1 ? esm.warpAffine(out, image, identity)
                                       : esm.warpTranslation(out, image, identity);
    ASSERT_EQ(spans.size(), 15u);
    // Row 0 lies on the image edge y = 0: its clip is empty, leaving column 0 alone.
    EXPECT_EQ(spans[0].begin, 0);
    // An empty clip still yields the span [0, 1) rather than [0, 0), so column 0 of such a row
    // counts as part of the span.
    EXPECT_EQ(spans[0].end, 1);
    for (int v = 1; v < 15; ++v) {
      EXPECT_EQ(spans[v].begin, 0) << v;
      EXPECT_EQ(spans[v].end, 20) << v;
      for (int u = 0; u < 20; ++u) ASSERT_EQ(out.at(u, v)[0], image.at(u, v)[0]) << kind << " " << u << "," << v;
    }
    // computeRmsError compares the template with warpedImage, so the warp result has to be stored
    // there first.
    esm.warpedImage = out;
    const auto rms = esm.computeRmsError(spans);
    EXPECT_EQ(rms.first, 0.0);
    // rms.second counts the pixels that enter the error: 13 rows of 20 columns gives 260, with
    // rows 0 and 14 adding none.
    EXPECT_EQ(rms.second, 13.0 * 20);  // rows 1 .. 13
  }
}

TEST_F(EsmTemplateOnImage, WarpsMatchDoubleBilinearSampling) {
  Eigen::Matrix3d homography;
  // A homography with a small projective row, so the division by z changes from pixel to pixel;
  // dropping that row below gives the affine case.
  homography << 0.95, 0.12, 20.3, -0.08, 1.05, 14.6, 0.0009, -0.0012, 1;
  Eigen::Matrix3d affine = homography;
  affine.row(2) << 0, 0, 1;
  const Eigen::Matrix3d translation = Translation(17.37, 9.81);
  const Eigen::Matrix3d warps[] = {homography, affine, translation};
  for (int kind = 0; kind < 3; ++kind) {
    ImageGray out(20, 15);
    const Eigen::Matrix3d& M = warps[kind];
    const RowSpans spans = kind == 0   ? esm.warpHomography(out, image, M)
                           : kind == 1 ? esm.warpAffine(out, image, M)
                                       : esm.warpTranslation(out, image, M);
    int compared = 0;
    for (int v = 0; v < 15; ++v) {
      for (int u = spans[v].begin; u < spans[v].end; ++u) {
        const Eigen::Vector3d p = M * Eigen::Vector3d(u, v, 1);
        const double x = p.x() / p.z(), y = p.y() / p.z();
        // 15-bit fractions and weights and a truncated sum: within one level below.
        const double expected = Bilinear(image, x, y);
        // The fixed-point result may be up to about one grey level below the double reference
        // because of truncation, but only a rounding margin above it.
        EXPECT_LE(out.at(u, v)[0], expected + 0.02) << kind;
        EXPECT_GE(out.at(u, v)[0], expected - 1.05) << kind;
        ++compared;
      }
    }
    // Of the 300 output pixels, more than 250 must lie inside the spans; otherwise the warp checks
    // would cover too little of the template.
    EXPECT_GT(compared, 250) << kind;
  }
}

// A table reads the image as if every pixel had gone through it first, so a
// brightness change leaves each sample as it was with the changed image.
TEST_F(EsmTemplateOnImage, TableReadsTheImageThroughItBeforeInterpolating) {
  GreyTable table;
  // The table maps v to 40 + 1.5v, capped at 255: for example 10 becomes 55 and 144 would give
  // 256, which is clamped to 255.
  for (int v = 0; v < 256; ++v) table[std::size_t(v)] = std::uint8_t(std::min(255, 40 + (v * 3) / 2));
  ImageGray mapped = image.clone();
  for (int y = 0; y < mapped.height(); ++y)
    for (int x = 0; x < mapped.width(); ++x) mapped.at(x, y)[0] = table[image.at(x, y)[0]];
  Eigen::Matrix3d homography;
  homography << 0.95, 0.12, 20.3, -0.08, 1.05, 14.6, 0.0009, -0.0012, 1;
  Eigen::Matrix3d affine = homography;
  affine.row(2) << 0, 0, 1;
  const Eigen::Matrix3d warps[] = {homography, affine, Translation(17.37, 9.81)};
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    // Both outputs start at 7 so that unwritten pixels match too; the count below of pixels that
    // differ from 7 shows the warp wrote enough of them to make the comparison meaningful.
    ImageGray throughTable(20, 15, PixelGray{{7}}), ofMapped(20, 15, PixelGray{{7}});
    const Eigen::Matrix3d& M = warps[kind];
    const RowSpans spans = kind == 0   ? esm.warpHomography(throughTable, image, M, &table)
                           : kind == 1 ? esm.warpAffine(throughTable, image, M, &table)
                                       : esm.warpTranslation(throughTable, image, M, &table);
    const RowSpans reference = kind == 0   ? esm.warpHomography(ofMapped, mapped, M)
                               : kind == 1 ? esm.warpAffine(ofMapped, mapped, M)
                                           : esm.warpTranslation(ofMapped, mapped, M);
    ASSERT_EQ(spans.size(), reference.size());
    int changed = 0;
    for (int v = 0; v < 15; ++v) {
      EXPECT_EQ(spans[v].begin, reference[v].begin);
      EXPECT_EQ(spans[v].end, reference[v].end);
      for (int u = 0; u < 20; ++u) {
        // Exact equality is expected: interpolating table values has to give the same bytes as
        // interpolating a pre-mapped image.
        ASSERT_EQ(throughTable.at(u, v)[0], ofMapped.at(u, v)[0]) << u << "," << v;
        changed += throughTable.at(u, v)[0] != 7;
      }
    }
    EXPECT_GT(changed, 250);
  }
}

TEST_F(EsmTemplateOnImage, RowsOutsideTheImage) {
  // Entirely left of the image: each row's clip is empty, column 0 becomes 0.
  for (int kind = 0; kind < 3; ++kind) {
    ImageGray out(20, 15, PixelGray{{200}});
    // A shift of -500 sends every template pixel far left of the 64-pixel image, so each row's
    // clip is empty.
    const Eigen::Matrix3d M = Translation(-500, 5);
    const RowSpans spans = kind == 0   ? esm.warpHomography(out, image, M)
                           : kind == 1 ? esm.warpAffine(out, image, M)
                                       : esm.warpTranslation(out, image, M);
    for (int v = 0; v < 15; ++v) {
      EXPECT_EQ(spans[v].begin, 0);
      EXPECT_EQ(spans[v].end, 1);
      // In each empty row the warp writes 0 to column 0 and leaves column 1 with its fill value of
      // 200.
      EXPECT_EQ(out.at(0, v)[0], 0) << kind << " " << v;
      EXPECT_EQ(out.at(1, v)[0], 200);
    }
  }
  // Beyond the right and bottom edges samples cannot be taken: pixels keep their value.
  ImageGray out(20, 15, PixelGray{{200}});
  // Pixel (19, 14) maps to (69.5, 54.5), beyond the 64 x 48 image, so its fill value of 200 must
  // survive.
  esm.warpHomography(out, image, Translation(50.5, 40.5));
  EXPECT_EQ(out.at(19, 14)[0], 200);
}

TEST_F(EsmTemplateOnImage, UndefinedWarpsTouchNothingOutsideTheSpans) {
  Eigen::Matrix3d nan = Eigen::Matrix3d::Identity();
  nan(0, 0) = kNaN;
  // The matrices cover a NaN coefficient, coordinates far beyond the int range, an infinite shift,
  // and an all-zero matrix that sends every point to z = 0.
  Eigen::Matrix3d huge = Translation(1e300, -1e300);
  Eigen::Matrix3d infinite = Translation(kInf, 3);
  Eigen::Matrix3d vanishing = Eigen::Matrix3d::Zero();  // every point at infinity
  for (const Eigen::Matrix3d& M : {nan, huge, infinite, vanishing}) {
    for (int kind = 0; kind < 3; ++kind) {
      ImageGray out(20, 15, PixelGray{{200}});
      const RowSpans spans = kind == 0   ? esm.warpHomography(out, image, M)
                             : kind == 1 ? esm.warpAffine(out, image, M)
                                         : esm.warpTranslation(out, image, M);
      ASSERT_EQ(spans.size(), 15u);
      for (const RowSpan& s : spans) {
        EXPECT_GE(s.begin, 0);
        EXPECT_LE(s.end, 20);
      }
      esm.warpedImage = out;
      const double rms = esm.computeRmsError(spans).first;
      // With no valid pixels the error may be NaN; any other result must be a non-negative number.
      EXPECT_TRUE(std::isnan(rms) || rms >= 0);
    }
  }
}

TEST(EsmTemplateGradients, SobelFloorsAndRegionValidity) {
  // A horizontal ramp of slope 3 gives gx = 2 * 3; a lone pixel shows the
  // division rounding toward minus infinity (-5 / 4 -> -2).
  ImageGray ramp(8, 6);
  // Each row of the ramp rises by 3 per column, so interior horizontal Sobel responses are 4 * 2 *
  // 3 = 24, and dividing by 4 gives 6.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ramp.at(x, y)[0] = std::uint8_t(3 * x);
  EsmTemplate esm;
  esm.setTemplate(ramp, 4, 3);
  EXPECT_EQ(esm.templateGradient.at(3, 2)[0], 6);
  EXPECT_EQ(esm.templateGradient.at(3, 2)[1], 0);
  EXPECT_EQ(esm.templateGradient.at(0, 0)[0], 0);  // border: zero and valid
  // The centre (4, 3) given to setTemplate becomes the inverse centring transform, a translation
  // by (-4, -3).
  EXPECT_TRUE(esm.centerTransformInverse.isApprox(Translation(-4, -3)));
  EXPECT_EQ(esm.warpedImage.size(), ramp.size());
  EXPECT_EQ(esm.warpedGradient.size(), ramp.size());

  ImageGray dot(5, 5, PixelGray{{0}});
  // At (2, 2) the lone value 5 sits at the top-left neighbour, which has weight -1 in both Sobel
  // kernels, so each gradient is floor(-5 / 4) = -2.
  dot.at(1, 1)[0] = 5;
  esm.setTemplate(dot, 0, 0);
  EXPECT_EQ(esm.templateGradient.at(2, 2)[0], -2);
  EXPECT_EQ(esm.templateGradient.at(2, 2)[1], -2);

  // A region missing the first and last rows leaves them invalid.
  RowSpans region(6, RowSpan{1, 7});
  // Rows 1 to 4 keep columns 1 to 6; every pixel outside these spans is expected to hold
  // kInvalidGradient.
  region[0] = region[5] = RowSpan{0, 0};
  esm.setTemplateInRegion(ramp, region, 0, 0);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(esm.templateGradient.at(x, 0), kInvalidGradient);
    EXPECT_EQ(esm.templateGradient.at(x, 5), kInvalidGradient);
  }
  EXPECT_EQ(esm.templateGradient.at(0, 2), kInvalidGradient);
  EXPECT_EQ(esm.templateGradient.at(3, 2)[0], 6);

  // Errors count valid pixels only; with none the error is not a number.
  esm.warpedImage = ramp.clone();
  // Only pixel (3, 2) differs, by 4, among the 4 x 6 = 24 valid pixels, so the RMS is sqrt(16 /
  // 24).
  esm.warpedImage.at(3, 2)[0] = std::uint8_t(ramp.at(3, 2)[0] + 4);
  const auto rms = esm.computeRmsError(RowSpans(6, RowSpan{0, 8}));
  EXPECT_EQ(rms.second, 4.0 * 6);
  EXPECT_DOUBLE_EQ(rms.first, std::sqrt(16.0 / 24));
  // Column 0 is outside the region in every row, so no pixel is valid and the error comes back as
  // NaN.
  EXPECT_TRUE(std::isnan(esm.computeRmsError(RowSpans(6, RowSpan{0, 1})).first));
}

TEST(EsmTemplateOutline, DrawsTheWarpedRectangle) {
  EsmTemplate esm;
  // A 20 x 15 template with centre (0, 0), so the outline's corners are the plain template corners
  // moved by the warp.
  esm.setTemplate(ImageGray(20, 15), 0, 0);
  auto redPixels = [](const ImageRGB& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) count += image.at(x, y) == PixelRGB{{255, 0, 0}};
    return count;
  };
  ImageRGB canvas(64, 48, PixelRGB{{0, 0, 0}});
  esm.drawWarpedOutline(canvas, Translation(10, 5));
  // Corners (10, 5) and (30, 20): the full width and height, not width - 1.
  for (const Eigen::Vector2i& p : {Eigen::Vector2i(10, 5), Eigen::Vector2i(30, 5), Eigen::Vector2i(30, 20),
                                   Eigen::Vector2i(10, 20), Eigen::Vector2i(20, 5), Eigen::Vector2i(10, 12)})
    EXPECT_EQ(canvas.at(p.x(), p.y()), (PixelRGB{{255, 0, 0}})) << p.transpose();
  // Each horizontal edge has 21 pixels and each vertical edge 16; the four shared corners are
  // counted once, giving 70 red pixels.
  EXPECT_EQ(redPixels(canvas), 2 * 21 + 2 * 16 - 4);

  // Outlines through infinity or far away draw nothing; an empty image is left alone.
  ImageRGB untouched(64, 48, PixelRGB{{0, 0, 0}});
  Eigen::Matrix3d nan = Eigen::Matrix3d::Identity();
  // A NaN in h33 makes every projected corner undefined.
  nan(2, 2) = kNaN;
  esm.drawWarpedOutline(untouched, nan);
  esm.drawWarpedOutline(untouched, Eigen::Matrix3d::Zero());
  esm.drawWarpedOutline(untouched, Translation(1e12, 0));
  EXPECT_EQ(redPixels(untouched), 0);
  ImageRGB empty;
  // The empty canvas has no expectations; the call only has to complete without touching memory.
  esm.drawWarpedOutline(empty, Translation(10, 5));
}

TEST(EsmTemplateStop, ShouldContinue) {
  struct Case {
    const char* name;
    std::uint32_t iteration;
    std::vector<double> errors, steps, travels;
    bool expected;
  };
  // maxSettledTravel is 1 pixel.
  const Case cases[] = {
      {"fresh", 0, {}, {}, {}, true},
      {"error not decreasing enough", 3, {12.0, 11.5}, {0.02}, {}, false},
      {"error not decreasing enough after a short step", 3, {12.0, 11.5}, {0.02}, {1.0}, false},
      // The error of frame 38 of a recorded fast target: a plateau far from the target.
      {"error not decreasing enough after a long step", 3, {48.7, 47.1, 46.3}, {0.96, 0.81}, {2.87, 1.87}, true},
      {"error rising after a long step", 3, {48.7, 49.0}, {0.96}, {2.87}, false},
      {"undefined travel", 3, {12.0, 11.5}, {0.02}, {kNaN}, false},
      {"error decreasing", 3, {12.0, 10.5}, {0.02}, {}, true},
      {"error below the minimum", 3, {12.0, 9.5}, {0.02}, {2.0}, false},
      {"error rising", 3, {12.0, 14.0}, {0.02}, {}, false},
      {"step below the minimum", 3, {12.0}, {0.005}, {}, false},
      {"at the iteration limit", 5, {}, {}, {}, true},
      {"past the iteration limit", 6, {}, {}, {}, false},
      {"undefined error", 1, {kNaN}, {}, {}, false},
      {"undefined error after a finite one", 2, {30.0, kNaN}, {0.5}, {}, false},
      {"undefined step", 1, {30.0}, {kNaN}, {}, false},
  };
  for (const Case& c : cases) {
    EsmTemplate esm;
    // The limits are set by hand: at most 5 iterations and a minimum error of 10. Each case then
    // fills the histories that shouldContinue reads.
    esm.maxIterations = 5;
    esm.minError = 10.0;
    esm.iteration = c.iteration;
    esm.errors = c.errors;
    esm.steps = c.steps;
    esm.travels = c.travels;
    // The travel cases assume the default settled-travel limit of 1 pixel, so that default is
    // checked here as well.
    EXPECT_EQ(esm.maxSettledTravel, 1.0);
    // For example, "error below the minimum" stops because the latest error of 9.5 is under
    // minError 10, and "past the iteration limit" stops at iteration 6 while iteration 5 still
    // continues.
    EXPECT_EQ(esm.shouldContinue(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace KYRVision
