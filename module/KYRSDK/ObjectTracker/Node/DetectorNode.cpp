/*
 * Runs the detection stage: initalize builds the image, QR-code and CAD detectors from the
 * configuration and registers the loaded targets, hasNewInput claims a frame and copies its camera
 * record, and process searches that copy for each enabled target kind and pushes one record to the
 * detector buffer. Each kind first picks its candidates from the newest tracker record, so only
 * targets that record does not show as tracked are searched. All results go into mData, which is
 * emptied at each claim, so a pushed record holds only the claimed frame's entries.
 */
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Detector/CAD/CADDetectorImpl.h"
#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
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
  // Any status other than 0, not only 3, therefore counts as not lost and keeps the target out of
  // the search.
  return it == latest.mEntries.end() || it->second.mStatus == kTargetNotFound;
}

// Targets of a table to search (lost and not switched off), with the poses of
// the tracked ones; a status other than 0 and 3 puts a target in neither.
template <typename Table>
std::set<std::string> SelectLostTargets(const TargetManager& manager, const Table& table, const TrackerNodeData& latest,
                                        std::map<std::string, KYRVision::SE3>& trackedPoses) {
  std::set<std::string> candidates;
  for (const auto& target : table) {
    const std::string& name = target.first;
    // Targets the manager reports active are skipped outright, neither searched nor given a
    // tracked pose.
    if (manager.isTargetActive(name)) continue;
    const auto it = latest.mEntries.find(name);
    if (it == latest.mEntries.end() || it->second.mStatus == kTargetNotFound)
      candidates.insert(name);
    else if (it->second.mStatus == kTargetFound)
      trackedPoses[name] = it->second.mPose;
  }
  return candidates;
}

// An image target's entry under `key` with what a search found for it.
DetectorTargetResult& SetImageTargetEntry(DetectorNodeData& data, const std::string& name, const FrameKey& key,
                                          std::uint64_t inlierCount, double rmse, const KYRVision::SE3& pose,
                                          std::int32_t status) {
  // operator[] creates the entry or overwrites these fields of an existing one; the reference is
  // returned so the caller can add fields such as the homography.
  DetectorTargetResult& entry = data.mEntries[name];
  entry.mTargetType = kImageTargetType;
  entry.mName = name;
  entry.mKey = key;
  entry.mInlierCount = inlierCount;
  entry.mRMSE = rmse;
  entry.mPose = pose;
  entry.mStatus = status;
  return entry;
}

// The pose B o A of a candidate, composed in single precision.
KYRVision::SE3 ComposedPose(const CADDetectionCandidate& candidate) {
  // Applies A first and then B: for a point p, B(A p) = qB qA p + (qB tA + tB), which gives this
  // rotation and translation.
  const Eigen::Quaternionf rotation = candidate.mRotationB * candidate.mRotationA;
  const Eigen::Vector3f translation = candidate.mRotationB * candidate.mTranslationA + candidate.mTranslationB;
  return KYRVision::SE3(rotation.cast<double>(), translation.cast<double>());
}

}  // namespace

