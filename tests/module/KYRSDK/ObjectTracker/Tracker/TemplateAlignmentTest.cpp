/*
 * Tests the ESM template alignment of ImageMotionPredictor and the row-span erosion it measures
 * with, mostly on templates cut from one test photograph. Each test sets an EsmTemplate's stopping
 * thresholds, runs a solver from a start warp that maps template pixels into the image, then
 * checks the warp and the per-iteration records it leaves: `errors` holds the error measured
 * before each update plus the last one, so it stays one longer than `steps`. Thresholds set to -1
 * can never end the loop, which isolates the one rule a test is about.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRSDK/ObjectTracker/Tracker/TemplateAlignment.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "module/KYRVision/Feature/WarpedPhoto.h"
#include "support/TestSupport.h"

namespace KYRSDK {
namespace {

using KYRVision::EsmTemplate;
using KYRVision::ImageGray;
using KYRVision::PixelGray;
using KYRVision::RowSpan;
using KYRVision::RowSpans;

// Largest distance between the template corners through two warps, in pixels.
constexpr double kCornerTolerance = 0.2;

// Loaded once, on the first call, into a function-local static; every test shares that one image,
// and the fixture's SetUp fails early if the file could not be read.
const ImageGray& Photo() {
  static const ImageGray photo = KYRVision::ReadImage<PixelGray>(KYRTest::PhotoPath());
  return photo;
}

// A homogeneous 2-D translation; used as a start warp, Translation(20, 15) sends template pixel
// (0, 0) to image pixel (20, 15).
Eigen::Matrix3d Translation(double x, double y) {
  Eigen::Matrix3d T = Eigen::Matrix3d::Identity();
  T(0, 2) = x;
  T(1, 2) = y;
  return T;
}

// Corners are the centres of the outermost pixels (width - 1, height - 1), so the result is the
// largest displacement any template pixel can get between the two warps.
double CornerError(const EsmTemplate& t, const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  const double w = t.templateImage.width() - 1, h = t.templateImage.height() - 1;
  double worst = 0;
  for (const Eigen::Vector2d& c :
       {Eigen::Vector2d(0, 0), Eigen::Vector2d(w, 0), Eigen::Vector2d(w, h), Eigen::Vector2d(0, h)})
    worst = std::max(worst, (KYRTest::Apply(a, c) - KYRTest::Apply(b, c)).norm());
  return worst;
}

using Solver = void (*)(EsmTemplate&, const ImageGray&, const Eigen::Matrix3d&, const KYRVision::GreyTable*);

TEST(ErodeRowSpans, NarrowsEachRowToItsNeighbours) {
  struct Case {
    const char* name;
    RowSpans spans;
    RowSpans expected;
  };
  // The expectations follow one rule: the first and last rows become {0, 0}, and each inner row is
  // its own span narrowed by one pixel at each end, then cut to its two neighbours. For {2, 12}
  // between {0, 10} and {1, 9}, narrowing gives {3, 11}, and cutting gives {3, 9}; a cut that
  // leaves nothing gives {0, 0}.
  const Case cases[] = {
      {"neighbours cut the middle row", {{0, 10}, {2, 12}, {1, 9}}, {{0, 0}, {3, 9}, {0, 0}}},
      {"disjoint neighbours", {{0, 3}, {5, 9}, {0, 3}}, {{0, 0}, {0, 0}, {0, 0}}},
      {"start equal to end is kept", {{0, 5}, {0, 6}, {5, 10}}, {{0, 0}, {5, 5}, {0, 0}}},
      {"one row", {{0, 10}}, {{0, 0}}},
      {"two rows", {{0, 10}, {0, 10}}, {{0, 0}, {0, 0}}},
      {"rectangle", {{0, 8}, {0, 8}, {0, 8}, {0, 8}}, {{0, 0}, {1, 7}, {1, 7}, {0, 0}}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowSpans inner = ErodeRowSpans(c.spans);
    ASSERT_EQ(inner.size(), c.expected.size());
    for (std::size_t k = 0; k < inner.size(); ++k) {
      EXPECT_EQ(inner[k].begin, c.expected[k].begin) << k;
      EXPECT_EQ(inner[k].end, c.expected[k].end) << k;
    }
  }
}

// A template cut from the photograph at (x0, y0).
EsmTemplate PhotoTemplate(int x0, int y0, int width, int height) {
  EsmTemplate t;
  t.setTemplate(Photo().roi(x0, y0, width, height), 0.0, 0.0);
  return t;
}

class TemplateAlignment : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Photo().empty()) << KYRTest::PhotoPath(); }
};

TEST_F(TemplateAlignment, FirstErrorBelowTheMinimumMakesNoUpdate) {
  // The image is the template four grey levels brighter: an RMS error of exactly 4.
  ImageGray source = Photo().roi(200, 150, 40, 30).clone();
  // A black 80 x 60 image with the brightened template pasted at (20, 15), so Translation(20, 15)
  // is the exact start.
  ImageGray image(80, 60, PixelGray{{0}});
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      PixelGray& p = source.at(x, y);
      // Clamping at 251 keeps p + 4 within 255; without it the sum would wrap and the error would
      // no longer be a flat 4.
      p[0] = std::min<std::uint8_t>(p[0], 251);
      image.at(20 + x, 15 + y)[0] = std::uint8_t(p[0] + 4);
    }
  EsmTemplate t;
  t.setTemplate(source, 0.0, 0.0);
  // The first measured error, 4, is already below this minimum, so the loop ends before its first
  // update and the warp stays W0.
  t.minError = 10.0;
  const Eigen::Matrix3d W0 = Translation(20, 15);
  ImageMotionPredictor::align(t, image, W0);
  ASSERT_EQ(t.errors.size(), 1u);
  EXPECT_DOUBLE_EQ(t.errors[0], 4.0);
  EXPECT_TRUE(t.steps.empty());
  EXPECT_EQ(t.warp, W0);
}

TEST_F(TemplateAlignment, IterationLimitAllowsOneUpdateMore) {
  // A perfect start: every step is zero and the error stays 0, so only the
  // iteration count ends the loop.
  for (const std::uint32_t dof : {8u, 5u, 2u}) {
    SCOPED_TRACE(dof);
    EsmTemplate t = PhotoTemplate(200, 150, 40, 30);
    t.degreesOfFreedom = dof;
    // With every other stop disabled, five as the limit still yields six updates, seven recorded
    // errors and an iteration count of six, for each of the three degrees of freedom.
    t.maxIterations = 5;
    t.minError = -1.0;
    t.minStep = -1.0;
    t.minErrorDecrease = -1.0;
    ImageMotionPredictor::align(t, Photo(), Translation(200, 150));
    EXPECT_EQ(t.steps.size(), 6u);
    EXPECT_EQ(t.errors.size(), 7u);
    EXPECT_EQ(t.iteration, 6u);
    EXPECT_TRUE(t.warp.isApprox(Translation(200, 150)));
  }
}

TEST_F(TemplateAlignment, SmallStepEndsTheLoopAfterItsUpdate) {
  EsmTemplate t = PhotoTemplate(220, 160, 40, 30);
  t.maxIterations = 20;
  t.minError = -1.0;
  t.minErrorDecrease = -1.0;
  // A start 0.6 and 0.3 pixels off; only minStep can end this loop, so only the last step may fall
  // below it.
  ImageMotionPredictor::alignHomography(t, Photo(), Translation(220.6, 159.7));
  ASSERT_FALSE(t.steps.empty());
  EXPECT_LT(t.steps.back(), t.minStep);
  for (std::size_t k = 0; k + 1 < t.steps.size(); ++k) EXPECT_GE(t.steps[k], t.minStep) << k;
  EXPECT_EQ(t.errors.size(), t.steps.size() + 1);
  EXPECT_LT(CornerError(t, t.warp, Translation(220, 160)), kCornerTolerance);
}

TEST_F(TemplateAlignment, RisingErrorIsKeptThenTheLoopStops) {
  // Noise aligned with unrelated noise: steps lead nowhere, and some raise the error.
  int rises = 0;
  for (std::uint32_t seed = 0; seed < 20; ++seed) {
    SCOPED_TRACE(seed);
    EsmTemplate t;
    t.setTemplate(KYRTest::RandomImage<PixelGray>(24, 18, seed), 0.0, 0.0);
    t.minError = -1.0;
    t.minErrorDecrease = -1.0;
    t.minStep = -1.0;
    const ImageGray image = KYRTest::RandomImage<PixelGray>(80, 60, seed + 100);
    ImageMotionPredictor::alignHomography(t, image, Translation(28, 21));
    ASSERT_GE(t.errors.size(), 1u);
    // Seeds whose last error did not rise are skipped; at least one of the twenty must rise.
    if (t.errors.size() < 2 || !(t.errors.back() > t.errors[t.errors.size() - 2])) continue;
    ++rises;
    // The warp is the one that measured the last, higher error.
    EsmTemplate check = t;
    // Zeroing the warped image first keeps pixels from the finished alignment out of the
    // recomputed error.
    check.warpedImage.fill(PixelGray{{0}});
    const RowSpans inner = ErodeRowSpans(check.warpHomography(check.warpedImage, image, t.warp));
    // The recomputed error at the final warp equals the last recorded error, so a rise is kept and
    // not undone.
    EXPECT_DOUBLE_EQ(check.computeRmsError(inner).first, t.errors.back());
    EXPECT_EQ(t.errors.size(), t.steps.size() + 1);
  }
  EXPECT_GT(rises, 0);
}

TEST_F(TemplateAlignment, SevenValidPixelsStopTheHomographyNotTheAffineSolver) {
  // Gradients only on rows 2 to 4: three, two and two pixels.
  const ImageGray source = KYRTest::RandomImage<PixelGray>(10, 7, 5);
  // Spans end one past their last pixel: {2, 5}, {3, 5} and {2, 4} give three, two and two pixels,
  // seven in all.
  const RowSpans region = {{-1, -1}, {-1, -1}, {2, 5}, {3, 5}, {2, 4}, {-1, -1}, {-1, -1}};
  const ImageGray image = KYRTest::RandomImage<PixelGray>(60, 50, 6);
  for (const std::uint32_t dof : {8u, 5u}) {
    SCOPED_TRACE(dof);
    EsmTemplate t;
    t.setTemplateInRegion(source, region, 0.0, 0.0);
    t.degreesOfFreedom = dof;
    ImageMotionPredictor::align(t, image, Translation(20, 20));
    // Both solvers measure at least one error; only the five-parameter one goes on to an update.
    ASSERT_EQ(t.errors.size() >= 1, true);
    EXPECT_EQ(t.steps.empty(), dof == 8);
  }
}

TEST_F(TemplateAlignment, TemplateMovedOutsideTheImageMeasuresNothing) {
  EsmTemplate t = PhotoTemplate(200, 150, 40, 30);
  // Far enough off that no template pixel lands in the photo: the single error is NaN, no step is
  // taken and the warped image stays all zeros.
  const Eigen::Matrix3d W0 = Translation(-500, -500);
  ImageMotionPredictor::alignHomography(t, Photo(), W0);
  ASSERT_EQ(t.errors.size(), 1u);
  EXPECT_TRUE(std::isnan(t.errors[0]));
  EXPECT_TRUE(t.steps.empty());
  EXPECT_EQ(t.warp, W0);
  for (int y = 0; y < t.warpedImage.height(); ++y)
    for (int x = 0; x < t.warpedImage.width(); ++x) ASSERT_EQ(t.warpedImage.at(x, y)[0], 0);
}

TEST_F(TemplateAlignment, DebugImagesNumberedByIteration) {
  KYRTest::TempDir folder;
  EsmTemplate t = PhotoTemplate(220, 160, 40, 30);
  t.debug = true;
  t.debugFolder = folder.path();
  // One iteration allowed still runs to iteration 2, and the expected files are numbered 0 and 2.
  t.maxIterations = 1;
  t.minError = -1.0;
  t.minStep = -1.0;
  t.minErrorDecrease = -1.0;
  ImageMotionPredictor::alignHomography(t, Photo(), Translation(221, 159));
  ASSERT_EQ(t.iteration, 2u);
  for (const char* name : {"esm_iteration_00000.png", "esm_iteration_warped_00000.png", "esm_iteration_00002.png",
                           "esm_iteration_warped_00002.png"})
    EXPECT_TRUE(KYRVision::IsRegularFile(folder.file(name))) << name;
  // The error text is drawn in green after an update.
  EXPECT_EQ(t.debugImage.width(), Photo().width());
  bool green = false;
  // The search window covers the top-left area where the error text is expected to be drawn.
  for (int y = 10; y < 25 && !green; ++y)
    for (int x = 10; x < 100 && !green; ++x) green = t.debugImage.at(x, y) == KYRVision::PixelRGB{{0, 255, 0}};
  EXPECT_TRUE(green);
}

TEST_F(TemplateAlignment, EmptyTemplateRecordsNoError) {
  EsmTemplate t;
  // A default template has no pixels to measure, so not even a first error is recorded.
  ImageMotionPredictor::align(t, Photo(), Translation(5, 5));
  EXPECT_TRUE(t.errors.empty());
}

TEST_F(TemplateAlignment, DegenerateTemplatesKeepTheWarpFinite) {
  ImageGray flat(40, 30, PixelGray{{90}});
  ImageGray stripes(40, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) stripes.at(x, y)[0] = std::uint8_t(x % 4 < 2 ? 40 : 200);
  for (const ImageGray* source : {&flat, &stripes})
    for (const Solver solver :
         {Solver(&ImageMotionPredictor::alignHomography), Solver(&ImageMotionPredictor::alignAffine),
          Solver(&ImageMotionPredictor::alignTranslation)}) {
      EsmTemplate t;
      t.setTemplate(*source, 0.0, 0.0);
      t.minError = -1.0;
      // A half-pixel start offset, with no grey table passed to the solver.
      solver(t, Photo(), Translation(200.5, 150.5), nullptr);
      EXPECT_TRUE(t.warp.allFinite());
      for (const double e : t.errors) EXPECT_FALSE(std::isnan(e));
      for (const double s : t.steps) EXPECT_TRUE(std::isfinite(s));
    }
}

// Each solver recovers a motion of its own class between the photograph and
// its warped copy, from a start a pixel or two away.
TEST_F(TemplateAlignment, SolversRecoverTheirWarpOnThePhotograph) {
  const ImageGray& photo = Photo();
  const int W = photo.width(), H = photo.height();
  // Scaling x by 1.03 and y by 1 / 1.03 keeps the area, so the affine case contains a pure
  // shear-free stretch about the centre.
  Eigen::Matrix3d stretch = Eigen::Matrix3d::Identity();
  stretch(0, 0) = 1.03;
  stretch(1, 1) = 1.0 / 1.03;
  const Eigen::Matrix3d centre = Translation(W / 2.0, H / 2.0), back = Translation(-W / 2.0, -H / 2.0);
  struct Case {
    const char* name;
    Solver solver;
    Eigen::Matrix3d truth;  // photo to warped photo
  };
  const Case cases[] = {
      {"homography", &ImageMotionPredictor::alignHomography, KYRTest::WarpAboutCentre(W, H, 4.0, 1.04, 2e-4, -1e-4)},
      {"affine", &ImageMotionPredictor::alignAffine,
       Translation(2.5, -1.5) * KYRTest::WarpAboutCentre(W, H, -3.0, 1.0) * centre * stretch * back},
      {"translation", &ImageMotionPredictor::alignTranslation, Translation(3.4, -2.7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageGray frame = KYRTest::WarpImage(photo, c.truth);
    for (const Eigen::Vector2i& origin : {Eigen::Vector2i(200, 150), Eigen::Vector2i(230, 300)}) {
      EsmTemplate t = PhotoTemplate(origin.x(), origin.y(), 60, 45);
      t.maxIterations = 20;
      t.minError = 0.0;
      t.minErrorDecrease = 0.0;
      t.minStep = 1e-6;
      // The truth for a template is the photo warp after the cut-out's own offset, since template
      // pixel (0, 0) sits at `origin` in the photo.
      const Eigen::Matrix3d truth = c.truth * Translation(origin.x(), origin.y());
      // The start is 3 and -2.5 pixels off the truth in the frame; the failure message prints that
      // starting corner error for comparison.
      const Eigen::Matrix3d start = Translation(3.0, -2.5) * truth;
      c.solver(t, frame, start, nullptr);
      EXPECT_LT(CornerError(t, t.warp, truth), kCornerTolerance) << "from " << CornerError(t, start, truth);
    }
  }
}

}  // namespace
}  // namespace KYRSDK
