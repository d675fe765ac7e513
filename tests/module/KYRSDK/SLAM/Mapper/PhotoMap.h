#pragma once

#include <memory>
#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/ImagePyramid.h"

// Maps of the photograph scene (ImageTarget/PhotoFrames.h) made from rendered
// views at known poses; the world frame is the target's object frame.
namespace KYRTest {

// A frame's pyramid as the camera node makes it: 4 levels, factor 0.5.
std::shared_ptr<const KYRVision::ImagePyramid> MakeFramePyramid(const KYRVision::ImageGray& frame);

// Adds a keyframe at the pose whose keypoints are the corners; the corners
// listed in `observed` (all when empty) become map points where their rays
// meet the target plane, each with one observation carrying the corner's
// descriptors. Returns the keyframe id.
KYRSDK::MapElementId AddPlaneKeyframe(KYRSDK::SLAM::Map& map, const KYRVision::Camera& camera,
                                      const KYRVision::SE3& worldToCamera,
                                      std::shared_ptr<const KYRVision::ImagePyramid> pyramid,
                                      const std::vector<KYRVision::FastCorner>& corners,
                                      const std::vector<std::size_t>& observed = {});

// Angle of the relative rotation in degrees, and the distance of the camera
// centres relative to the true camera's distance from the world origin.
double RotationErrorDegrees(const KYRVision::SE3& estimate, const KYRVision::SE3& truth);
double TranslationErrorRatio(const KYRVision::SE3& estimate, const KYRVision::SE3& truth);

}  // namespace KYRTest