DetectorNode::DetectorNode(std::string name, bool threaded, const FrameworkConfig* config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {}

// The thread may be inside process(): it ends before the members go.
DetectorNode::~DetectorNode() { join(); }

void DetectorNode::setCADDetector(std::unique_ptr<CADDetector> detector) { mCADDetector = std::move(detector); }

bool DetectorNode::initalize() {
  KYR_PROFILE_SCOPE("initalize");
  // A detector set before this call is kept; the QR-code and CAD detectors are created anew
  // whenever their switches are set, replacing any set earlier.
  if (!mImageDetector) mImageDetector = std::make_unique<DetectorBinaryImpl>();
  if (mConfig->mDetectQRCodeEnabled.mValue) {
    mQRCodeDetector = std::make_unique<QRCodeDetectorImpl>();
    mQRCodeDetector->camera = mFrameState->mCamera;
  }
  if (mConfig->mDetectCADTargetEnabled.mValue && mFrameState->mCamera) {
    mCADDetector = std::make_unique<CADDetectorImpl>(*mFrameState->mCamera);
    mCADDetector->initialize();
  }
  mImageDetector->setCamera(mFrameState->mCamera);
  applyConfig();

  const bool mapTargetsTracked = mConfig->mConfigMapTargetTrackerEnabled.mValue;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  // Without a target manager nothing is registered, so only map-target tracking can make the
  // result true.
  if (!manager) return mapTargetsTracked;

  // One training for all targets: the tree is balanced over all descriptors.
  bool trained = false;
  if (mConfig->mDetectImageTargetEnabled.mValue) {
    // The false argument defers training, so trainTree runs once after every image target is
    // added.
    for (const auto& entry : manager->imageTargets()) mImageDetector->addTarget(entry.second.get(), false);
    trained = mImageDetector->trainTree();
  }

  bool qrCodesRegistered = false;
  if (mQRCodeDetector)
    for (const auto& [name, target] : manager->qrCodeTargets())
      qrCodesRegistered |= mQRCodeDetector->addTarget(name, target.get());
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
  // With fewer than two configured values the detector keeps the bin sizes it already had.
  if (grid.size() >= 2) {
    p.fastGridBinSizeColumns = grid[0];
    p.fastGridBinSizeRows = grid[1];
  }
  // Only the low 8 bits of the configured distance are kept.
  p.minDistanceBetweenCorners = std::uint8_t(c.mDetectImageTargetMinDistanceBetweenCorners.mValue);
  p.debugOutputPath = c.mConfigDebugOutputPath.mValue;
  mImageDetector->setParameters(p);
  // Parameters take effect only after applyParameters; the QR-code settings follow so one call
  // updates both detectors.
  mImageDetector->applyParameters();
  applyQRCodeConfig();
}

void DetectorNode::applyQRCodeConfig() {
  if (!mQRCodeDetector) return;
  const FrameworkConfig& c = *mConfig;
  QRCodeDetectorParameters p = mQRCodeDetector->parameters;
  p.thresholds.clear();
  for (const std::int32_t value : c.mDetectQRCodeBinaryThresholdVal.mValue) p.thresholds.push_back(std::uint8_t(value));
  p.maxCornerTurn = c.mDetectQRCodeRectThetaThresh.mValue;
  p.physicalLength = c.mDetectQRCodePhysicalLength.mValue;
  p.debugFolder = c.mConfigDebugOutputPath.mValue;
  p.scanInterval = c.mDetectQRCodeScanLineStrideInterval.mValue;
  p.vertexSpacing = c.mDetectQRCodeMinContourVertexDist.mValue;
  p.alternativeVertexSpacing = c.mDetectQRCodeMinApproxContourDist.mValue;
  p.minContourPoints = c.mDetectQRCodeMinNumContourPoint.mValue;
  p.minDiagonal = c.mDetectQRCodeMinRectDiagonalLength.mValue;
  p.slopeChangeLimit = c.mDetectQRCodeNumSlopeChangeThreshold.mValue;
  p.turnThreshold = float(c.mDetectQRCodeLineSlopeThresholdRad.mValue);
  mQRCodeDetector->parameters = p;
}

bool DetectorNode::hasNewInput() {
  if (mBusy.load()) return false;
  // The same key is never claimed twice, so a frame is detected at most once however often this is
  // polled.
  if (mFrameState->mCurrentKey.load() == mClaimedKey) return false;
  mBusy.exchange(true);
  mClaimedKey = mFrameState->mCurrentKey.load();
  // Entries of the previous frame are dropped here, before the new frame's search can add any.
  mData.mEntries.clear();
  // The frame is taken now, while the camera node's record of it is the
  // newest: a thread that gets to it only after five more frames would find
  // it gone from the camera buffer. The copy shares the pixels and the
  // pyramid, which keeps them from being rewritten meanwhile.
  mClaimedFrameHeld = mFrameState->mCameraOutput.find(mClaimedKey.mFrameId, mCameraData);
  // An earlier frame's record would keep its pixels from being recycled.
  if (!mClaimedFrameHeld) mCameraData = CameraNodeData();
  return true;
}

void DetectorNode::process() {
  KYR_PROFILE_SCOPE("process");
  // A frame the camera node published nothing for yields nothing.
  if (mClaimedFrameHeld) {
    if (mConfig->mDetectImageTargetEnabled.mValue) processImageTarget();
    if (mConfig->mDetectQRCodeEnabled.mValue) processQRCode();
    if (mConfig->mDetectCADTargetEnabled.mValue) processCADTarget();
    // The record is pushed even when no target kind wrote anything, so each held claimed frame
    // yields exactly one record.
    mFrameState->mDetectorOutput.push(mClaimedKey, mData);
  }
  // Cleared after the push, so a new claim cannot start while this frame's data is still being
  // used.
  mBusy.store(false);
}

std::unordered_set<std::string> DetectorNode::selectImageTargetCandidates() const {
  return selectImageTargetCandidates(mFrameState->mTrackerOutput.latest());
}

std::unordered_set<std::string> DetectorNode::selectImageTargetCandidates(const TrackerNodeData& latest) const {
  std::unordered_set<std::string> candidates;
  const TargetManager* manager = mFrameState->mTargetManager.get();
  // With no target manager there are no candidates, so the image search is skipped entirely.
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
    // Targets the relocator restores are removed from the set; when it restores all of them the
    // detector is not run.
    restoreImageTargets(candidates);
    if (candidates.empty()) return;
  }

  // A default pyramid stands in when the camera record carries none, so detect always gets a
  // reference.
  static const KYRVision::ImagePyramid kNoPyramid;
  mImageDetector->detect(candidates, mCameraData.mPyramid ? *mCameraData.mPyramid : kNoPyramid, latest);
  mData.mKey = mClaimedKey;

  const std::int64_t minInliers = mConfig->mDetectImageTargetMinInlierForGoodDetect.mValue;
  std::int32_t detected = 0;
  for (const auto& [name, detection] : mImageDetector->results()) {
    // The inlier count must exceed the minimum strictly: with a minimum of 20, 20 inliers gives
    // status 0 and 21 gives status 3; both are written, with the detector's pose and homography.
    const bool found = detection.mInlierCount > std::uint64_t(minInliers);
    SetImageTargetEntry(mData, name, mClaimedKey, detection.mInlierCount, detection.mRMSE, detection.mPose,
                        found ? kTargetFound : kTargetNotFound)
        .mHomography = detection.mHomography;
    detected += found ? 1 : 0;
  }
  // The relocator is told how many targets the detector found in this frame, restored ones not
  // counted.
  if (mRelocator) mRelocator->countDetections(detected);
}

