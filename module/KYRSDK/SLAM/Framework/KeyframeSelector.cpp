/*
 * Decides whether a tracked frame lies far enough from the map's newest keyframe, in camera centre
 * or in rotation, to become a keyframe, and records the frame key of each yes. Only the keyframe's
 * poses are read under the map mutex.
 */
#include "KYRSDK/SLAM/Framework/KeyframeSelector.h"

#include <cmath>

#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
namespace SLAM {

KeyframeSelector::KeyframeSelector(std::mutex* mapMutex, double minCameraDisplacement, double minRotationDegrees)
    : mMinCameraDisplacement(minCameraDisplacement), mMinRotationDegrees(minRotationDegrees), mMapMutex(mapMutex) {}

bool KeyframeSelector::needNewKeyframe(const Map& map, const MapTrackResult& result) {
  KYRVision::SE3 keyframeWorldToCamera;
  KYRVision::SE3 keyframeCameraToWorld;
  {
    // With no mutex the map is read unlocked. The lock is released at the end of the block, after
    // both poses are copied.
    std::unique_lock<std::mutex> lock;
    if (mMapMutex) lock = std::unique_lock<std::mutex>(*mMapMutex);
    // The newest keyframe is the one stored under the id generator's current value.
    const auto newest = map.mKeyframes.find(map.mKeyframeIdGenerator);
    if (newest == map.mKeyframes.end()) return false;
    keyframeWorldToCamera = newest->second.mPoseWorldToCamera;
    keyframeCameraToWorld = newest->second.mPoseCameraToWorld;
  }
  // result.mPose is world-to-camera, so the translation of its inverse is the camera centre in
  // world coordinates.
  const Eigen::Vector3d centre = result.mPose.inverse().mTranslation;
  const double displacement = (centre - keyframeCameraToWorld.mTranslation).norm();
  // A displacement that is not a number falls through to the rotation test.
  bool needed = displacement > mMinCameraDisplacement;
  if (!needed) {
    constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;
    const double angle =
        KYRVision::RotationAngleBetween(keyframeWorldToCamera.mSO3, result.mPose.mSO3) * kDegreesPerRadian;
    needed = angle > mMinRotationDegrees;
  }
  if (needed) mLastKeyframeKey = result.mKey;
  return needed;
}

}  // namespace SLAM
}  // namespace KYRSDK
