#pragma once

#include <Eigen/Core>

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
namespace SLAM {

// The local affine map between two views of a small patch around a map point.
struct PatchWarp {
  // Column 0: the reference-image step for one pixel step in x of the
  // current image; column 1: for one step in y.
  Eigen::Matrix2d mWarp = Eigen::Matrix2d::Identity();
  // Area in the current image over area in the reference image (det of the
  // inverse warp); -1 when no warp can be made.
  double mAreaRatio = -1.0;

  bool valid() const { return mAreaRatio > 0.0; }
};

// The warp induced by the plane through `pointInWorld` that faces the
// reference camera, both views seen through `camera` (its lens included):
// the exact derivative of current pixel -> plane point -> reference pixel at
// the point. Invalid when the point lies at either camera's centre or behind
// it, or when either view sees the plane edge-on (a singular or non-finite
// derivative, or directions mapped to steps less than 1e-9 rad from
// parallel).
PatchWarp ComputePatchWarp(const Eigen::Vector3d& pointInWorld, const KYRVision::SE3& referenceFromWorld,
                           const KYRVision::SE3& currentFromWorld, const KYRVision::Camera& camera);

}  // namespace SLAM
}  // namespace KYRSDK
