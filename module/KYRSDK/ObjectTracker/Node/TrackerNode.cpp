#include "KYRSDK/ObjectTracker/Node/TrackerNode.h"

#include <utility>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/Core/Profiling.h"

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

bool TrackerNode::initialize() {
  KYR_PROFILE_SCOPE("initialize");
  return true;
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
  // Nothing to track: every image target is reported lost. Otherwise the
  // targets worked on are: the tracker cannot follow them yet.
  writeLostEntries(names.empty() ? NamesOf(manager->imageTargets()) : names, kImageTargetType);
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
