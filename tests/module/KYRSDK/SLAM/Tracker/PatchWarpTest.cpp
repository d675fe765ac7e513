// The patch warp against the exact derivative of the plane-induced mapping
// current pixel -> plane -> reference pixel, taken by central differences.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>

#include "KYRSDK/SLAM/Common/PatchWarp.h"
#include "SLAM/SlamScene.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// Largest allowed difference between any entry of the computed warp and the finite-difference
// Jacobian. Entries are reference pixels per current pixel.
constexpr double kWarpTolerance = 1e-5;  // reference pixels per current pixel

// The reference pixel of the point of the plane (through X, normal n) seen at
// a current pixel.
Eigen::Vector2d ReferencePixelOf(const Eigen::Vector2d& currentPixel, const Eigen::Vector3d& X,
                                 const Eigen::Vector3d& normal, const KYRVision::SE3& referenceFromWorld,
                                 const KYRVision::SE3& currentFromWorld, const KYRVision::Camera& camera) {
  // The translation of the inverse is the current camera centre in world coordinates, where the
  // viewing ray starts.
  const KYRVision::SE3 worldFromCurrent = currentFromWorld.inverse();
  const Eigen::Vector3d origin = worldFromCurrent.mTranslation;
  // unproject gives the normalised image point, and homogeneous appends 1, so the ray has unit
  // depth in the current frame before it is turned into world axes.
  const Eigen::Vector3d ray = worldFromCurrent.rotationMatrix() * camera.unproject(currentPixel).homogeneous();
  // Ray parameter where origin + s * ray meets the plane n·(P - X) = 0. The divisor is zero for a
  // ray parallel to the plane.
  const double s = normal.dot(X - origin) / normal.dot(ray);
  return camera.project(referenceFromWorld * (origin + s * ray));
}

// Jacobian from current pixel to reference pixel at the current projection of X, taken by central
// differences: column 0 is the derivative along current x, column 1 along current y.
Eigen::Matrix2d ExactWarp(const Eigen::Vector3d& X, const KYRVision::SE3& referenceFromWorld,
                          const KYRVision::SE3& currentFromWorld, const KYRVision::Camera& camera) {
  // The plane through X faces the reference camera: its normal points from X to the reference
  // centre.
  const Eigen::Vector3d normal = (referenceFromWorld.inverse().mTranslation - X).normalized();
  const Eigen::Vector2d centre = camera.project(currentFromWorld * X);
  // Step in current pixels. The truncation error of central differences shrinks with h squared,
  // while a far smaller step would let rounding in the projections dominate.
  constexpr double h = 1e-4;
  Eigen::Matrix2d warp;
  for (int axis = 0; axis < 2; ++axis) {
    const Eigen::Vector2d step = h * Eigen::Vector2d::Unit(axis);
    warp.col(axis) = (ReferencePixelOf(centre + step, X, normal, referenceFromWorld, currentFromWorld, camera) -
                      ReferencePixelOf(centre - step, X, normal, referenceFromWorld, currentFromWorld, camera)) /
                     (2 * h);
  }
  return warp;
}

// One geometry: the map point, the reference centre and yaw, the current centre and its three
// angles, and the k1 handed to SlamSceneCamera.
struct WarpCase {
  const char* name;
  Eigen::Vector3d point;
  Eigen::Vector3d referenceCentre;
  double referenceYaw;
  Eigen::Vector3d currentCentre;
  double currentYaw, currentPitch, currentRoll;
  double k1;
};

