#pragma once

#include <Eigen/Core>

#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {

// The second pose of a plane seen at an angle. Under scaled orthographic
// projection a plane and its copy with the normal reflected about the line of
// sight give the same image (Oberkampf, DeMenthon and Davis, "Iterative pose
// estimation using coplanar feature points", 1996); under perspective that
// copy lies near the second local minimum of the reprojection error, so
// refinement started from it finds the other solution.
//
// `cameraFromPlane` maps plane points (z = 0) to camera points; `pivotOnPlane`
// is a point of the plane, in the plane's frame, whose line of sight is used
// (the centroid of the observed points is a good choice). The result keeps the
// pivot where it is and reflects the plane's directions about the plane
// through the camera centre perpendicular to the line of sight: its normal is
// 2 (n.v) v - n for normal n and unit line of sight v. Applied twice it gives
// the pose back; a plane seen head-on is its own mirror. The pose is returned
// unchanged when the pivot sits at the camera centre or is not finite.
SE3 MirrorPlanarPose(const SE3& cameraFromPlane, const Eigen::Vector3d& pivotOnPlane);

// Angle in radians, 0 to pi, between the plane normals (the rotations' third
// columns, the plane's z axis in the camera frame) of two poses.
double PlaneNormalAngle(const SE3& a, const SE3& b);

}  // namespace KYRVision
