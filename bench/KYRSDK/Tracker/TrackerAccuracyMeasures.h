#pragma once

// What the accuracy program measures of a frame beside the pose errors and
// the share in view (support/TrackingScene.h): how many of the tracker's
// candidate points it could have matched.

#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
class ImageTargetTrackingModel;
class TargetRuntimeData;
}  // namespace KYRSDK

namespace KYRBench {

// How many of the state's level-0 candidates (ids of its model's points)
// project in front of the camera and at least marginPixels inside the frame
// under the pose. Ids missing from the model are not counted.
int CandidatesInView(const KYRSDK::TargetRuntimeData& state, const KYRVision::Camera& camera,
                     const KYRVision::SE3& cameraFromTarget, double marginPixels);

}  // namespace KYRBench
