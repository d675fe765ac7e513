/*
 * Tests SE3, a rigid transform held as a quaternion rotation plus a translation, and its
 * conversion to and from a six-element pose vector. Random poses from fixed seeds check that
 * applying a pose agrees with its 4x4 form and its rotation-plus-translation form, and that
 * composition and inverse keep the group identities. The inverse is also checked on denormalised
 * and zero quaternions. PoseToVector is checked on known rotations, including negated, scaled and
 * zero quaternions, and round-tripped through VectorToPose; the checks show the first three
 * entries hold the translation and the last three the rotation vector.
 */
#include <gtest/gtest.h>

#include "support/TestSupport.h"

#include <cmath>
#include <random>

#include "KYRVision/Geometry/SE3.h"

using namespace KYRVision;

namespace {

using KYRTest::kPi;

// Fixed seeds make every run draw the same poses. Normalising four Gaussian samples spreads the
// rotations evenly, and translations are scaled to a standard deviation of 2.
std::vector<SE3> RandomPoses(int count, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<SE3> poses;
  for (int i = 0; i < count; ++i) {
    const Eigen::Quaterniond q = Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized();
    poses.emplace_back(q, Eigen::Vector3d(n(rng), n(rng), n(rng)) * 2.0);
  }
  return poses;
}

Eigen::Vector3d RandomPoint(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-5.0, 5.0);
  return {u(rng), u(rng), u(rng)};
}

}  // namespace

TEST(SE3, DefaultIsIdentity) {
  const SE3 pose;
  // Eigen stores coefficients as (x, y, z, w), so the identity reads (0, 0, 0, 1).
  EXPECT_EQ(pose.mSO3.coeffs(), Eigen::Vector4d(0, 0, 0, 1));
  EXPECT_EQ(pose.mTranslation, Eigen::Vector3d::Zero());
  EXPECT_EQ(pose * Eigen::Vector3d(1.5, -2, 3), Eigen::Vector3d(1.5, -2, 3));
}

TEST(SE3, TransformsPointsLikeTheMatrixForm) {
  // 90 degrees about z then a shift: (1, 0, 0) -> (0, 1, 0) + t.
  const SE3 quarter(Eigen::Quaterniond(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ())), {1, 2, 3});
  // The quarter turn sends (1, 0, 0) to (0, 1, 0), and adding (1, 2, 3) gives (1, 3, 3).
  EXPECT_TRUE((quarter * Eigen::Vector3d(1, 0, 0)).isApprox(Eigen::Vector3d(1, 3, 3), 1e-15));

  std::mt19937 rng(3);
  for (const SE3& pose : RandomPoses(50, 11)) {
    const Eigen::Vector3d p = RandomPoint(rng);
    const Eigen::Vector4d h = pose.matrix() * p.homogeneous();
    EXPECT_LT((pose * p - h.head<3>()).norm(), 1e-12);
    EXPECT_LT((pose * p - (pose.rotationMatrix() * p + pose.mTranslation)).norm(), 1e-12);
  }
}

TEST(SE3, CompositionAndInverseIdentities) {
  const auto as = RandomPoses(40, 1), bs = RandomPoses(40, 2);
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < as.size(); ++i) {
    const SE3 &a = as[i], &b = bs[i];
    const Eigen::Vector3d p = RandomPoint(rng);
    // Applying a*b to p must equal applying b and then a.
    EXPECT_LT(((a * b) * p - a * (b * p)).norm(), 1e-12);
    EXPECT_LT((a.inverse() * (a * p) - p).norm(), 1e-12);
    const SE3 none = a * a.inverse();
    EXPECT_LT(RotationAngleBetween(none.mSO3, Eigen::Quaterniond::Identity()), 1e-12);
    EXPECT_LT(none.mTranslation.norm(), 1e-12);
    // The inverse of a product is the product of the inverses in reverse order.
    const SE3 lhs = (a * b).inverse(), rhs = b.inverse() * a.inverse();
    EXPECT_LT(RotationAngleBetween(lhs.mSO3, rhs.mSO3), 1e-12);
    EXPECT_LT((lhs.mTranslation - rhs.mTranslation).norm(), 1e-12);
    // Composition follows the stated rule exactly.
    EXPECT_EQ((a * b).mSO3.coeffs(), (a.mSO3 * b.mSO3).coeffs());
  }
}

TEST(SE3, InverseDividesByTheSquaredNorm) {
  // A denormalised rotation: the inverse rotation is the conjugate over |q|^2.
  const SE3 scaled(Eigen::Quaterniond(2.0, 0.0, 0.0, 2.0), {1.0, 0.0, 0.0});
  const SE3 inverse = scaled.inverse();
  // Here q has w = 2 and z = 2, so |q|^2 = 8. The conjugate (w 2, z -2) divided by 8 gives w 0.25
  // and z -0.25, which in (x, y, z, w) order reads (0, 0, -0.25, 0.25).
  EXPECT_TRUE(inverse.mSO3.coeffs().isApprox(Eigen::Vector4d(0, 0, -0.25, 0.25), 1e-15));

  const SE3 zero(Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0), {1.0, 2.0, 3.0});
  // A zero quaternion gives a zero rotation and a finite translation instead of a division by
  // zero.
  EXPECT_EQ(zero.inverse().mSO3.coeffs(), Eigen::Vector4d::Zero());
  EXPECT_TRUE(zero.inverse().mTranslation.allFinite());
}

