/*
 * Checks that drawing through a pinhole camera puts pixels where the projection maps 3-D points.
 * DrawAxes draws three coloured axis lines from a target pose. ProjectToPixel reports failure for
 * points it cannot map to an int pixel. DrawProjectedQuad outlines projected corners. Each test
 * starts from a black image and uses CountChanged to prove that nothing else was touched.
 */
#include <gtest/gtest.h>

#include <limits>

#include "DrawTestUtil.h"
#include "KYRVision/Image/Draw/Draw.h"

using namespace KYRVision;

namespace {

using KYRTest::kBlack;

// The values give the pixel mapping u = 320 + 500 * x / z and v = 240 + 500 * y / z, which the
// expected pixels below follow.
Camera Vga() { return Camera(640, 480, 500.0, 500.0, 320.0, 240.0); }

// Identity rotation, so the target's origin lies z units straight ahead on the optical axis.
SE3 AtDepth(double z) { return SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0, 0, z)); }

}  // namespace

TEST(DrawAxes, AxesOfATargetInFrontOfTheCamera) {
  ImageRGB image(640, 480, kBlack);
  // With 0.1 as the axis length at depth 1, each axis spans 500 * 0.1 = 50 pixels.
  DrawAxes(Vga(), AtDepth(1.0), image, 1, 0.1);
  const PixelRGB red = ColorPalette::Red.mRGB, green = ColorPalette::Green.mRGB, blue = ColorPalette::Blue.mRGB;
  // x runs to (370, 240), y to (320, 290); z is the origin alone, drawn last.
  for (int x = 321; x <= 370; ++x) EXPECT_EQ(image.at(x, 240), red) << x;
  for (int y = 241; y <= 290; ++y) EXPECT_EQ(image.at(320, y), green) << y;
  EXPECT_EQ(image.at(320, 240), blue);
  // The z axis points along the viewing ray and projects onto the origin pixel, so the total is 50
  // red, 50 green and 1 blue.
  EXPECT_EQ(KYRTest::CountChanged(image, kBlack), 50 + 50 + 1);
}

TEST(DrawAxes, PointsThatCannotBeProjectedAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One pose behind the camera, one on its plane, and one with a NaN translation; none of them may
  // draw anything.
  const SE3 poses[] = {AtDepth(-1.0), AtDepth(0.0),
                       SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(nan, 0, 1))};
  for (const SE3& pose : poses) {
    ImageRGB image(64, 48, kBlack);
    DrawAxes(Vga(), pose, image, 1, 0.1);
    EXPECT_EQ(KYRTest::CountChanged(image, kBlack), 0) << pose.mTranslation.transpose();
  }
  Eigen::Vector2i pixel;
  // 500 * 1 / 1e-12 = 5e14 is far past the int32 range, so projection fails instead of wrapping.
  EXPECT_FALSE(ProjectToPixel(Vga(), AtDepth(1e-12), Eigen::Vector3d(1, 0, 0), pixel)) << "beyond int32";
  // Traced: u = 320 + 500 * 0.2 / 2 = 370, v = 240 + 500 * -0.1 / 2 = 215.
  EXPECT_TRUE(ProjectToPixel(Vga(), AtDepth(2.0), Eigen::Vector3d(0.2, -0.1, 0), pixel));
  EXPECT_EQ(pixel, Eigen::Vector2i(370, 215));
}

TEST(DrawProjectedQuad, OutlineOfTheFirstFourCorners) {
  ImageRGB image(64, 48, kBlack);
  // At depth 1 the corners map to 32 ± 10 and 24 ± 10.
  const Camera camera(64, 48, 100.0, 100.0, 32.0, 24.0);
  const std::vector<Eigen::Vector3d> corners = {
      {-0.1, -0.1, 0}, {0.1, -0.1, 0}, {0.1, 0.1, 0}, {-0.1, 0.1, 0}, {5, 5, 0}};
  const PixelRGB yellow = ColorPalette::Yellow.mRGB;
  DrawProjectedQuad(camera, AtDepth(1.0), corners, yellow, image, 1);
  // A 21 x 21 square outline from (22, 14) to (42, 34); the fifth point is not joined.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool onOutline = (x >= 22 && x <= 42 && (y == 14 || y == 34)) || (y >= 14 && y <= 34 && (x == 22 || x == 42));
      EXPECT_EQ(image.at(x, y), onOutline ? yellow : kBlack) << x << "," << y;
    }

  ImageRGB untouched(64, 48, kBlack);
  // With only three corners nothing is drawn.
  DrawProjectedQuad(camera, AtDepth(1.0), {corners.begin(), corners.begin() + 3}, yellow, untouched, 1);
  // A shift of 50 along x puts every projected corner near u = 5032, well outside the 64-pixel
  // width.
  DrawProjectedQuad(camera, SE3(Eigen::Quaterniond::Identity(), {50, 0, 1}), corners, yellow, untouched, 1);
  EXPECT_EQ(KYRTest::CountChanged(untouched, kBlack), 0);
}
