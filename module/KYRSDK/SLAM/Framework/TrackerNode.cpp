#include "KYRSDK/SLAM/Framework/TrackerNode.h"

#include <mutex>
#include <utility>
#include <vector>

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {

TrackerNode::TrackerNode(std::string name, bool threaded, const SLAMConfig& config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {}

TrackerNode::~TrackerNode() { join(); }

void TrackerNode::initialize() {
  if (mFrameState && mFrameState->mCamera) {
    mMapPointTracker = std::make_unique<MapPointTracker>(mFrameState->mCamera, &mFrameState->mMapMutex);
  }
  if (mMapPointTracker) mMapPointTracker->initialize(MapPointTracker::kLevels, 0.5);
  mKeyframeSelector = std::make_unique<KeyframeSelector>(mFrameState ? &mFrameState->mMapMutex : nullptr);
}

void TrackerNode::process() {
  KYR_PROFILE_SCOPE("process");
  if (!mMapPointTracker || !mFrameState) return;
  SLAMFrameState& state = *mFrameState;
  const FrameKey currentKey = state.mCurrentKey.load();
  SLAMFrameInput input;
  if (!state.mFrameInputs.find(currentKey.mFrameId, input) || !input.mPyramid || state.mMaps.empty()) return;

  // The maps table changes only on this thread (the SLAM node adds maps), so
  // it is read without the map mutex.
  std::vector<std::string> names;
  for (const auto& [name, map] : state.mMaps)
    if (map && map->mIsActive) names.push_back(name);

  // The newest relocalisation, however old: the tracker uses a prior only
  // after a frame in which the map was lost.
  if (state.mRelocalisationResults.size() > 0) {
    const MapTrackResult relocalisation = state.mRelocalisationResults.latest();
    for (const std::string& name : names)
      if (name == relocalisation.mMapName) mMapPointTracker->setPose(name, relocalisation.mKey, relocalisation.mPose);
  }

  {
    KYR_PROFILE_SCOPE("TrackImpl");
    mMapPointTracker->track(names, currentKey, input.mPyramid);
  }
  // Only the maps tracked in this frame: a skipped map keeps an older result.
  for (const auto& entry : mMapPointTracker->results())
    if (entry.second.mKey == currentKey) state.mTrackResults.push(currentKey, entry.second);

  {
    KYR_PROFILE_SCOPE("UpdateTrackResult");
    // With keyframe creation off (a loaded map target) nothing would ever take
    // the requests, so none are queued.
    if (mConfig.mConfigMapperCreateKeyframeEnabled.mValue) {
      const auto& results = mMapPointTracker->results();
      for (const auto& [name, map] : state.mMaps) {
        if (!map || !map->mIsActive) continue;
        const auto result = results.find(name);
        if (result == results.end() || !result->second.mTracked) continue;
        if (!mKeyframeSelector->needNewKeyframe(*map, result->second)) continue;
        std::lock_guard<std::mutex> lock(state.mMapMutex);
        QueueKeyframeRequest(state.mKeyframeRequests, name, input.mKey);
      }
    }
  }
  mLastProcessedKey = currentKey;
}

}  // namespace SLAM
}  // namespace KYRSDK
