/*
 * Checks that a plane pose comes back from a homography of the form lambda [r1 r2 t] for any
 * nonzero scale lambda, including a negative one. It also checks that a perturbed homography still
 * gives a proper unit rotation, and that degenerate input is refused without touching the caller's
 * pose. PlaneHomography builds the exact homography from a known pose, so every case has its
 * ground truth.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "KYRVision/Geometry/PoseFromHomography.h"

namespace {

using KYRVision::PoseFromHomography;
using KYRVision::SE3;

constexpr double kTolerance = 1e-9;

// H = lambda [r1 r2 t] of a plane at the given pose.
Eigen::Matrix3d PlaneHomography(const SE3& cameraFromPlane, double lambda) {
  const Eigen::Matrix3d r = cameraFromPlane.rotationMatrix();
  Eigen::Matrix3d h;
  // The third rotation column is dropped because points on the plane have z = 0 and so never meet
  // it.
  h << r.col(0), r.col(1), cameraFromPlane.mTranslation;
  return lambda * h;
}

TEST(PoseFromHomography, RecoversPlanePosesAtAnyScaleAndSign) {
  struct Case {
    const char* name;
    Eigen::Vector3d axis;
    double angle;
    Eigen::Vector3d translation;
    double lambda;
  };
  // In the last case lambda is -2, yet the expected pose is the truth itself, so the recovery must
  // undo a negative scale as well as a positive one.
  const Case cases[] = {
      {"frontal", {0, 0, 1}, 0.0, {0.0, 0.0, 1.0}, 1.0},
      {"tilted 45 degrees", {1, 0, 0}, M_PI / 4, {0.1, -0.05, 0.8}, 3.5},
      {"in-plane 90 degrees", {0, 0, 1}, M_PI / 2, {-0.2, 0.1, 2.0}, 0.01},
      {"negative scale flips back in front", {0.3, 1, 0.2}, 0.7, {0.05, 0.02, 0.6}, -2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SE3 truth(Eigen::Quaterniond(Eigen::AngleAxisd(c.angle, c.axis.normalized())), c.translation);
    SE3 pose;
    ASSERT_TRUE(PoseFromHomography(PlaneHomography(truth, c.lambda), pose));
    EXPECT_NEAR(pose.mSO3.norm(), 1.0, kTolerance);
    // Comparing by angular distance does not depend on the quaternion's sign.
    EXPECT_NEAR(pose.mSO3.angularDistance(truth.mSO3), 0.0, 1e-7);
    EXPECT_LT((pose.mTranslation - truth.mTranslation).norm(), kTolerance);
  }
}

TEST(PoseFromHomography, NoisyHomographyStillGivesUnitQuaternion) {
  Eigen::Matrix3d h = PlaneHomography(SE3(Eigen::Quaterniond(Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY())),
                                          Eigen::Vector3d(0, 0, 1)), 1.0);
  // After this change the first two columns no longer come from a rotation, so the result must be
  // projected onto one.
  h(0, 1) += 0.05;  // columns no longer orthogonal
  SE3 pose;
  ASSERT_TRUE(PoseFromHomography(h, pose));
  EXPECT_NEAR(pose.mSO3.norm(), 1.0, kTolerance);
  // A determinant of +1 rules out a reflection, which a unit quaternion could not express anyway.
  EXPECT_NEAR(pose.rotationMatrix().determinant(), 1.0, kTolerance);
}

TEST(PoseFromHomography, RefusesDegenerateInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Eigen::Matrix3d withNan = Eigen::Matrix3d::Identity();
  withNan(1, 2) = nan;
  Eigen::Matrix3d zeroColumns = Eigen::Matrix3d::Zero();
  // The first two columns are all zero, so no rotation can be normalised from them.
  zeroColumns(2, 2) = 1.0;
  const Eigen::Matrix3d inputs[] = {withNan, zeroColumns, Eigen::Matrix3d::Constant(INFINITY)};
  for (const Eigen::Matrix3d& h : inputs) {
    SE3 pose(Eigen::Quaterniond::Identity(), Eigen::Vector3d(1, 2, 3));
    EXPECT_FALSE(PoseFromHomography(h, pose));
    // On refusal the pose passed in keeps its earlier translation.
    EXPECT_EQ(pose.mTranslation, Eigen::Vector3d(1, 2, 3));
  }
}

}  // namespace