void DetectorNode::restoreImageTargets(std::unordered_set<std::string>& candidates) {
  // The claimed frame's camera data: a restored pose belongs to the key it is written under.
  const Relocator::Restoration restoration = mRelocator->restorePosition(mCameraData, candidates);
  for (const auto& [name, restored] : restoration.mResults) {
    // Erasing the name keeps the detector from searching a target that already has a restored
    // entry.
    candidates.erase(name);
    SetImageTargetEntry(mData, name, mClaimedKey, restored.mInlierCount, restored.mRMSE, restored.mPose, kTargetFound);
  }
  // The record key is set only when something was restored; otherwise processImageTarget sets it
  // after detecting.
  if (!restoration.mResults.empty()) mData.mKey = mClaimedKey;
}

std::set<std::string> DetectorNode::selectQRCodeCandidates(std::map<std::string, KYRVision::SE3>& trackedPoses) const {
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return {};
  std::set<std::string> candidates =
      SelectLostTargets(*manager, manager->qrCodeTargets(), mFrameState->mTrackerOutput.latest(), trackedPoses);
  // The tracker reports translations in metres, the detector works in symbol
  // widths; a code of unknown width is not blanked.
  for (auto it = trackedPoses.begin(); it != trackedPoses.end();) {
    // at() cannot miss here: every name in trackedPoses came from this same QR-code table.
    const double width = manager->qrCodeTargets().at(it->first)->mPrintedSize.x();
    if (std::isfinite(width) && width > 0.0) {
      // For a code printed 0.1 m wide, a tracked translation of (0.05, 0, 0.3) m becomes (0.5, 0,
      // 3) symbol widths.
      it->second.mTranslation /= width;
      ++it;
    } else {
      // A code with a zero, negative or non-finite width loses its pose entry, so the detector
      // gets no tracked pose for it.
      it = trackedPoses.erase(it);
    }
  }
  return candidates;
}

