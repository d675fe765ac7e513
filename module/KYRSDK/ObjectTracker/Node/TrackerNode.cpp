#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"

#include <algorithm>
#include <utility>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/DetectionTakeOver.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/CAD/CADTargetTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerConfig.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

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

void TrackerNode::setCADTracker(std::unique_ptr<CADTargetTracker> tracker) { mCADTracker = std::move(tracker); }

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
  ApplyImageTrackerConfig(*mConfig, mImageTracker->mParameters);

  // The QR-code and CAD trackers, when switched on, on the same camera.
  const TargetManager* manager = mFrameState->mTargetManager.get();
  const KYRVision::Camera* camera = mFrameState->mCamera.get();
  if (mConfig->mTrackerQRCodeTargetEnabled.mValue) {
    mQRCodeTracker = std::make_unique<QRCodeTrackerImpl>(camera);
    mQRCodeTracker->parameters().debugFolder = mConfig->mConfigDebugOutputPath.mValue;
    mQRCodeTracker->initialize(0.5);
    if (manager)
      for (const auto& entry : manager->qrCodeTrackingModels()) mQRCodeTracker->addTarget(entry.second.get());
  }
  if (mConfig->mTrackerCADTargetEnabled.mValue) {
    mCADTracker = std::make_unique<CADTargetTrackerImpl>(*camera);
    mCADTracker->initialize();
    if (manager)
      for (const auto& entry : manager->cadModelRecords()) mCADTracker->addTarget(entry.second);
  }
  return true;
}

bool TrackerNode::hasNewInput() {
  if (mFrameState->mCurrentKey.load() == mClaimedKey) return false;
  // Emptied; the entries wait in the spares for this frame's results.
  while (!mData.mEntries.empty()) mSpareEntries.insert(mData.mEntries.extract(mData.mEntries.begin()));
  mData.mText.clear();
  mClaimedKey = mFrameState->mCurrentKey.load();
  mData.mKey = mClaimedKey;
  return true;
}

void TrackerNode::process() {
  KYR_PROFILE_SCOPE("process");
  // Only the claimed frame's record: the newest one may be an earlier frame's
  // when the camera node published nothing for this one (a frame too small
  // for the pyramid), and tracking there would report the old poses under
  // this frame's key. Without a record every tracker gets no pyramid and
  // loses its targets.
  CameraNodeData camera;
  mFrameState->mCameraOutput.find(mClaimedKey.mFrameId, camera);
  if (mConfig->mTrackerImageTargetEnabled.mValue) processImageTarget(camera);
  if (mConfig->mTrackerQRCodeTargetEnabled.mValue) processQRCodeTarget(camera);
  if (mConfig->mTrackerCADTargetEnabled.mValue) processCADTarget(camera);
  // Handed on: mData gets an old frame's entries back, and the next frame
  // reuses their storage.
  mFrameState->mTrackerOutput.push(mClaimedKey, std::move(mData));
}

template <typename Detections, typename Names, typename TakesOver>
void TrackerNode::selectTargets(std::int32_t type, Detections& newDetections, Names& names,
                                const TakesOver& takesOver) const {
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) {
    names.clear();
    return;
  }
  const auto trackedThere = [&](const std::string& name, const TrackerTargetResult& entry) {
    return entry.mTargetType == type && entry.mStatus == kTargetFound && !manager->isTargetActive(name);
  };
  // The names tracked in the newest record; those already held stay as they are.
  bool recorded = false;
  mFrameState->mTrackerOutput.readLatest([&](const TrackerNodeData& tracked) {
    recorded = true;
    for (auto it = names.begin(); it != names.end();) {
      const auto entry = tracked.mEntries.find(*it);
      it = entry != tracked.mEntries.end() && trackedThere(entry->first, entry->second) ? std::next(it)
                                                                                          : names.erase(it);
    }
    for (const auto& [name, entry] : tracked.mEntries)
      if (trackedThere(name, entry)) names.insert(name);
  });
  if (!recorded) names.clear();

  mFrameState->mDetectorOutput.readLatest([&](const DetectorNodeData& detected) {
    for (const auto& [name, entry] : detected.mEntries) {
      if (entry.mTargetType != type || entry.mStatus != kTargetFound || manager->isTargetActive(name)) continue;
      if (!takesOver(name, entry.mKey)) continue;
      names.insert(name);
      newDetections.emplace(name, entry);
    }
  });
}

