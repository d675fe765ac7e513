#pragma once

#include <Eigen/Core>

#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {

// Pose of a plane from the homography H that maps plane points (X, Y, 1) to
// homogeneous normalised image coordinates. With columns h1, h2, h3 and
// s = (|h1| + |h2|) / 2: r1 = h1 / |h1|, r2 = h2 / |h2|, r3 = r1 x r2,
// t = h3 / s, all but r3 negated when t.z < 0 so the plane lies in front.
// The rotation is projected onto the nearest rotation matrix before it
// becomes a quaternion, so the pose's quaternion always has unit length.
// Returns false (pose untouched) when H is not finite or s is zero.
bool PoseFromHomography(const Eigen::Matrix3d& homography, SE3& pose);

}  // namespace KYRVision
