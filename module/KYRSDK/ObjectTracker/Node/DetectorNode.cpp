#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"

#include <utility>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace {


// Lost targets: no entry in the newest tracker record, or status 0.
bool IsLost(const TrackerNodeData& latest, const std::string& name) {
  const auto it = latest.mEntries.find(name);
  return it == latest.mEntries.end() || it->second.mStatus == kTargetNotFound;
}

}  // namespace

DetectorNode::DetectorNode(std::string name, bool threaded, const FrameworkConfig* config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {}

// The thread may be inside process(): it ends before the members go.
DetectorNode::~DetectorNode() { join(); }

bool DetectorNode::initalize() {
  KYR_PROFILE_SCOPE("initalize");
  const bool mapTargetsTracked = mConfig->mConfigMapTargetTrackerEnabled.mValue;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return mapTargetsTracked;

  // Image targets count once their descriptors can be searched.
  bool imageTargetsRegistered = false;
  if (mConfig->mDetectImageTargetEnabled.mValue)
    for (const auto& entry : manager->imageTargets()) imageTargetsRegistered |= !entry.second->mKeypoints.empty();

  const bool qrCodesRegistered = mConfig->mDetectQRCodeEnabled.mValue && !manager->qrCodeTargets().empty();
  return imageTargetsRegistered || qrCodesRegistered || mapTargetsTracked;
}

bool DetectorNode::hasNewInput() {
  if (mBusy.load()) return false;
  if (mFrameState->mCurrentKey.load() == mClaimedKey) return false;
  mBusy.exchange(true);
  mClaimedKey = mFrameState->mCurrentKey.load();
  mData.mEntries.clear();
  return true;
}

void DetectorNode::process() {
  KYR_PROFILE_SCOPE("process");
  // A frame that already left the camera buffer yields nothing.
  if (mFrameState->mCameraOutput.find(mClaimedKey.mFrameId, mCameraData)) {
    if (mConfig->mDetectImageTargetEnabled.mValue) processImageTarget();
    if (mConfig->mDetectQRCodeEnabled.mValue) processQRCode();
    if (mConfig->mDetectCADTargetEnabled.mValue) processCADTarget();
    mFrameState->mDetectorOutput.push(mClaimedKey, mData);
  }
  mBusy.store(false);
}

std::unordered_set<std::string> DetectorNode::selectImageTargetCandidates() const {
  std::unordered_set<std::string> candidates;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return candidates;
  const TrackerNodeData latest = mFrameState->mTrackerOutput.latest();
  for (const auto& entry : manager->imageTargets()) {
    const std::string& name = entry.first;
    if (!manager->isTargetActive(name) && IsLost(latest, name)) candidates.insert(name);
  }
  return candidates;
}

void DetectorNode::processImageTarget() {
  KYR_PROFILE_SCOPE("processImageTarget");
  const std::unordered_set<std::string> candidates = selectImageTargetCandidates();
  if (candidates.empty()) return;
  mData.mKey = mClaimedKey;
  for (const std::string& name : candidates) {
    DetectorTargetResult& entry = mData.mEntries[name];
    entry.mTargetType = kImageTargetType;
    entry.mName = name;
    entry.mKey = mClaimedKey;
    entry.mStatus = kTargetNotFound;
  }
}

void DetectorNode::processQRCode() {
  KYR_PROFILE_SCOPE("processQRCode");
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return;
  const TrackerNodeData latest = mFrameState->mTrackerOutput.latest();
  bool searched = false;
  for (const auto& target : manager->qrCodeTargets()) {
    const std::string& name = target.first;
    if (manager->isTargetActive(name) || !IsLost(latest, name)) continue;
    DetectorTargetResult& entry = mData.mEntries[name];
    entry.mTargetType = kQRCodeTargetType;
    entry.mName = name;
    entry.mKey = mClaimedKey;
    entry.mStatus = kTargetNotFound;
    searched = true;
  }
  if (searched) mData.mKey = mClaimedKey;
}

// A CAD detection yields no entries.
void DetectorNode::processCADTarget() {}

}  // namespace KYRSDK