void DetectorNode::processQRCode() {
  KYR_PROFILE_SCOPE("processQRCode");
  if (!mQRCodeDetector) return;
  std::map<std::string, KYRVision::SE3> trackedPoses;
  const std::set<std::string> candidates = selectQRCodeCandidates(trackedPoses);
  // With no lost codes the detector is not run and the record gets no QR-code entries.
  if (candidates.empty()) return;
  mQRCodeDetector->detect(mCameraData.mGrayImage, trackedPoses, candidates, mClaimedKey);
  mData.mKey = mClaimedKey;
  for (const auto& [name, detection] : mQRCodeDetector->detections) {
    DetectorTargetResult& entry = mData.mEntries[name];
    // Resetting the entry first leaves no field from an earlier write; the key is the detection's
    // own frame key, not necessarily the claimed one.
    entry = DetectorTargetResult();
    entry.mTargetType = kQRCodeTargetType;
    entry.mName = name;
    entry.mKey = detection.frameKey;
    entry.mHomography = detection.homography;
    entry.mRMSE = detection.cost;
    entry.mPose = detection.pose;
    // Codes the detector reports as not found still get an entry, with status 0.
    entry.mStatus = detection.found ? kTargetFound : kTargetNotFound;
  }
}

std::set<std::string> DetectorNode::selectCADCandidates(std::map<std::string, KYRVision::SE3>& trackedPoses) const {
  const TargetManager* manager = mFrameState->mTargetManager.get();
  if (!manager) return {};
  return SelectLostTargets(*manager, manager->cadTargets(), mFrameState->mTrackerOutput.latest(), trackedPoses);
}

void DetectorNode::processCADTarget() {
  KYR_PROFILE_SCOPE("processCADTarget");
  if (!mCADDetector) return;
  // Filled by the selection but never passed on to detect.
  std::map<std::string, KYRVision::SE3> trackedPoses;  // not used by the CAD detector
  const std::set<std::string> candidates = selectCADCandidates(trackedPoses);
  if (candidates.empty()) return;
  const CADCandidateMap found = mCADDetector->detect(mCameraData.mColorImage, mClaimedKey, candidates);
  mData.mKey = mClaimedKey;

  // Results are read in the manager's table order; names the detector returned nothing for get no
  // entry.
  for (const auto& target : mFrameState->mTargetManager->cadTargets()) {
    const std::string& name = target.first;
    const auto it = found.find(CADCandidateKey(name));
    if (it == found.end()) continue;
    std::vector<CADDetectionCandidate> list = it->second;
    // Stable sort by descending score, so candidates with equal scores keep the detector's order.
    std::stable_sort(list.begin(), list.end(), [](const CADDetectionCandidate& a, const CADDetectionCandidate& b) {
      return a.mScore > b.mScore;
    });
    DetectorTargetResult& entry = mData.mEntries[name];
    entry = DetectorTargetResult();
    entry.mTargetType = kCADTargetType;
    entry.mName = name;
    entry.mKey = mClaimedKey;
    // A target with an empty candidate list still gets an entry, reset to its default fields with
    // no pose.
    if (list.empty()) continue;
    entry.mStatus = kTargetFound;
    // The best-scored candidate gives the entry's pose; every candidate, that one included, is
    // then listed in descending score order.
    entry.mPose = ComposedPose(list.front());
    for (const CADDetectionCandidate& candidate : list)
      entry.mCandidates.push_back({ComposedPose(candidate), double(candidate.mScore), candidate.mCandidateData});
  }
}

}  // namespace KYRSDK
