#pragma once

#include <Eigen/Core>

#include "KYRSDK/SLAM/Common/Triangulation.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
namespace SLAM {

// Turns frames into keyframes of a map and grows the map around them.
class KeyframeCreator {
 public:
  // Two-view triangulation behind the baseline and ray-angle gates, refined
  // by refinePointMultiView when `refine` is set. Poses are world-to-camera,
  // observations normalised image points. False when the camera centres are
  // closer than sqrt(minBaselineSq), the viewing rays are closer than
  // minAngleDeg, the point is not in front of both cameras, or the
  // refinement fails; `point` is then meaningless.
  static bool checkTriangulation(const TriangulationParameters& parameters, const KYRVision::SE3& pose1,
                                 const Eigen::Vector2d& observation1, const KYRVision::SE3& pose2,
                                 const Eigen::Vector2d& observation2, Eigen::Vector3d& point, bool refine);
};

}  // namespace SLAM
}  // namespace KYRSDK
