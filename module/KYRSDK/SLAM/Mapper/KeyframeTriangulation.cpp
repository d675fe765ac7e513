#include <cmath>
#include <vector>

#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

bool KeyframeCreator::checkTriangulation(const TriangulationParameters& parameters, const KYRVision::SE3& pose1,
                                         const Eigen::Vector2d& observation1, const KYRVision::SE3& pose2,
                                         const Eigen::Vector2d& observation2, Eigen::Vector3d& point, bool refine) {
  const Eigen::Quaterniond cameraToWorld1 = KYRVision::InverseRotation(pose1.mSO3);
  const Eigen::Quaterniond cameraToWorld2 = KYRVision::InverseRotation(pose2.mSO3);
  if (parameters.minBaselineSq > 0.0) {
    const Eigen::Vector3d centre1 = -KYRVision::RotatePoint(cameraToWorld1, pose1.mTranslation);
    const Eigen::Vector3d centre2 = -KYRVision::RotatePoint(cameraToWorld2, pose2.mTranslation);
    if (parameters.minBaselineSq > (centre1 - centre2).squaredNorm()) {
      return false;
    }
  }
  if (parameters.minAngleDeg > 0.0) {
    // The parallax itself: the angle between the two viewing rays in world
    // coordinates. Seen from the world origin instead, the angle follows the
    // baseline and would let far, poorly conditioned points through.
    const Eigen::Vector3d ray1 =
        KYRVision::RotatePoint(cameraToWorld1, Eigen::Vector3d(observation1.x(), observation1.y(), 1.0)).normalized();
    const Eigen::Vector3d ray2 =
        KYRVision::RotatePoint(cameraToWorld2, Eigen::Vector3d(observation2.x(), observation2.y(), 1.0)).normalized();
    if (!(ray1.dot(ray2) <= std::cos(parameters.minAngleDeg * kPi / 180.0))) {
      return false;
    }
  }
  if (!triangulateTwoView(parameters, pose1, observation1, pose2, observation2, point)) {
    return false;
  }
  if (!refine) {
    return true;
  }
  return refinePointMultiView(parameters, {pose1, pose2}, {observation1, observation2}, point, parameters.maxIterations,
                              0.0);
}

}  // namespace SLAM
}  // namespace KYRSDK
