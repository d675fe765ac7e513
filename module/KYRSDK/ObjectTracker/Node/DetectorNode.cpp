#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ImagePyramid.h"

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
  if (!mImageDetector) mImageDetector = std::make_unique<DetectorBinaryImpl>();
  mImageDetector->setCamera(mFrameState->mCamera);
  applyConfig();

  const bool mapTargetsTracked = mConfig->mConfigMapTargetTrackerEnabled.mValue;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return mapTargetsTracked;

  // One training for all targets: the tree is balanced over all descriptors.
  bool trained = false;
  if (mConfig->mDetectImageTargetEnabled.mValue) {
    for (const auto& entry : manager->imageTargets()) mImageDetector->addTarget(entry.second.get(), false);
    trained = mImageDetector->trainTree();
  }

  const bool qrCodesRegistered = mConfig->mDetectQRCodeEnabled.mValue && !manager->qrCodeTargets().empty();
  return trained || qrCodesRegistered || mapTargetsTracked;
}

void DetectorNode::applyConfig() {
  if (!mImageDetector) return;
  const FrameworkConfig& c = *mConfig;
  DetectorParameters p = mImageDetector->getParameters();
  p.writeImage = c.mDetectImageTargetWriteImageEnabled.mValue;
  p.guidedMatching = c.mDetectImageTargetGuidedMatchingEnabled.mValue;
  p.descriptorMinDist = c.mDetectImageTargetDescriptorMinDist.mValue;
  p.homographyErrThreshold = c.mDetectImageTargetHomographyErrThreshold.mValue;
  p.homographyMinIter = std::uint64_t(std::int64_t(c.mDetectImageTargetHomographyMinIter.mValue));
  p.fastThreshold = c.mDetectImageTargetFASTThreshold.mValue;
  p.minInlierForGoodDetect = std::uint64_t(std::int64_t(c.mDetectImageTargetMinInlierForGoodDetect.mValue));
  p.homographyMethod = c.mDetectImageTargetHomographyMethod.mValue;
  p.homographyNormalization = c.mDetectImageTargetHomographyNormalizationEnabled.mValue;
  p.fastExpectedRawCorners = std::uint64_t(std::int64_t(c.mDetectImageTargetFASTExpectedRawCorners.mValue));
  const std::vector<std::int32_t>& grid = c.mDetectImageTargetFASTGridBinSize.mValue;
  if (grid.size() >= 2) {
    p.fastGridBinSizeColumns = grid[0];
    p.fastGridBinSizeRows = grid[1];
  }
  p.minDistanceBetweenCorners = std::uint8_t(c.mDetectImageTargetMinDistanceBetweenCorners.mValue);
  p.debugOutputPath = c.mConfigDebugOutputPath.mValue;
  mImageDetector->setParameters(p);
  mImageDetector->applyParameters();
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
  return selectImageTargetCandidates(mFrameState->mTrackerOutput.latest());
}

std::unordered_set<std::string> DetectorNode::selectImageTargetCandidates(const TrackerNodeData& latest) const {
  std::unordered_set<std::string> candidates;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return candidates;
  for (const auto& entry : manager->imageTargets()) {
    const std::string& name = entry.first;
    if (!manager->isTargetActive(name) && IsLost(latest, name)) candidates.insert(name);
  }
  return candidates;
}

void DetectorNode::processImageTarget() {
  KYR_PROFILE_SCOPE("processImageTarget");
  if (!mImageDetector) return;
  // One copy of the newest tracker record serves the selection and the
  // mask, so both see the same record.
  const TrackerNodeData latest = mFrameState->mTrackerOutput.latest();
  std::unordered_set<std::string> candidates = selectImageTargetCandidates(latest);
  if (candidates.empty()) return;
  if (mRelocator) {
    restoreImageTargets(candidates);
    if (candidates.empty()) return;
  }

  static const KYRVision::ImagePyramid kNoPyramid;
  mImageDetector->detect(candidates, mCameraData.mPyramid ? *mCameraData.mPyramid : kNoPyramid, latest);
  mData.mKey = mClaimedKey;

  const std::int64_t minInliers = mConfig->mDetectImageTargetMinInlierForGoodDetect.mValue;
  std::int32_t detected = 0;
  for (const auto& [name, detection] : mImageDetector->results()) {
    DetectorTargetResult& entry = mData.mEntries[name];
    entry.mTargetType = kImageTargetType;
    entry.mName = name;
    entry.mKey = mClaimedKey;
    entry.mHomography = detection.mHomography;
    entry.mInlierCount = detection.mInlierCount;
    entry.mRMSE = detection.mRMSE;
    entry.mPose = detection.mPose;
    entry.mStatus = detection.mInlierCount > std::uint64_t(minInliers) ? kTargetFound : kTargetNotFound;
    detected += entry.mStatus == kTargetFound ? 1 : 0;
  }
  if (mRelocator) mRelocator->countDetections(detected);
}

void DetectorNode::restoreImageTargets(std::unordered_set<std::string>& candidates) {
  // The claimed frame's camera data: a restored pose belongs to the key it is written under.
  const Relocator::Restoration restoration = mRelocator->restorePosition(mCameraData, candidates);
  for (const auto& [name, restored] : restoration.mResults) {
    candidates.erase(name);
    DetectorTargetResult& entry = mData.mEntries[name];
    entry.mTargetType = kImageTargetType;
    entry.mName = name;
    entry.mKey = mClaimedKey;
    entry.mInlierCount = restored.mInlierCount;
    entry.mRMSE = restored.mRMSE;
    entry.mPose = restored.mPose;
    entry.mStatus = kTargetFound;
  }
  if (!restoration.mResults.empty()) mData.mKey = mClaimedKey;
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
