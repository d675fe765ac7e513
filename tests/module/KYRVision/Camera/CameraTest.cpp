/*
 * Tests cover the radial-tangential lens model and the camera built on it: distortion values and
 * their Jacobian, the fields derived from a calibration, exact unprojection without distortion,
 * project/unproject round trips with and without the per-pixel unprojection table, and when that
 * table may be marked ready. Any test that reads through the table first builds it, then calls
 * setUnprojectionTableReady(true) and asserts that it returned true, because building alone does
 * not mark it ready. Every parameter setter empties the table and clears readiness, so the table
 * must be rebuilt after any change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "KYRVision/Camera/Camera.h"

using namespace KYRVision;

namespace {

// Unequal focal lengths and a principal point off the pixel grid let the tests catch swapped x/y
// or a rounded centre. The undistorted test relies on a default-constructed model adding no
// distortion.
Camera Vga(const RadTanModel& distortion = RadTanModel()) {
  return Camera(640, 480, 520.0, 515.0, 318.5, 242.25, distortion);
}

// Points spread over the field of view, at varying depth.
std::vector<Eigen::Vector3d> PointsInView(const Camera& camera, int count, double margin) {
  // The fixed seed makes the point set the same on every run, so a tolerance failure can be
  // reproduced.
  std::mt19937 rng(7);
  // Ideal pixels stay at least `margin` from each border; with a margin of 20 on a 640-wide image,
  // u falls in [20, 620].
  std::uniform_real_distribution<double> u(margin, camera.width() - margin);
  std::uniform_real_distribution<double> v(margin, camera.height() - margin);
  std::uniform_real_distribution<double> depth(0.3, 4.0);
  std::vector<Eigen::Vector3d> points;
  for (int i = 0; i < count; ++i) {
    const double z = depth(rng);
    // Inverts the pinhole model at depth z: (u - cx) / fx * z, so the undistorted projection lands
    // on the chosen pixel.
    points.emplace_back((u(rng) - camera.cx()) / camera.fx() * z, (v(rng) - camera.cy()) / camera.fy() * z, z);
  }
  return points;
}

}  // namespace

TEST(RadTanModel, DistortsWithSingleTangentialCrossTerms) {
  const RadTanModel model(0.1, 0.0, 0.01, 0.02, 0.0);
  // r2 = 0.05, radial 1.005; xd = 0.1005 + 0.01*0.02 + 0.02*0.07, yd = 0.201 + 0.02*0.02 + 0.01*0.13.
  const Eigen::Vector2d d = model.distort({0.1, 0.2});
  // The tolerance is near machine precision, so the arithmetic in the comment above must hold
  // almost exactly.
  EXPECT_NEAR(d.x(), 0.1021, 1e-15);
  EXPECT_NEAR(d.y(), 0.2027, 1e-15);
}

TEST(RadTanModel, JacobianMatchesFiniteDifferences) {
  const RadTanModel models[] = {{-0.3, 0.1, 0.001, -0.002, 0.01}, {0.8, -0.5, 0.03, 0.04, 0.2}};
  const Eigen::Vector2d points[] = {{0.3, -0.2}, {-0.55, 0.41}, {0.0, 0.7}};
  // With central differences, h = 1e-6 keeps truncation error near h² and rounding error near
  // 1e-10. Both are far below the 1e-7 tolerance.
  const double h = 1e-6;
  for (const auto& model : models)
    for (const auto& p : points) {
      // Column `axis` of the Jacobian is the derivative of both distorted coordinates with respect
      // to that input coordinate; row 0 is the x output.
      const Eigen::Matrix2d j = model.jacobian(p);
      for (int axis = 0; axis < 2; ++axis) {
        const Eigen::Vector2d step = Eigen::Vector2d::Unit(axis) * h;
        const Eigen::Vector2d numeric = (model.distort(p + step) - model.distort(p - step)) / (2 * h);
        EXPECT_NEAR(j(0, axis), numeric.x(), 1e-7);
        EXPECT_NEAR(j(1, axis), numeric.y(), 1e-7);
      }
    }
}

TEST(Camera, DefaultIsAllZeroWithIdentityIntrinsics) {
  const Camera camera;
  EXPECT_EQ(camera.width(), 0);
  EXPECT_EQ(camera.fx(), 0.0);
  // Zero inverse focal lengths, not infinities, are expected even though fx and fy are zero. The
  // intrinsic matrix is still the identity.
  EXPECT_EQ(camera.inverseFocalLength(), Eigen::Vector2d::Zero());
  EXPECT_EQ(camera.intrinsicMatrix(), Eigen::Matrix3d::Identity());
  EXPECT_TRUE(camera.distortion().isZero());
  EXPECT_FALSE(camera.isUnprojectionTableReady());
  EXPECT_TRUE(camera.unprojectionTable().empty());
}

TEST(Camera, BuiltFromCalibrationDerivesEveryField) {
  HALVORN::CameraCalibration calibration;
  calibration.mWidth = 1280;
  calibration.mHeight = 720;
  calibration.mFx = 1000.0;
  calibration.mFy = 800.0;
  calibration.mCx = 640.5;
  calibration.mCy = 360.25;
  calibration.mDistortion = {0.2, -0.1, 0.003, 0.004, 0.05};
  const Camera camera(calibration);
  EXPECT_EQ(camera.width(), 1280);
  EXPECT_EQ(camera.height(), 720);
  EXPECT_EQ(camera.inverseFocalLength(), Eigen::Vector2d(1.0 / 1000.0, 1.0 / 800.0));
  Eigen::Matrix3d k;
  k << 1000.0, 0.0, 640.5, 0.0, 800.0, 360.25, 0.0, 0.0, 1.0;
  // Compares exactly, so fx, fy, cx and cy must be copied unchanged into K.
  EXPECT_EQ(camera.intrinsicMatrix(), k);
  const RadTanModel& d = camera.distortion();
  EXPECT_EQ((Eigen::Matrix<double, 5, 1>() << d.mK1, d.mK2, d.mP1, d.mP2, d.mK3).finished(),
            (Eigen::Matrix<double, 5, 1>() << 0.2, -0.1, 0.003, 0.004, 0.05).finished());
  // The inverse radial coefficients are -k1 = -0.2 and 3k1² - k2 = 3·0.04 + 0.1 = 0.22. The third
  // stays zero even though k3 is 0.05 here.
  EXPECT_NEAR(camera.inverseRadialCoefficients().x(), -0.2, 1e-15);
  EXPECT_NEAR(camera.inverseRadialCoefficients().y(), 3 * 0.04 + 0.1, 1e-15);
  EXPECT_EQ(camera.inverseRadialCoefficients().z(), 0.0);
}

TEST(Camera, WithoutDistortionUnprojectionIsExactlyThePinholeInverse) {
  Camera camera = Vga();
  // The pixels include the image origin, the principal point (ray zero), a point near the far
  // corner and a point far outside the image.
  const Eigen::Vector2d pixels[] = {{0.0, 0.0}, {318.5, 242.25}, {639.75, 479.5}, {-50.0, 900.0}};
  for (bool table : {false, true}) {
    if (table) {
      camera.buildUnprojectionTable();
      ASSERT_TRUE(camera.setUnprojectionTableReady(true));
    }
    for (const auto& p : pixels) {
      // The expected ray multiplies by 1/fx instead of dividing, because EXPECT_EQ needs a
      // bit-for-bit match in both the plain and the table mode.
      const Eigen::Vector2d expected((p.x() - camera.cx()) * (1.0 / camera.fx()),
                                     (p.y() - camera.cy()) * (1.0 / camera.fy()));
      EXPECT_EQ(camera.unproject(p), expected) << p.transpose() << " table " << table;
    }
  }
}

struct DistortionCase {
  const char* name;
  RadTanModel model;
};

// Projection then unprojection must give back X/Z, Y/Z, from mild to strong
// (wide-angle) distortion. Full iterations stop at a residual of 1e-8
// (about 5e-6 pixels here); the table's single Newton step from the cell
// corner leaves a few thousandths of a pixel where the lens bends most.
TEST(Camera, ProjectUnprojectRoundTrip) {
  const DistortionCase cases[] = {
      {"none", {}},
      {"mild", {-0.05, 0.01, 0.0005, -0.0003, 0.0}},
      {"barrel", {-0.28, 0.07, 0.001, 0.0015, 0.0}},
      {"strong", {-0.38, 0.16, 0.002, -0.003, -0.03}},
      {"pincushion", {0.25, 0.1, -0.002, 0.001, 0.02}},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh camera, so the table from the previous case never carries over.
    Camera camera = Vga(c.model);
    const auto points = PointsInView(camera, 400, 20.0);
    for (bool table : {false, true}) {
      if (table) {
        camera.buildUnprojectionTable();
        ASSERT_TRUE(camera.setUnprojectionTableReady(true));
      }
      double worstPixels = 0.0;
      for (const auto& point : points) {
        const Eigen::Vector2d pixel = camera.project(point);
        const Eigen::Vector2d ray = camera.unproject(pixel);
        const Eigen::Vector2d truth = point.head<2>() / point.z();
        // The error in pixels is the ray error scaled per axis by the focal lengths; its norm is
        // taken per point, and the worst is kept.
        worstPixels = std::max(worstPixels, (ray - truth).cwiseProduct(camera.focalLength()).norm());
      }
      // Full iteration must stay within 1e-5 pixel; the table path is allowed 1e-2 pixel.
      EXPECT_LT(worstPixels, table ? 1e-2 : 1e-5) << c.name << " table " << table;
    }
  }
}

TEST(Camera, TableEntryOfAConvergedPixelIsReturnedUnchanged) {
  Camera camera = Vga({-0.28, 0.07, 0.001, 0.0015, 0.0});
  camera.buildUnprojectionTable();
  ASSERT_TRUE(camera.setUnprojectionTableReady(true));
  // One entry per pixel, 640 × 480 = 307200, stored row by row, so pixel (x, y) sits at index
  // y·640 + x.
  ASSERT_EQ(camera.unprojectionTable().size(), 640u * 480u);
  for (const Eigen::Vector2i& p : {Eigen::Vector2i(0, 0), Eigen::Vector2i(100, 50), Eigen::Vector2i(639, 479)}) {
    const Eigen::Vector2d entry = camera.unprojectionTable()[std::size_t(p.y()) * 640 + p.x()];
    // Integer pixel coordinates must return the stored entry exactly, with no extra refinement
    // step.
    EXPECT_EQ(camera.unproject(p.cast<double>()), entry) << p.transpose();
  }
}

// Outside the image (and for non-finite pixels) the table is not read; the
// full iteration gives the answer instead.
TEST(Camera, TableLookupOutsideTheImageFallsBackToIteration) {
  const RadTanModel strong(-0.38, 0.16, 0.002, -0.003, -0.03);
  const Camera plain = Vga(strong);
  Camera tabled = Vga(strong);
  tabled.buildUnprojectionTable();
  ASSERT_TRUE(tabled.setUnprojectionTableReady(true));
  // -0.5 and -1e-9 lie just below zero, 640 and 480 equal the width and height, and the rest lie
  // far out. So the table covers only [0, width) × [0, height), and every other pixel must match
  // the plain camera exactly.
  const Eigen::Vector2d outside[] = {{-0.5, 10.0}, {640.0, 10.0}, {10.0, 480.0}, {10.0, -1e-9},
                                     {-1e12, 3e12}, {700.0, -20.0}};
  for (const auto& p : outside) EXPECT_EQ(tabled.unproject(p), plain.unproject(p)) << p.transpose();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A NaN or infinite coordinate must yield a non-finite ray, not a table read.
  for (const Eigen::Vector2d& p : {Eigen::Vector2d(nan, 5.0), Eigen::Vector2d(5.0, inf)})
    EXPECT_FALSE(tabled.unproject(p).allFinite());
}

TEST(Camera, ReadyFlagNeedsATableBuiltForTheCurrentParameters) {
  Camera camera = Vga({-0.2, 0.05, 0.0, 0.0, 0.0});
  EXPECT_FALSE(camera.setUnprojectionTableReady(true)) << "no table yet";
  EXPECT_FALSE(camera.isUnprojectionTableReady());
  // Clearing readiness succeeds even when no table exists.
  EXPECT_TRUE(camera.setUnprojectionTableReady(false));

  camera.buildUnprojectionTable();
  EXPECT_FALSE(camera.isUnprojectionTableReady()) << "building does not mark ready";
  EXPECT_TRUE(camera.setUnprojectionTableReady(true));

  // Every change of the parameters makes the table stale.
  const std::function<void(Camera&)> changes[] = {
      [](Camera& c) { c.setSize(320, 240); },
      [](Camera& c) { c.setFocalLength(400.0, 400.0); },
      [](Camera& c) { c.setPrincipalPoint(300.0, 200.0); },
      [](Camera& c) { c.setDistortion(RadTanModel(0.1, 0.0, 0.0, 0.0, 0.0)); },
  };
  for (const auto& change : changes) {
    // Each round rebuilds first, because the previous change emptied the table.
    camera.buildUnprojectionTable();
    ASSERT_TRUE(camera.setUnprojectionTableReady(true));
    change(camera);
    EXPECT_FALSE(camera.isUnprojectionTableReady());
    // A change must both clear readiness and discard the table, so the table cannot be re-marked
    // ready afterwards.
    EXPECT_TRUE(camera.unprojectionTable().empty());
    EXPECT_FALSE(camera.setUnprojectionTableReady(true));
  }
}

TEST(Camera, RebuildingAReadyTableUsesFullIterations) {
  Camera camera = Vga({-0.38, 0.16, 0.002, -0.003, -0.03});
  camera.buildUnprojectionTable();
  const Camera::UnprojectionTable fresh = camera.unprojectionTable();
  ASSERT_TRUE(camera.setUnprojectionTableReady(true));
  camera.buildUnprojectionTable();
  EXPECT_FALSE(camera.isUnprojectionTableReady());
  // A second build while the table is ready must give a bit-identical table and clear readiness.
  // So rebuilding computes entries just as the first build did and does not start from the old
  // entries.
  EXPECT_TRUE(camera.unprojectionTable() == fresh);
}

TEST(Camera, EmptyImageSizeGetsAnEmptyTable) {
  // A zero or negative dimension yields an empty table. Marking it ready still succeeds, and
  // unprojecting (0, 0), which lies outside such an image, stays finite through iteration.
  for (const Eigen::Vector2i& size : {Eigen::Vector2i(0, 480), Eigen::Vector2i(640, 0), Eigen::Vector2i(-3, 5)}) {
    Camera camera(size.x(), size.y(), 500.0, 500.0, 0.0, 0.0, RadTanModel(0.1, 0.0, 0.0, 0.0, 0.0));
    camera.buildUnprojectionTable();
    EXPECT_TRUE(camera.unprojectionTable().empty());
    EXPECT_TRUE(camera.setUnprojectionTableReady(true));
    EXPECT_TRUE(camera.unproject({0.0, 0.0}).allFinite());
  }
}
