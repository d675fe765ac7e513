/*
 * Implements quaternion helpers and conversions between a rigid transform and its six-element form
 * of translation plus rotation vector. PoseToVector and VectorToPose act as the log and exp maps
 * on the rotation, and each switches to a series when the angle is tiny.
 */
#include "KYRVision/Geometry/SE3.h"

#include <cmath>

namespace KYRVision {

namespace {
// Below this squared angle (2^-104) the series forms are exact to double precision.
constexpr double kSmallAngle2 = 0x1p-104;
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Eigen::Quaterniond InverseRotation(const Eigen::Quaterniond& q) {
  const double norm2 = q.squaredNorm();
  if (!(norm2 > 0.0)) return Eigen::Quaterniond(0.0, 0.0, 0.0, 0.0);
  return Eigen::Quaterniond(q.w() / norm2, -q.x() / norm2, -q.y() / norm2, -q.z() / norm2);
}

Eigen::Matrix3d NormalisedRotationMatrix(const Eigen::Quaterniond& q) {
  return Eigen::Quaterniond(q.coeffs().normalized()).toRotationMatrix();
}

double RotationAngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) {
  const Eigen::Quaterniond relative = a * b.conjugate();
  // Taking |w| picks the shorter of q and -q, which stand for the same rotation, so the angle lies
  // in 0 to pi.
  return 2.0 * std::atan2(relative.vec().norm(), std::abs(relative.w()));
}

Eigen::Matrix4d SE3::matrix() const {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = rotationMatrix();
  m.topRightCorner<3, 1>() = mTranslation;
  return m;
}

SE3 SE3::inverse() const {
  const Eigen::Quaterniond rotation = InverseRotation(mSO3);
  return SE3(rotation, -RotatePoint(rotation, mTranslation));
}

PoseVector PoseToVector(const SE3& pose) {
  const Eigen::Quaterniond q(NormalisedRotationMatrix(pose.mSO3));
  const double w = q.w();
  const double n2 = q.vec().squaredNorm();
  double f;
  if (n2 < kSmallAngle2) {
    // Two terms of the series of 2 atan(n / w) / n in n, avoiding a division by a near-zero n.
    f = 2.0 / w - (2.0 / 3.0) * n2 / (w * w * w);
  } else {
    const double n = std::sqrt(n2);
    // With w near zero the half-angle is pi/2, so the angle is pi: w > 0 gives +pi, otherwise -pi.
    if (std::abs(w) < 0x1p-52)
      f = (w > 0.0 ? kPi : -kPi) / n;
    else
      f = 2.0 * std::atan(n / w) / n;
  }
  PoseVector vector;
  vector.head<3>() = pose.mTranslation;
  vector.tail<3>() = f * q.vec();
  return vector;
}

SE3 VectorToPose(const PoseVector& vector) {
  const Eigen::Vector3d omega = vector.tail<3>();
  const double theta2 = omega.squaredNorm();
  double s, c;
  if (theta2 < kSmallAngle2) {
    const double theta4 = theta2 * theta2;
    // Series of sin(theta/2)/theta and cos(theta/2) in theta squared, avoiding a division by a
    // near-zero theta.
    s = 0.5 - theta2 / 48.0 + theta4 / 3840.0;
    c = 1.0 - theta2 / 8.0 + theta4 / 384.0;
  } else {
    const double theta = std::sqrt(theta2);
    s = std::sin(0.5 * theta) / theta;
    c = std::cos(0.5 * theta);
  }
  return SE3(Eigen::Quaterniond(c, s * omega.x(), s * omega.y(), s * omega.z()), vector.head<3>());
}

}  // namespace KYRVision
