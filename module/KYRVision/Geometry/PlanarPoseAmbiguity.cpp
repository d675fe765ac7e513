#include "KYRVision/Geometry/PlanarPoseAmbiguity.h"

#include <algorithm>
#include <cmath>

namespace KYRVision {

SE3 MirrorPlanarPose(const SE3& cameraFromPlane, const Eigen::Vector3d& pivotOnPlane) {
  const Eigen::Vector3d pivot = cameraFromPlane * pivotOnPlane;
  const double distance = pivot.norm();
  if (!(distance > 0.0) || !std::isfinite(distance)) return cameraFromPlane;
  const Eigen::Vector3d sight = pivot / distance;
  // Reflecting the camera side about the plane normal to the sight keeps
  // every in-plane offset's image under orthographic projection along it;
  // flipping the plane's own z axis as well makes the product a rotation
  // again. Plane points (z = 0) do not see the second flip.
  const Eigen::Matrix3d reflectAcrossSight = Eigen::Matrix3d::Identity() - 2.0 * sight * sight.transpose();
  const Eigen::Matrix3d flipNormal = Eigen::Vector3d(1.0, 1.0, -1.0).asDiagonal();
  const Eigen::Matrix3d rotation = reflectAcrossSight * cameraFromPlane.rotationMatrix() * flipNormal;
  Eigen::Quaterniond mirrored(rotation);
  mirrored.normalize();
  SE3 result(mirrored, Eigen::Vector3d::Zero());
  result.mTranslation = pivot - RotatePoint(mirrored, pivotOnPlane);
  return result;
}

double PlaneNormalAngle(const SE3& a, const SE3& b) {
  const Eigen::Vector3d normalA = a.rotationMatrix().col(2), normalB = b.rotationMatrix().col(2);
  return std::acos(std::clamp(normalA.dot(normalB), -1.0, 1.0));
}

}  // namespace KYRVision
