#include "KYRSDK/ObjectTracker/Node/SLAMNode.h"

#include <memory>
#include <mutex>
#include <utility>

#include "HALVORN/Types.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Framework/MapperNode.h"
#include "KYRSDK/SLAM/Framework/SLAMFramework.h"
#include "KYRSDK/SLAM/Framework/TrackerNode.h"
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {

SLAMNode::SLAMNode(std::string name, bool threaded, const FrameworkConfig* config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {}

SLAMNode::~SLAMNode() { join(); }

bool SLAMNode::initialize(bool trackOnly) {
  // A missing or unreadable property file keeps the defaults.
  mSLAMConfig.mRegistry.loadFromFile(mConfig->mConfigExtendedTrackerConfigFile.mValue);
  const TargetManager* manager = mFrameState->mTargetManager.get();

  // A loaded map target is tracked, never extended.
  if (trackOnly) mSLAMConfig.mConfigMapperCreateKeyframeEnabled.mValue = false;
  SLAM::SLAMFramework* slam = SLAM::SLAMFramework::getInstance(mSLAMConfig);
  if (!trackOnly) {
    // A map is generated from exactly one image target: without one the node
    // would idle for good while reporting success.
    if (!manager || manager->imageTrackingModels().size() != 1) return false;
    mReferenceTargetName = manager->imageTrackingModels().begin()->first;
    mMapTargetName = mConfig->mConfigMapTargetCreatorTargetName.mValue;
  }

  SLAM::SLAMFrameState& slamState = *slam->getFrameState();
  slamState.mCamera = mFrameState->mCamera;
  if (!slam->initialize()) return false;
  if (!trackOnly) return true;

  if (manager) {
    const auto& mapTargets = manager->mapTargets();
    if (mapTargets.size() > 1) return false;
    for (const auto& [name, target] : mapTargets) {
      auto map = target->mMap ? std::make_shared<SLAM::Map>(*target->mMap) : std::make_shared<SLAM::Map>();
      // Stored under the target's name, where the map queries and saving look.
      map->mName = name;
      mMapTargetName = name;
      {
        std::lock_guard<std::mutex> lock(slamState.mMapMutex);
        slamState.mMaps[name] = map;
      }
      if (SLAM::MapPointTracker* tracker = slam->getTrackerNode()->getMapPointTracker()) tracker->addMap(map);
      // The graph has not run yet, so the mapper's database is not in use.
      for (const auto& entry : map->mKeyframes) slam->getMapperNode()->keyframeDatabase().addKeyframe(entry.second);
    }
  }
  mMapReady = true;
  return true;
}

void SLAMNode::process() {
  KYR_PROFILE_SCOPE("process");
  if (mMapTargetName.empty()) return;
  SLAM::SLAMFramework* slam = SLAM::SLAMFramework::getInstance(mSLAMConfig);
  SLAM::SLAMFrameState& slamState = *slam->getFrameState();

  const FrameKey key = mFrameState->mCurrentKey.load();
  CameraNodeData cameraData;
  mFrameState->mCameraOutput.find(key.mFrameId, cameraData);

  if (!mMapReady) {
    std::lock_guard<std::mutex> lock(slamState.mMapMutex);
    if (!slamState.mMaps.count(mMapTargetName)) mMapReady = initializeMapFromTarget(cameraData);
  }
  if (!mMapReady) return;

  TrackerNodeData trackerData;
  mFrameState->mTrackerOutput.find(key.mFrameId, trackerData);
  SLAM::SLAMFrameInput input;
  input.mKey = key;
  input.mPyramid = cameraData.mPyramid;
  const auto tracked = trackerData.mEntries.find(mMapTargetName);
  if (tracked != trackerData.mEntries.end() && tracked->second.mStatus == kTargetFound)
    input.mPosePrior = tracked->second.mPose;
  slamState.mCurrentKey.store(key);
  slamState.mFrameInputs.push(key, input);

  slam->run();

  // One entry per map the map-point tracker has processed in this frame; a
  // result left from an earlier frame is not reported again. The tracker
  // node's record of this frame, when there is one, is kept.
  TrackerNodeData mapResults;
  if (const SLAM::MapPointTracker* tracker = slam->getTrackerNode()->getMapPointTracker()) {
    for (const auto& [name, result] : tracker->results()) {
      if (result.mKey != key) continue;
      mapResults.mEntries[name] = makeMapTargetEntry(result, key);
      mapResults.mKey = key;
      mapResults.mText = name;
    }
  }
  mFrameState->mTrackerOutput.push(key, mapResults);
}

TrackerTargetResult SLAMNode::makeMapTargetEntry(const SLAM::MapTrackResult& result, const FrameKey& key) {
  TrackerTargetResult entry;
  entry.mName = result.mMapName;
  entry.mTargetType = static_cast<std::int32_t>(HALVORN::TargetType::Map);
  entry.mKey = key;
  entry.mPose = result.mPose;
  entry.mStatus = result.mTracked ? kTargetFound : kTargetNotFound;
  entry.mInlierCount = result.mInlierCount;
  entry.mRMSE = result.mError;
  for (const SLAM::TrackedMapPoint& point : result.mPoints) {
    // A point listed twice keeps its first measurement.
    const auto [it, inserted] = entry.mPoints.try_emplace(std::uint64_t(point.mMapPoint.mID.mId));
    if (!inserted) continue;
    TargetPointState& state = it->second;
    state.mNCCScore[0] = point.mScore;
    state.mSquaredError[0] = point.mError;
    state.mPosition[0] = point.mPosition;
    state.mState[0] = point.mInlier ? TargetPointState::kInlier : TargetPointState::kBelowNCCThreshold;
  }
  return entry;
}

std::vector<std::size_t> SLAMNode::selectKnownPointIndices(std::size_t keypointCount) {
  const std::size_t step = keypointCount <= kMaxKnownPoints ? 1 : keypointCount / kMaxKnownPoints;
  std::vector<std::size_t> indices;
  for (std::size_t i = 0; i < keypointCount && indices.size() < kMaxKnownPoints; i += step) indices.push_back(i);
  return indices;
}

bool SLAMNode::initializeMapFromTarget(const CameraNodeData& cameraData) {
  TrackerNodeData trackerData;
  mFrameState->mTrackerOutput.find(mFrameState->mCurrentKey.load().mFrameId, trackerData);
  const auto reference = trackerData.mEntries.find(mReferenceTargetName);
  if (reference == trackerData.mEntries.end() || reference->second.mStatus != kTargetFound) return false;

  // The reference target's keypoints on its plane seed the map as constant
  // points, so the target's object frame becomes the map's world frame.
  std::vector<SLAM::KnownPoint> knownPoints;
  const ImageTargetDetectableData* target = nullptr;
  if (const TargetManager* manager = mFrameState->mTargetManager.get()) {
    const auto it = manager->imageTargets().find(mReferenceTargetName);
    if (it != manager->imageTargets().end()) target = it->second.get();
  }
  if (target) {
    const std::vector<ImageTargetKeypoint>& keypoints = target->mKeypoints;
    for (std::size_t index : selectKnownPointIndices(keypoints.size())) {
      SLAM::KnownPoint point;
      point.mPosition = Eigen::Vector3d(keypoints[index].mObjPos.x(), keypoints[index].mObjPos.y(), 0.0);
      point.mDescriptors = {keypoints[index].mDescriptor};
      knownPoints.push_back(std::move(point));
    }
  }

  SLAM::SLAMFrameInput input;
  input.mKey = cameraData.mKey;
  input.mPyramid = cameraData.mPyramid;
  auto map = std::make_shared<SLAM::Map>();
  map->mName = mMapTargetName;
  {
    // The caller holds the SLAM map mutex, and nobody else sees the new map yet.
    std::mutex creatorMutex;
    SLAM::KeyframeCreator creator(mFrameState->mCamera.get(), &creatorMutex);
    // Without a frame there is no first keyframe; the next frame tries again.
    if (creator.createAndAddFromKnownPoints(*map, input, reference->second.mPose, knownPoints) == MapElementId())
      return false;
  }

  SLAM::SLAMFramework* slam = SLAM::SLAMFramework::getInstance(mSLAMConfig);
  slam->getFrameState()->mMaps[map->mName] = map;
  if (SLAM::MapPointTracker* tracker = slam->getTrackerNode()->getMapPointTracker()) {
    tracker->addMap(map);
    tracker->setPose(map->mName, mFrameState->mCurrentKey.load(), reference->second.mPose);
  }
  return true;
}

}  // namespace KYRSDK