void TrackerNode::selectImageTargets(std::map<std::string, DetectorTargetResult>& newDetections,
                                     std::unordered_set<std::string>& names) const {
  selectTargets(kImageTargetType, newDetections, names, [this](const std::string& name, const FrameKey& key) {
    const TargetRuntimeData* state = mImageTracker ? mImageTracker->findTarget(name) : nullptr;
    return !state || TakesOverDetection(key, state->mFrameKey, state->mLevelTracked[0], state->mExternalKey);
  });
}

TrackerTargetResult& TrackerNode::entryFor(const std::string& name) {
  const auto found = mData.mEntries.find(name);
  if (found != mData.mEntries.end()) return found->second;
  auto spare = mSpareEntries.extract(name);
  if (spare.empty()) return mData.mEntries[name];
  return mData.mEntries.insert(std::move(spare)).position->second;
}

template <typename Names>
void TrackerNode::writeLostEntries(const Names& names, std::int32_t type) {
  for (const std::string& name : names) {
    TrackerTargetResult& entry = entryFor(name);
    entry = TrackerTargetResult();
    entry.mTargetType = type;
    entry.mName = name;
  }
}

void TrackerNode::processImageTarget(const CameraNodeData& camera) {
  KYR_PROFILE_SCOPE("processImageTarget");
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return;
  std::map<std::string, DetectorTargetResult> newDetections;
  selectImageTargets(newDetections, mImageNames);
  const std::unordered_set<std::string>& names = mImageNames;
  if (names.empty() || !mImageTracker) {
    writeLostEntries(NamesOf(manager->imageTargets()), kImageTargetType);
    return;
  }

  for (const auto& [name, detection] : newDetections) {
    // Point states left from before the loss would sink the first frame
    // tracked from a fresh detection or restoration.
    const TargetRuntimeData* state = mImageTracker->findTarget(name);
    if (state && !state->mLevelTracked[0]) mImageTracker->resetTarget(name);
    mImageTracker->setTargetPose(name, detection.mKey, detection.mPose);
    followThroughBufferedFrames(name, detection.mKey);
  }
  // Without a pyramid every level is missing, so the targets are lost.
  static const KYRVision::ImagePyramid kNoPyramid;
  mImageTracker->track(camera.mPyramid ? *camera.mPyramid : kNoPyramid, mClaimedKey, names);

  for (const auto& [name, target] : manager->imageTargets()) {
    const TargetRuntimeData* state = mImageTracker->findTarget(name);
    if (!state || state->mFrameKey.mFrameId != mClaimedKey.mFrameId) continue;
    TrackerTargetResult& entry = entryFor(name);
    ResetKeepingPoints(entry);
    entry.mTargetType = kImageTargetType;
    entry.mPose = state->mPose;
    entry.mInlierCount = state->mInlierCount[0];
    entry.mRMSE = state->mRMSE[0];
    entry.mPoints = state->mPoints;
    entry.mStatus = state->mLevelTracked[0] ? kTargetFound : kTargetNotFound;
  }
  // The relocator remembers frames in which targets were tracked.
  if (mRelocator) mRelocator->buffer(mFrameState->mCurrentKey.load(), camera.mPyramid ? *camera.mPyramid : kNoPyramid,
                                     mData.mEntries, false);
}

void TrackerNode::followThroughBufferedFrames(const std::string& name, const FrameKey& detectionKey) {
  // A late detection's target has moved since; frame by frame the steps stay
  // within the search's reach, where one jump to this frame may not. Frames
  // that left the buffer are skipped, and a loss ends the walk: this frame
  // then starts from the detection again.
  const auto kept = std::int64_t(FrameDataBuffer<CameraNodeData>::kCapacity);
  for (std::int64_t id = std::max(detectionKey.mFrameId + 1, mClaimedKey.mFrameId - kept); id < mClaimedKey.mFrameId;
       ++id) {
    CameraNodeData buffered;
    if (!mFrameState->mCameraOutput.find(id, buffered) || !buffered.mPyramid) continue;
    if (!mImageTracker->trackTarget(*buffered.mPyramid, buffered.mKey, name)) return;
  }
}

