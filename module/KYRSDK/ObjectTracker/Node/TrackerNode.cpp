#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"

#include <algorithm>
#include <utility>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

// Copies the first values of a configured array, at most as many as the field holds.
template <typename Field, typename Values>
void CopyPrefix(Field& field, const Values& values) {
  const std::size_t count = std::min(field.size(), values.size());
  for (std::size_t i = 0; i < count; ++i) field[i] = static_cast<typename Field::value_type>(values[i]);
}

template <typename Table>
std::unordered_set<std::string> NamesOf(const Table& table) {
  std::unordered_set<std::string> names;
  for (const auto& entry : table) names.insert(entry.first);
  return names;
}

}  // namespace

TrackerNode::TrackerNode(std::string name, bool threaded, const FrameworkConfig* config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {}

TrackerNode::~TrackerNode() { join(); }

bool TrackerNode::initialize() {
  KYR_PROFILE_SCOPE("initialize");
  mImageTracker.reset();
  if (!mFrameState->mCamera) return false;
  mImageTracker = std::make_unique<ImageTargetTrackerImpl>(mFrameState->mCamera.get());
  if (const TargetManager* manager = mFrameState->mTargetManager.get())
    for (const auto& [name, model] : manager->imageTrackingModels()) mImageTracker->addTarget(model.get());
  mImageTracker->initialize(mConfig->mTrackerImageTargetPyramidDownScale.mValue);
  // After initialize: the matchers keep the tracker's own radii, and the
  // configured ones only set the border margins.
  applyImageTrackerConfig();
  return true;
}

void TrackerNode::applyImageTrackerConfig() {
  ImageTargetTrackerParameters& parameters = mImageTracker->mParameters;
  CopyPrefix(parameters.mSearchRadius, mConfig->mTrackerImageTargetNCCSearchRange.mValue);
  CopyPrefix(parameters.mMaxPoints, mConfig->mTrackerImageTargetMaxPointsToTrack.mValue);
  CopyPrefix(parameters.mMinInliers, mConfig->mTrackerImageTargetMinInliersForGoodTrack.mValue);
  parameters.mNCCThreshold = mConfig->mTrackerImageTargetNCCMinThreshold.mValue;
  parameters.mMaxRMSEInPixel = mConfig->mTrackerImageTargetMaxRMSEInPixel.mValue;
  parameters.mUseUnprojectionTable = mConfig->mTrackerImageTargetUseLensDistortionLookup.mValue;
  parameters.mMotionPrediction = mConfig->mTrackerImageTargetMotionPredictionEnabled.mValue;
}

bool TrackerNode::hasNewInput() {
  if (mFrameState->mCurrentKey.load() == mClaimedKey) return false;
  mData.mEntries.clear();
  mClaimedKey = mFrameState->mCurrentKey.load();
  mData.mKey = mClaimedKey;
  return true;
}

void TrackerNode::process() {
  KYR_PROFILE_SCOPE("process");
  if (mConfig->mTrackerImageTargetEnabled.mValue) processImageTarget();
  if (mConfig->mTrackerQRCodeTargetEnabled.mValue) processQRCodeTarget();
  if (mConfig->mTrackerCADTargetEnabled.mValue) processCADTarget();
  mFrameState->mTrackerOutput.push(mClaimedKey, mData);
}

std::unordered_set<std::string> TrackerNode::selectTargets(
    std::int32_t type, std::map<std::string, DetectorTargetResult>& newDetections) const {
  std::unordered_set<std::string> names;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return names;

  const TrackerNodeData tracked = mFrameState->mTrackerOutput.latest();
  for (const auto& [name, entry] : tracked.mEntries)
    if (entry.mTargetType == type && entry.mStatus == kTargetFound && !manager->isTargetActive(name))
      names.insert(name);

  // Detections at most one frame older than this frame; the difference is
  // taken in 32 bits, as the trackers count frames.
  const DetectorNodeData detected = mFrameState->mDetectorOutput.latest();
  for (const auto& [name, entry] : detected.mEntries) {
    if (entry.mTargetType != type || entry.mStatus != kTargetFound || manager->isTargetActive(name)) continue;
    const auto age = std::int32_t(std::uint32_t(mClaimedKey.mFrameId) - std::uint32_t(entry.mKey.mFrameId));
    if (age > 1) continue;
    names.insert(name);
    newDetections.emplace(name, entry);
  }
  return names;
}

std::unordered_set<std::string> TrackerNode::selectImageTargets(
    std::map<std::string, DetectorTargetResult>& newDetections) const {
  return selectTargets(kImageTargetType, newDetections);
}

template <typename Names>
void TrackerNode::writeLostEntries(const Names& names, std::int32_t type) {
  for (const std::string& name : names) {
    TrackerTargetResult& entry = mData.mEntries[name];
    entry = TrackerTargetResult();
    entry.mTargetType = type;
    entry.mName = name;
  }
}

void TrackerNode::processImageTarget() {
  KYR_PROFILE_SCOPE("processImageTarget");
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return;
  std::map<std::string, DetectorTargetResult> newDetections;
  const std::unordered_set<std::string> names = selectImageTargets(newDetections);
  if (names.empty() || !mImageTracker) {
    writeLostEntries(NamesOf(manager->imageTargets()), kImageTargetType);
    return;
  }

  // With this node unthreaded, the newest camera record is the claimed frame's.
  const CameraNodeData camera = mFrameState->mCameraOutput.latest();
  for (const auto& [name, detection] : newDetections)
    mImageTracker->setTargetPose(name, detection.mKey, detection.mPose);
  // Without a pyramid every level is missing, so the targets are lost.
  static const KYRVision::ImagePyramid kNoPyramid;
  mImageTracker->track(camera.mPyramid ? *camera.mPyramid : kNoPyramid, mClaimedKey, names);

  for (const auto& [name, target] : manager->imageTargets()) {
    const TargetRuntimeData* state = mImageTracker->findTarget(name);
    if (!state || state->mFrameKey.mFrameId != mClaimedKey.mFrameId) continue;
    TrackerTargetResult& entry = mData.mEntries[name];
    entry = TrackerTargetResult();
    entry.mTargetType = kImageTargetType;
    entry.mPose = state->mPose;
    entry.mInlierCount = state->mInlierCount[0];
    entry.mRMSE = state->mRMSE[0];
    entry.mPoints = state->mPoints;
    entry.mStatus = state->mLevelTracked[0] ? kTargetFound : kTargetNotFound;
  }
}

void TrackerNode::processQRCodeTarget() {
  KYR_PROFILE_SCOPE("processQRCodeTarget");
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return;
  // Every registered code gets an entry, whether it was among the names or not.
  writeLostEntries(NamesOf(manager->qrCodeTargets()), kQRCodeTargetType);
}

// Without tracked or detected CAD targets nothing is written.
void TrackerNode::processCADTarget() { KYR_PROFILE_SCOPE("processCADTarget"); }

}  // namespace KYRSDK
