/*
 * Helpers that build photograph-scene maps from known poses and score estimated poses against the
 * truth. AddPlaneKeyframe stores every corner as a keypoint. It then casts the selected keypoints'
 * rays from the camera centre onto the world plane z = 0, adding a map point and one observation
 * at each hit. The two error helpers compare an estimated world-to-camera pose with the true one.
 */
#include "PhotoMap.h"

#include <cmath>

namespace KYRTest {

std::shared_ptr<const KYRVision::ImagePyramid> MakeFramePyramid(const KYRVision::ImageGray& frame) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  pyramid->build(frame);
  return pyramid;
}

KYRSDK::MapElementId AddPlaneKeyframe(KYRSDK::SLAM::Map& map, const KYRVision::Camera& camera,
                                      const KYRVision::SE3& worldToCamera,
                                      std::shared_ptr<const KYRVision::ImagePyramid> pyramid,
                                      const std::vector<KYRVision::FastCorner>& corners,
                                      const std::vector<std::size_t>& observed) {
  const KYRSDK::MapElementId keyframeId = map.addKeyframe(worldToCamera, std::move(pyramid));
  KYRSDK::SLAM::Keyframe& keyframe = map.mKeyframes[keyframeId];
  for (const KYRVision::FastCorner& corner : corners) {
    KYRSDK::SLAM::Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(corner.x, corner.y);
    keypoint.mScore = corner.score;
    keypoint.mDescriptors = corner.descriptors;
    keyframe.mKeypoints.push_back(keypoint);
  }
  // An empty list selects every corner, so the default argument turns each corner into a map
  // point.
  std::vector<std::size_t> indices = observed;
  if (indices.empty())
    for (std::size_t i = 0; i < corners.size(); ++i) indices.push_back(i);

  const KYRVision::SE3 cameraToWorld = worldToCamera.inverse();
  // The camera centre in world coordinates is the camera origin mapped through camera-to-world.
  const Eigen::Vector3d centre = cameraToWorld * Eigen::Vector3d::Zero();
  for (std::size_t i : indices) {
    KYRSDK::SLAM::Keypoint& keypoint = keyframe.mKeypoints[i];
    const Eigen::Vector2d inCamera = camera.unproject(keypoint.mPos);
    // The ray direction in world coordinates is the unprojected point at depth 1 minus the centre.
    const Eigen::Vector3d ray = cameraToWorld * inCamera.homogeneous() - centre;
    // A ray parallel to the plane never meets it, so that keypoint is left without an observation.
    if (std::abs(ray.z()) < 1e-9) continue;
    // This is the ray parameter where z reaches 0; for example, a centre at z = -0.5 with ray z =
    // 1 gives s = 0.5.
    const double s = -centre.z() / ray.z();
    // A zero or negative s puts the plane at or behind the camera, so the corner is skipped.
    if (s <= 0.0) continue;
    // The point is added with false as its constant flag, so it stays free for later adjustment.
    const KYRSDK::MapElementId pointId = map.addMapPoint(centre + s * ray, false);
    // The observation stores both the pixel position and the normalised position from unproject.
    const KYRSDK::MapElementId observationId = map.addObservation(keyframeId, pointId, keypoint.mPos, inCamera);
    map.mObservations[observationId].mDescriptors = keypoint.mDescriptors;
    keypoint.mIsObservation = true;
  }
  return keyframeId;
}

double RotationErrorDegrees(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  // RotationAngleBetween's result is scaled by 180 / pi to convert radians into degrees.
  return KYRVision::RotationAngleBetween(estimate.mSO3, truth.mSO3) * 180.0 / M_PI;
}

double TranslationErrorRatio(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  const Eigen::Vector3d trueCentre = truth.inverse() * Eigen::Vector3d::Zero();
  const Eigen::Vector3d centre = estimate.inverse() * Eigen::Vector3d::Zero();
  // For example, an estimated centre 5 mm from a true centre that lies 0.5 from the world origin
  // gives 0.01.
  return (centre - trueCentre).norm() / trueCentre.norm();
}

}  // namespace KYRTest
