#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace KYRVision {

// Translation followed by the rotation vector (axis times angle).
using PoseVector = Eigen::Matrix<double, 6, 1>;

// q p q^-1 for a unit quaternion, in the form p + w u + v x u with u = 2 v x p.
inline Eigen::Vector3d RotatePoint(const Eigen::Quaterniond& q, const Eigen::Vector3d& p) {
  const Eigen::Vector3d v = q.vec();
  const Eigen::Vector3d u = 2.0 * v.cross(p);
  return p + q.w() * u + v.cross(u);
}

// Conjugate over the squared norm, so it also undoes a slightly denormalised
// rotation; the zero quaternion when the norm is not positive.
Eigen::Quaterniond InverseRotation(const Eigen::Quaterniond& q);

// Rotation matrix of q scaled to unit length (the identity for the zero quaternion).
Eigen::Matrix3d NormalisedRotationMatrix(const Eigen::Quaterniond& q);

// Angle in radians of the rotation taking b to a: 2 atan2(|v|, |w|) of a * conj(b).
double RotationAngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b);

// Rigid transform: rotation as a unit quaternion (stored x, y, z, w), then a
// translation. A point p maps to q p q^-1 + t. A target's pose maps target
// coordinates to camera coordinates.
struct SE3 {
  Eigen::Quaterniond mSO3 = Eigen::Quaterniond::Identity();
  Eigen::Vector3d mTranslation = Eigen::Vector3d::Zero();

  SE3() = default;
  SE3(const Eigen::Quaterniond& rotation, const Eigen::Vector3d& translation)
      : mSO3(rotation), mTranslation(translation) {}
  // The quaternion comes from Eigen's matrix conversion; the matrix is not re-orthogonalised.
  SE3(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation)
      : mSO3(rotation), mTranslation(translation) {}

  static SE3 Identity() { return SE3(); }

  Eigen::Matrix3d rotationMatrix() const { return NormalisedRotationMatrix(mSO3); }
  // Homogeneous 4 x 4 form [R t; 0 1].
  Eigen::Matrix4d matrix() const;

  Eigen::Vector3d operator*(const Eigen::Vector3d& point) const { return RotatePoint(mSO3, point) + mTranslation; }

  // (this * other) maps p to this(other(p)): rotation q_this q_other,
  // translation R(q_this) t_other + t_this.
  SE3 operator*(const SE3& other) const {
    return SE3(mSO3 * other.mSO3, RotatePoint(mSO3, other.mTranslation) + mTranslation);
  }

  // Rotation InverseRotation(q), translation -(InverseRotation(q) applied to t).
  SE3 inverse() const;
};

// Translation and rotation vector of a pose. The rotation is normalised via
// its matrix first; a quaternion with w < 0 gives a negative angle about v.
PoseVector PoseToVector(const SE3& pose);
SE3 VectorToPose(const PoseVector& vector);

}  // namespace KYRVision