TEST(PatchWarp, MatchesTheExactPlaneInducedWarp) {
  const WarpCase cases[] = {
      // n.X != 0: the point off the reference axis, views tilted and turned.
      {"tilted", {0.2, -0.1, 0.05}, {0.0, 0.0, -1.0}, 5.0, {0.3, 0.1, -0.8}, 20.0, -10.0, 15.0, 0.0},
      {"side view", {-0.15, 0.12, 0.3}, {0.1, 0.0, -1.0}, -8.0, {-0.5, 0.0, -0.4}, -35.0, 5.0, -5.0, 0.0},
      {"closer", {0.05, 0.05, 0.0}, {0.0, 0.0, -1.0}, 0.0, {0.05, 0.0, -0.5}, 3.0, 2.0, 0.0, 0.0},
      {"barrel lens", {0.25, 0.2, 0.1}, {0.0, 0.0, -1.0}, 4.0, {0.2, -0.1, -0.9}, 12.0, -6.0, 8.0, -0.25},
      // n.x = 0: the reference camera straight in front of the point.
      {"n.x = 0", {0.0, 0.1, 0.0}, {0.0, 0.0, -1.0}, 0.0, {0.2, -0.1, -0.9}, 10.0, 5.0, 0.0, 0.0},
  };
  for (const WarpCase& c : cases) {
    SCOPED_TRACE(c.name);
    const KYRVision::Camera camera = KYRTest::SlamSceneCamera(c.k1);
    const KYRVision::SE3 reference = KYRTest::SlamScenePose(c.referenceCentre, c.referenceYaw);
    const KYRVision::SE3 current = KYRTest::SlamScenePose(c.currentCentre, c.currentYaw, c.currentPitch, c.currentRoll);
    const PatchWarp warp = ComputePatchWarp(c.point, reference, current, camera);
    // An invalid warp has no meaningful matrix, so the case stops before the comparison.
    ASSERT_TRUE(warp.valid());
    const Eigen::Matrix2d exact = ExactWarp(c.point, reference, current, camera);
    EXPECT_LT((warp.mWarp - exact).cwiseAbs().maxCoeff(), kWarpTolerance) << warp.mWarp << "\n" << exact;
    // The area ratio must be the inverse of the Jacobian determinant, that is current-image area
    // per reference-image area. It is checked with a relative tolerance.
    EXPECT_NEAR(warp.mAreaRatio, 1.0 / exact.determinant(), 1e-5 * warp.mAreaRatio);
  }
}

// Identical poses map every pixel onto itself, even through the barrel lens with k1 = -0.25, so
// the warp is the identity to rounding.
TEST(PatchWarp, EqualPosesGiveTheIdentity) {
  const KYRVision::Camera camera = KYRTest::SlamSceneCamera(-0.25);
  const KYRVision::SE3 pose = KYRTest::SlamScenePose({0.1, -0.05, -1.0}, 7.0, -3.0, 2.0);
  const PatchWarp warp = ComputePatchWarp({0.2, 0.1, 0.0}, pose, pose, camera);
  ASSERT_TRUE(warp.valid());
  EXPECT_TRUE(warp.mWarp.isApprox(Eigen::Matrix2d::Identity(), 1e-12));
  EXPECT_NEAR(warp.mAreaRatio, 1.0, 1e-12);
}

// Point at the origin, reference at distance 0.5 and current at 1.0 on the same axis. One current
// pixel then spans 2 reference pixels, so the warp is 2I and the area ratio is 1 / det(2I) = 1/4.
TEST(PatchWarp, TwiceTheDistanceQuartersTheArea) {
  const KYRVision::Camera camera = KYRTest::SlamSceneCamera();
  const Eigen::Vector3d point(0.0, 0.0, 0.0);
  const PatchWarp warp =
      ComputePatchWarp(point, KYRTest::SlamScenePose({0, 0, -0.5}), KYRTest::SlamScenePose({0, 0, -1.0}), camera);
  ASSERT_TRUE(warp.valid());
  EXPECT_NEAR(warp.mAreaRatio, 0.25, 1e-12);
  EXPECT_TRUE(warp.mWarp.isApprox(2.0 * Eigen::Matrix2d::Identity(), 1e-12));
}

// Each geometry below must come back invalid and with a negative area ratio.
TEST(PatchWarp, DegenerateGeometryIsRejected) {
  const KYRVision::Camera camera = KYRTest::SlamSceneCamera();
  const KYRVision::SE3 reference = KYRTest::SlamScenePose({0, 0, -1.0});
  const struct {
    const char* name;
    Eigen::Vector3d point;
    KYRVision::SE3 current;
  } cases[] = {
      {"point at the reference centre", {0.0, 0.0, -1.0}, KYRTest::SlamScenePose({0.1, 0, -1.5})},
      {"point behind the current camera", {0.0, 0.0, 0.0}, KYRTest::SlamScenePose({0, 0, 0.5})},
      // The current camera lies in the plane through the point: edge-on.
      {"edge-on", {0.0, 0.0, 0.0}, KYRTest::SlamScenePose({-1.0, 0, 0}, 90.0)},
      // Seen from behind the plane: mirrored.
      {"behind the plane", {0.0, 0.0, 0.0}, KYRTest::SlamScenePose({0.0, 0, 1.0}, 180.0)},
      {"not finite", {std::nan(""), 0.0, 0.0}, KYRTest::SlamScenePose({0.1, 0, -1.0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PatchWarp warp = ComputePatchWarp(c.point, reference, c.current, camera);
    EXPECT_FALSE(warp.valid());
    EXPECT_LT(warp.mAreaRatio, 0.0);
  }
}

}  // namespace
}  // namespace SLAM
}  // namespace KYRSDK