void TrackerNode::selectQRCodeTargets(std::map<std::string, DetectorTargetResult>& newDetections,
                                      std::set<std::string>& names) const {
  selectTargets(kQRCodeTargetType, newDetections, names, [this](const std::string& name, const FrameKey& key) {
    if (!mQRCodeTracker) return true;
    const auto found = mQRCodeTracker->targets().find(name);
    if (found == mQRCodeTracker->targets().end()) return true;
    const QRCodeTrackingTarget& target = found->second;
    return TakesOverDetection(key, target.searchedKey, target.state == QRCodeTrackingTarget::kStateTracked,
                              target.frameKey);
  });
}

void TrackerNode::selectCADTargets(std::unordered_map<std::string, DetectorTargetResult>& newDetections,
                                   std::unordered_set<std::string>& names) const {
  // The CAD tracker takes its candidates every frame, whatever their age.
  selectTargets(kCADTargetType, newDetections, names, [](const std::string&, const FrameKey&) { return true; });
}

void TrackerNode::processQRCodeTarget(const CameraNodeData& camera) {
  KYR_PROFILE_SCOPE("processQRCodeTarget");
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!mQRCodeTracker || !manager) return;
  std::map<std::string, DetectorTargetResult> newDetections;
  selectQRCodeTargets(newDetections, mQRCodeNames);
  const std::set<std::string>& names = mQRCodeNames;
  if (names.empty()) {
    writeLostEntries(NamesOf(manager->qrCodeTargets()), kQRCodeTargetType);
    return;
  }
  for (const auto& [name, detection] : newDetections)
    mQRCodeTracker->setTargetPose(name, detection.mKey, detection.mPose);
  mQRCodeTracker->track(camera.mPyramid.get(), mClaimedKey, names);

  // The tracker works on a symbol one unit wide; callers get metres.
  for (const auto& [name, target] : mQRCodeTracker->targets()) {
    TrackerTargetResult& entry = entryFor(name);
    entry = TrackerTargetResult();
    entry.mTargetType = kQRCodeTargetType;
    entry.mName = name;
    if (target.state != QRCodeTrackingTarget::kStateTracked) continue;
    entry.mStatus = kTargetFound;
    entry.mPose = target.pose;
    entry.mPose.mTranslation *= target.trackingModel->mPrintedSize.x();
  }
}

void TrackerNode::processCADTarget(const CameraNodeData& camera) {
  KYR_PROFILE_SCOPE("processCADTarget");
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!mCADTracker || !manager) return;
  std::unordered_map<std::string, DetectorTargetResult> newDetections;
  selectCADTargets(newDetections, mCADNames);
  const std::unordered_set<std::string>& names = mCADNames;
  if (names.empty()) return;
  for (const std::string& name : names) {
    const auto detection = newDetections.find(name);
    if (detection != newDetections.end())
      mCADTracker->setTargetCandidates(name, detection->second.mKey, detection->second.mCandidates);
    else
      mCADTracker->setTargetCandidates(name, mClaimedKey, {});
  }
  mCADTracker->track(camera.mPyramid.get(), mClaimedKey, names);

  // A state of an older frame says nothing about this one.
  const CADTargetTracker::States& states = mCADTracker->states();
  for (const auto& target : manager->cadTargets()) {
    const auto state = states.find(target.first);
    if (state == states.end() || state->second.mKey.mFrameId != mClaimedKey.mFrameId) continue;
    TrackerTargetResult& entry = entryFor(target.first);
    entry = TrackerTargetResult();
    entry.mTargetType = kCADTargetType;
    entry.mName = target.first;
    if (!state->second.mTracked) continue;
    entry.mStatus = kTargetFound;
    entry.mPose = KYRVision::SE3(state->second.mRotation.cast<double>(), state->second.mTranslation.cast<double>());
  }
}

}  // namespace KYRSDK
