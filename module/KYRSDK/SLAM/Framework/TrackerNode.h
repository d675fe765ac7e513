#pragma once

#include <memory>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/ProcessNode.h"
#include "KYRSDK/SLAM/Framework/KeyframeSelector.h"
#include "KYRSDK/SLAM/Framework/SLAMConfig.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"
#include "KYRSDK/SLAM/Tracker/MapPointTracker.h"

namespace KYRSDK {
namespace SLAM {

// First node of the SLAM graph, on the caller's thread: tracks every active
// map in the current frame, publishes the results in the tracking history
// and queues keyframe requests for the mapper. The latest relocalisation
// becomes the pose prior of its map.
class TrackerNode : public ProcessNode<SLAMFrameState> {
 public:
  TrackerNode(std::string name, bool threaded, const SLAMConfig& config);
  ~TrackerNode() override;

  // Builds the map-point tracker over the frame state's camera (none without
  // a frame state or camera) and the keyframe selector, replacing earlier ones.
  void initialize();
  void process() override;

  MapPointTracker* getMapPointTracker() const { return mMapPointTracker.get(); }
  KeyframeSelector* getKeyframeSelector() const { return mKeyframeSelector.get(); }
  const FrameKey& lastProcessedKey() const { return mLastProcessedKey; }

 private:
  FrameKey mLastProcessedKey;
  std::unique_ptr<MapPointTracker> mMapPointTracker;
  std::unique_ptr<KeyframeSelector> mKeyframeSelector;
  SLAMConfig mConfig;
};

}  // namespace SLAM
}  // namespace KYRSDK
