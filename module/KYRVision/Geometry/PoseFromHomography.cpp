/*
 * Recovers a plane's pose from its homography. The first two columns are normalised into rotation
 * axes and the third is scaled into the translation. The result is then snapped to the nearest
 * rotation via SVD.
 */
#include "KYRVision/Geometry/PoseFromHomography.h"

#include <Eigen/Geometry>

#include "KYRVision/Geometry/SmoothingMethod.h"

namespace KYRVision {

bool PoseFromHomography(const Eigen::Matrix3d& homography, SE3& pose) {
  if (!homography.allFinite()) return false;
  Eigen::Vector3d r1 = homography.col(0);
  Eigen::Vector3d r2 = homography.col(1);
  const double length1 = r1.norm();
  const double length2 = r2.norm();
  const double scale = 0.5 * (length1 + length2);
  if (!(scale > 0.0)) return false;
  if (length1 > 0.0) r1 /= length1;
  if (length2 > 0.0) r2 /= length2;
  Eigen::Vector3d translation = homography.col(2) / scale;
  // A homography is known only up to sign, and flipping when t.z < 0 puts the plane in front of
  // the camera.
  if (translation.z() < 0.0) {
    r1 = -r1;
    r2 = -r2;
    translation = -translation;
  }
  Eigen::Matrix3d rotation;
  rotation.col(0) = r1;
  rotation.col(1) = r2;
  rotation.col(2) = r1.cross(r2);
  const Eigen::Matrix3d nearest = NearestRotationMatrix(rotation);
  if (!nearest.allFinite()) return false;
  pose = SE3(Eigen::Quaterniond(nearest).normalized(), translation);
  return true;
}

}  // namespace KYRVision
