#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KYRVision/Geometry/PlanarPoseAmbiguity.h"

namespace {

using KYRVision::MirrorPlanarPose;
using KYRVision::PlaneNormalAngle;
using KYRVision::SE3;

constexpr double kMirrorTolerance = 1e-9;
constexpr double kFocalLength = 600.0;  // pixels, to express image differences

double MirrorRadians(double degrees) { return degrees * M_PI / 180.0; }

SE3 PlanePose(const Eigen::Vector3d& axis, double degrees, const Eigen::Vector3d& translation) {
  return SE3(Eigen::Quaterniond(Eigen::AngleAxisd(MirrorRadians(degrees), axis.normalized())), translation);
}

Eigen::Vector2d Project(const SE3& pose, const Eigen::Vector3d& point) {
  const Eigen::Vector3d inCamera = pose * point;
  return kFocalLength * inCamera.head<2>() / inCamera.z();
}

TEST(MirrorPlanarPose, FlipsTheNormalAboutTheLineOfSightAndKeepsTheImage) {
  struct Case {
    const char* name;
    Eigen::Vector3d axis;
    double degrees;
    Eigen::Vector3d translation;
    Eigen::Vector3d pivot;  // on the plane
  };
  const Case cases[] = {
      {"tilted 45 degrees ahead", {1, 0, 0}, 45, {0, 0, 1}, {0, 0, 0}},
      {"tilted and turned off-axis", {0.3, 1, 0.2}, 50, {0.3, -0.2, 1.2}, {0.05, -0.02, 0}},
      {"steep, pivot off the origin", {1, 0.5, 0}, 70, {-0.1, 0.1, 0.9}, {-0.03, 0.04, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SE3 pose = PlanePose(c.axis, c.degrees, c.translation);
    const SE3 mirror = MirrorPlanarPose(pose, c.pivot);
    EXPECT_NEAR(mirror.mSO3.norm(), 1.0, kMirrorTolerance);

    // The pivot stays; the normal is reflected about its line of sight.
    const Eigen::Vector3d pivot = pose * c.pivot;
    EXPECT_LT((mirror * c.pivot - pivot).norm(), kMirrorTolerance);
    const Eigen::Vector3d sight = pivot.normalized();
    const Eigen::Vector3d normal = pose.rotationMatrix().col(2);
    const Eigen::Vector3d expected = 2.0 * normal.dot(sight) * sight - normal;
    EXPECT_LT((mirror.rotationMatrix().col(2) - expected).norm(), kMirrorTolerance);
    // The two normals lie twice the plane's tilt from the line of sight apart.
    const double tilt = std::acos(std::abs(normal.dot(sight)));
    EXPECT_NEAR(PlaneNormalAngle(pose, mirror), 2.0 * tilt, kMirrorTolerance);
    EXPECT_GT(PlaneNormalAngle(pose, mirror), MirrorRadians(20));

    // Applied twice it gives the pose back.
    const SE3 back = MirrorPlanarPose(mirror, c.pivot);
    EXPECT_LT(KYRVision::RotationAngleBetween(back.mSO3, pose.mSO3), kMirrorTolerance);
    EXPECT_LT((back.mTranslation - pose.mTranslation).norm(), kMirrorTolerance);

    // A patch 1 cm across, seen about a metre away, looks the same from both
    // poses to hundredths of a pixel at f = 600. The difference is of second
    // order in the patch size: ten times larger, it grows about a hundredfold.
    double worst[2] = {0.0, 0.0};
    const double radii[2] = {0.005, 0.05};
    for (int r = 0; r < 2; ++r)
      for (int k = 0; k < 8; ++k) {
        const double angle = k * M_PI / 4;
        const Eigen::Vector3d point = c.pivot + radii[r] * Eigen::Vector3d(std::cos(angle), std::sin(angle), 0.0);
        worst[r] = std::max(worst[r], (Project(mirror, point) - Project(pose, point)).norm());
      }
    EXPECT_LT(worst[0], 0.1);
    EXPECT_GT(worst[1], 50.0 * worst[0]);
  }
}

TEST(MirrorPlanarPose, HeadOnAndDegeneratePivotsKeepThePose) {
  // Seen head-on along its line of sight the plane is its own mirror.
  const Eigen::Vector3d translation(0.2, -0.1, 1.5);
  const Eigen::Vector3d sight = translation.normalized();
  const SE3 headOn(Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), sight), translation);
  const SE3 mirror = MirrorPlanarPose(headOn, Eigen::Vector3d::Zero());
  EXPECT_LT(KYRVision::RotationAngleBetween(mirror.mSO3, headOn.mSO3), 1e-7);
  EXPECT_LT((mirror.mTranslation - headOn.mTranslation).norm(), kMirrorTolerance);

  // A plane through the camera centre has no line of sight at the pivot; a
  // pivot that is not finite has none either.
  struct Case {
    SE3 pose;
    Eigen::Vector3d pivot;
  };
  const Case degenerate[] = {
      {PlanePose({1, 0, 0}, 40, Eigen::Vector3d::Zero()), Eigen::Vector3d::Zero()},
      {PlanePose({1, 0, 0}, 40, {0, 0, 1}), {std::numeric_limits<double>::quiet_NaN(), 0, 0}},
  };
  for (const Case& c : degenerate) {
    const SE3 kept = MirrorPlanarPose(c.pose, c.pivot);
    EXPECT_EQ(kept.mSO3.coeffs(), c.pose.mSO3.coeffs());
    EXPECT_EQ(kept.mTranslation, c.pose.mTranslation);
  }
}

TEST(PlaneNormalAngle, ComparesOnlyTheNormals) {
  struct Case {
    const char* name;
    SE3 a, b;
    double degrees;
  };
  const Eigen::Vector3d ahead(0, 0, 1);
  const Case cases[] = {
      {"a turn in the plane", PlanePose({0, 0, 1}, 0, ahead), PlanePose({0, 0, 1}, 120, ahead), 0},
      {"tilts of 10 and -25 degrees", PlanePose({1, 0, 0}, 10, ahead), PlanePose({1, 0, 0}, -25, ahead), 35},
      {"seen from behind", PlanePose({0, 1, 0}, 0, ahead), PlanePose({0, 1, 0}, 180, ahead), 180},
      {"translation alone", PlanePose({1, 1, 0}, 30, ahead), PlanePose({1, 1, 0}, 30, {1, 2, 3}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(PlaneNormalAngle(c.a, c.b), MirrorRadians(c.degrees), 1e-7);
  }
}

}  // namespace
