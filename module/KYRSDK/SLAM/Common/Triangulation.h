#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
namespace SLAM {

// Gates and iteration limits of point triangulation. A gate whose value is 0
// or negative is switched off.
struct TriangulationParameters {
  std::int8_t maxIterations = 3;       // Gauss-Newton updates when a triangulation is refined
  double minAngleDeg = 2.0;            // minimum angle between the two viewing rays, degrees
  double minBaselineSq = 0.01;         // minimum squared distance between the camera centres
  double convergenceThreshold = 1e-7;  // refinement stops once the mean cost is below its square
};

// Poses are world-to-camera; observations are undistorted normalised image
// points, so X is seen at (p.x / p.z, p.y / p.z) with p = pose * X.

// Linear two-view triangulation (the DLT of Hartley and Zisserman, 12.2): the
// homogeneous point is the direction orthogonal to the three best-conditioned
// of the four equations, taken from a column-pivoting QR of their transpose.
// False when the solution is at infinity or not in front of both cameras;
// `point` is then meaningless.
bool triangulateTwoView(const TriangulationParameters& parameters, const KYRVision::SE3& pose1,
                        const Eigen::Vector2d& observation1, const KYRVision::SE3& pose2,
                        const Eigen::Vector2d& observation2, Eigen::Vector3d& point);

// Gauss-Newton refinement of `point` over the views (one observation per
// pose), `iterations` updates at most. With more than 3 views each residual
// gets a Tukey biweight of scale `robustScale`, or, when that is 0, of a scale
// estimated from the median residual in every iteration. True without change
// for iterations <= 0, and once the mean cost drops below
// convergenceThreshold^2. False, with `point` at its last update, when the
// normal equations are singular (rank below 3), the point is at or behind a
// camera, or a value is not finite; also for no views or unequal list sizes.
bool refinePointMultiView(const TriangulationParameters& parameters, const std::vector<KYRVision::SE3>& poses,
                          const std::vector<Eigen::Vector2d>& observations, Eigen::Vector3d& point,
                          std::int8_t iterations, double robustScale);

}  // namespace SLAM
}  // namespace KYRSDK
