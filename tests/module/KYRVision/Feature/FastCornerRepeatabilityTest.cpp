#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <vector>

#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "module/KYRVision/Feature/WarpedPhoto.h"
#include "support/TestSupport.h"

using namespace KYRVision;

namespace {

// Corner strength from which a corner counts as clear.
constexpr int kStrong = 40;

}  // namespace

TEST(FastCornerRepeatability, CornersOfAWarpedPhotographMapBack) {
  const ImageGray photo = ReadImage<PixelGray>(KYRTest::PhotoPath());
  ASSERT_FALSE(photo.empty()) << KYRTest::PhotoPath();
  const int W = photo.width(), H = photo.height();

  struct Case {
    const char* name;
    int columns, rows;
    std::int64_t budget;
    int distance, levels;
    double degrees, scale, perspective;
    double minRate;  // of all counted corners
  };
  const Case cases[] = {
      {"image-target settings, rotation and scale", 2, 2, 2500, 2, 1, 10.0, 0.9, 0.0, 0.55},
      // A spacing of 5 drops more counterparts next to stronger corners.
      {"SLAM settings, perspective", 3, 2, 2000, 5, 2, -5.0, 0.95, 1e-4, 0.45},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::Matrix3d warp = KYRTest::WarpAboutCentre(W, H, c.degrees, c.scale, c.perspective);
    const ImageGray warped = KYRTest::WarpImage(photo, warp);

    FastCornerDetector detector;
    ASSERT_TRUE(detector.configure(c.columns, c.rows, c.budget, c.distance));
    ASSERT_TRUE(detector.initialize(W, H));
    ASSERT_TRUE(detector.detect(photo, c.levels, false, nullptr, 0.5));
    const std::vector<FastCorner> original = detector.corners;
    ASSERT_TRUE(detector.detect(warped, c.levels, false, nullptr, 0.5));
    const std::vector<FastCorner>& seen = detector.corners;
    ASSERT_GT(original.size(), 500u);

    // Warped corners whose source lies well inside the area the original
    // was searched in, mapped back and matched to the nearest original corner.
    const Eigen::Matrix3d inverse = warp.inverse();
    int counted = 0, repeated = 0, strongCounted = 0, strongRepeated = 0;
    for (const FastCorner& corner : seen) {
      const Eigen::Vector2d source = KYRTest::Apply(inverse, Eigen::Vector2d(corner.x, corner.y));
      if (source.x() < 25 || source.y() < 25 || source.x() >= W - 25 || source.y() >= H - 25) continue;
      ++counted;
      double best = 1e9;
      for (const FastCorner& o : original) best = std::min(best, (Eigen::Vector2d(o.x, o.y) - source).norm());
      repeated += best <= 1.5;
      if (corner.score >= kStrong) {
        ++strongCounted;
        strongRepeated += best <= 1.5;
      }
    }
    ASSERT_GT(counted, 300);
    ASSERT_GT(strongCounted, 100);
    // Faint corners found at the lowest thresholds come and go with the
    // resampling; clear ones must come back nearly always.
    EXPECT_GT(double(repeated) / counted, c.minRate);
    EXPECT_GT(double(strongRepeated) / strongCounted, 0.7);
  }
}
