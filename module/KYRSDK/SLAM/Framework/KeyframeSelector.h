#pragma once

#include <mutex>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"

namespace KYRSDK {
namespace SLAM {

// Decides whether a tracked frame should become a keyframe: when the camera
// has moved or turned enough since the map's newest keyframe.
class KeyframeSelector {
 public:
  // The mutex guards the map's keyframes, which the mapper thread changes.
  explicit KeyframeSelector(std::mutex* mapMutex, double minCameraDisplacement = 0.1, double minRotationDegrees = 3.0);

  // Yes when the result's camera centre lies more than the minimum
  // displacement (map units) from the newest keyframe's, or its rotation
  // differs from the keyframe's by more than the minimum angle. No for a map
  // without keyframes. A yes remembers the result's frame key. The newest
  // keyframe is copied under the map mutex and judged outside it.
  bool needNewKeyframe(const Map& map, const MapTrackResult& result);

  const FrameKey& lastKeyframeKey() const { return mLastKeyframeKey; }

 private:
  FrameKey mLastKeyframeKey;
  double mMinCameraDisplacement;
  double mMinRotationDegrees;
  std::mutex* mMapMutex;  // not owned
};

}  // namespace SLAM
}  // namespace KYRSDK
