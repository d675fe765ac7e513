#pragma once

// What the accuracy program measures of a frame beside the pose errors and
// the share in view (support/TrackingScene.h): the frame's support as the
// tracker's acceptance rule counts it.

namespace KYRSDK {
class ImageTargetTrackerImpl;
class TargetRuntimeData;
}  // namespace KYRSDK

namespace KYRBench {

struct FrameSupport {
  double share = 0.0;  // ImageTargetTrackerImpl::support of the state's pose
  int points = 0;      // the points it is counted over: level-0 candidates the walk looked at, in view
};

// The support of a tracked state's level-0 pose in its last frame; 0 over 0
// points when none of the walked candidates projects into the view.
FrameSupport MeasureSupport(const KYRSDK::ImageTargetTrackerImpl& tracker, const KYRSDK::TargetRuntimeData& state);

}  // namespace KYRBench
