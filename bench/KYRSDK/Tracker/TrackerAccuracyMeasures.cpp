#include "TrackerAccuracyMeasures.h"

#include <cmath>

#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"

namespace KYRBench {

FrameSupport MeasureSupport(const KYRSDK::ImageTargetTrackerImpl& tracker, const KYRSDK::TargetRuntimeData& state) {
  FrameSupport support;
  support.share = tracker.support(state, state.mPose);
  // The share is the level-0 inliers over the points: the count follows from it.
  if (support.share > 0.0) support.points = int(std::lround(double(state.mInlierCount[0]) / support.share));
  return support;
}

}  // namespace KYRBench
