#include "KYRSDK/SLAM/Common/PatchWarp.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

namespace KYRSDK {
namespace SLAM {
namespace {

// Pixel derivative of the projection of a world point along the two plane
// directions; false behind the camera.
bool PlaneJacobian(const Eigen::Vector3d& pointInWorld, const Eigen::Matrix<double, 3, 2>& tangents,
                   const KYRVision::SE3& cameraFromWorld, const KYRVision::Camera& camera, Eigen::Matrix2d& jacobian) {
  const Eigen::Vector3d p = cameraFromWorld * pointInWorld;
  if (!(p.z() > 0.0)) return false;
  const double invZ = 1.0 / p.z();
  const Eigen::Vector2d normalised(p.x() * invZ, p.y() * invZ);
  Eigen::Matrix<double, 2, 3> projection;
  projection << invZ, 0.0, -normalised.x() * invZ,  //
      0.0, invZ, -normalised.y() * invZ;
  const Eigen::Matrix2d lens = camera.distortion().jacobian(normalised);
  jacobian = camera.focalLength().asDiagonal() * lens * projection * cameraFromWorld.rotationMatrix() * tangents;
  return jacobian.allFinite();
}

// The plane seen (nearly) edge-on: its two directions map to (nearly)
// parallel image steps, |sin| of their angle below 1e-9.
bool IsSingular(const Eigen::Matrix2d& jacobian, double determinant) {
  return !(std::abs(determinant) > 1e-9 * jacobian.col(0).norm() * jacobian.col(1).norm());
}

}  // namespace

PatchWarp ComputePatchWarp(const Eigen::Vector3d& pointInWorld, const KYRVision::SE3& referenceFromWorld,
                           const KYRVision::SE3& currentFromWorld, const KYRVision::Camera& camera) {
  PatchWarp result;
  const Eigen::Vector3d referenceCentre = referenceFromWorld.inverse().mTranslation;
  const Eigen::Vector3d towardsCamera = referenceCentre - pointInWorld;
  const double length = towardsCamera.norm();
  if (!(length > 0.0) || !std::isfinite(length)) return result;
  const Eigen::Vector3d normal = towardsCamera / length;

  // Any orthonormal basis of the plane gives the same warp; crossing with the
  // axis least aligned with the normal keeps the first direction well defined.
  Eigen::Index axis = 0;
  normal.cwiseAbs().minCoeff(&axis);
  const Eigen::Vector3d first = normal.cross(Eigen::Vector3d::Unit(axis)).normalized();
  Eigen::Matrix<double, 3, 2> tangents;
  tangents << first, normal.cross(first);

  Eigen::Matrix2d reference, current;
  if (!PlaneJacobian(pointInWorld, tangents, referenceFromWorld, camera, reference) ||
      !PlaneJacobian(pointInWorld, tangents, currentFromWorld, camera, current))
    return result;
  const double referenceDet = reference.determinant();
  const double currentDet = current.determinant();
  if (IsSingular(reference, referenceDet) || IsSingular(current, currentDet)) return result;

  // current = M reference: M takes reference steps to current steps, its
  // inverse reference * current^-1 current steps to reference steps.
  const Eigen::Matrix2d warp = reference * current.inverse();
  const double areaRatio = currentDet / referenceDet;
  if (!warp.allFinite() || !std::isfinite(areaRatio) || !(areaRatio > 0.0)) return result;
  result.mWarp = warp;
  result.mAreaRatio = areaRatio;
  return result;
}

}  // namespace SLAM
}  // namespace KYRSDK