TEST(SE3, RotationAngleBetween) {
  const Eigen::Quaterniond a(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()));
  const Eigen::Quaterniond b(Eigen::AngleAxisd(-0.2, Eigen::Vector3d(1, 2, 3).normalized()));
  // Both rotations share one axis, so the angle between them is 0.3 - (-0.2) = 0.5.
  EXPECT_NEAR(RotationAngleBetween(a, b), 0.5, 1e-12);
  // The sign of a quaternion does not change the rotation.
  EXPECT_NEAR(RotationAngleBetween(a, Eigen::Quaterniond(-a.coeffs())), 0.0, 1e-12);
}

struct VectorCase {
  const char* name;
  Eigen::Quaterniond rotation;
  Eigen::Vector3d expectedOmega;
};

TEST(PoseVector, RotationVectorOfKnownRotations) {
  // The axis has unit length, since 4 + 1 + 4 = 9.
  const Eigen::Vector3d axis = Eigen::Vector3d(2, -1, 2) / 3.0;
  // The negated quaternion with negative w still expects 0.7 times the axis, not a turn the long
  // way round. Scaling by 3 must not change the 1.2 result, and the zero quaternion must map to a
  // zero vector.
  const VectorCase cases[] = {
      {"identity", Eigen::Quaterniond::Identity(), Eigen::Vector3d::Zero()},
      {"0.7 rad", Eigen::Quaterniond(Eigen::AngleAxisd(0.7, axis)), 0.7 * axis},
      {"tiny", Eigen::Quaterniond(Eigen::AngleAxisd(1e-20, axis)), 1e-20 * axis},
      {"negative w", Eigen::Quaterniond(-std::cos(0.35), -std::sin(0.35) * axis.x(), -std::sin(0.35) * axis.y(),
                                        -std::sin(0.35) * axis.z()),
       0.7 * axis},
      {"denormalised", Eigen::Quaterniond(Eigen::Vector4d(Eigen::Quaterniond(Eigen::AngleAxisd(1.2, axis)).coeffs() * 3.0)), 1.2 * axis},
      {"zero", Eigen::Quaterniond(0, 0, 0, 0), Eigen::Vector3d::Zero()},
  };
  for (const auto& c : cases) {
    const PoseVector v = PoseToVector(SE3(c.rotation, {1, 2, 3}));
    EXPECT_EQ(v.head<3>(), Eigen::Vector3d(1, 2, 3)) << c.name;
    // The tolerance grows with the expected angle; for the 1e-20 case it stays about 1e-12 in
    // absolute terms.
    EXPECT_LT((v.tail<3>() - c.expectedOmega).norm(), 1e-12 * (1 + c.expectedOmega.norm())) << c.name;
    EXPECT_TRUE(v.allFinite()) << c.name;
  }
}

TEST(PoseVector, HalfTurnGivesAnAngleOfPi) {
  const Eigen::Vector3d axis = Eigen::Vector3d(0, 0.6, 0.8);
  // With w = 0 this is a half-turn, where the axis and its negation are the same rotation, so only
  // the absolute dot product is checked.
  const PoseVector v = PoseToVector(SE3(Eigen::Quaterniond(0.0, 0.0, 0.6, 0.8), Eigen::Vector3d::Zero()));
  EXPECT_NEAR(v.tail<3>().norm(), kPi, 1e-12);
  EXPECT_NEAR(std::abs(v.tail<3>().normalized().dot(axis)), 1.0, 1e-12);
}

TEST(PoseVector, RoundTripsRandomPoses) {
  for (const SE3& pose : RandomPoses(100, 9)) {
    const SE3 back = VectorToPose(PoseToVector(pose));
    EXPECT_LT(RotationAngleBetween(back.mSO3, pose.mSO3), 1e-12);
    EXPECT_NEAR(back.mSO3.norm(), 1.0, 1e-14);
    // The translation passes through the vector unchanged, so exact equality holds.
    EXPECT_EQ(back.mTranslation, pose.mTranslation);
  }
  // Below the series threshold the quaternion is built from the expansions.
  PoseVector tiny;
  // The rotation vector has norm near 3.7e-17.
  tiny << 0, 0, 0, 1e-17, -2e-17, 3e-17;
  const SE3 small = VectorToPose(tiny);
  // Exact equality: w is exactly 1 and the vector part is exactly half the rotation vector, as the
  // first terms of cos and sin of half the angle give.
  EXPECT_EQ(small.mSO3.w(), 1.0);
  EXPECT_EQ(small.mSO3.vec(), 0.5 * tiny.tail<3>());
}
