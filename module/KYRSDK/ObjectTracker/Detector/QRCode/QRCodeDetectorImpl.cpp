/*
 * Finds registered QR-code targets. addTarget stores each target, and the first one with a model
 * supplies the finder geometry shared by all. detect resets a not-found record for each requested
 * name, blacks out the projected outline of every code already tracked so it is not found again,
 * thresholds the frame, finds candidate codes and decodes them against the named targets.
 * detections and frameKey are rebuilt on every detect call.
 */
#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"

#include <algorithm>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {

QRCodeDetectorImpl::QRCodeDetectorImpl() { targets.max_load_factor(1.0f); }

bool QRCodeDetectorImpl::addTarget(const std::string& name, const QRCodeTargetDetectableData* target) {
  if (!target) return false;
  // emplace keeps the first pointer for a duplicate name, and the stored one is what feeds the
  // reference geometry.
  const auto inserted = targets.emplace(name, target);
  takeReferenceGeometry(*inserted.first->second);
  return true;
}

void QRCodeDetectorImpl::syncTargets(const Names& names) {
  // Names not requested this frame lose their records; each requested name starts as not found.
  detections.clear();
  for (const std::string& name : names) detections.emplace(name, QRCodeDetection());
}

bool QRCodeDetectorImpl::detect(const KYRVision::ImageGray& frame, const TrackedPoses& trackedPoses, const Names& names,
                                const FrameKey& key) {
  KYR_PROFILE_SCOPE("detect");
  syncTargets(names);
  frameKey = key;
  // The binary image is reallocated only when the frame size changes.
  if (binaryImage.size() != frame.size()) binaryImage.resize(frame.size());
  // Blanking works on a copy, so the caller's frame stays untouched.
  KYRVision::ImageGray searched = frame.clone();
  // Without a camera nothing can be projected, so tracked codes stay in the search.
  if (camera)
    for (const auto& [name, pose] : trackedPoses) {
      const auto target = targets.find(name);
      if (target != targets.end() && target->second->mModel) blankTrackedCode(searched, *target->second->mModel, pose);
    }
  return detectImpl(searched, names);
}

void QRCodeDetectorImpl::blankTrackedCode(KYRVision::ImageGray& frame, const QRCodeTargetVer2::QRCodeTarget& model,
                                          const KYRVision::SE3& pose) const {
  if (frame.empty()) return;
  std::vector<Eigen::Vector2i> outline;
  for (const Eigen::Vector3d& corner : model.mCornersModel) {
    Eigen::Vector2i pixel;
    // If any corner fails to project, the code is not blanked at all.
    if (!KYRVision::ProjectToPixel(*camera, pose, corner, pixel)) return;
    // Corners are clamped into the frame before the polygon is filled.
    outline.emplace_back(std::clamp(pixel.x(), 0, frame.width() - 1), std::clamp(pixel.y(), 0, frame.height() - 1));
  }
  const KYRVision::PolygonSpans spans = KYRVision::ComputePolygonSpans(frame, outline);
  // The rows are limited to the frame, and each span is limited to the row's width.
  for (std::int32_t row = std::max(spans.mFirstRow, 0); row <= std::min(spans.mLastRow, frame.height() - 1); ++row) {
    const auto& span = spans.mSpans[std::size_t(row - spans.mFirstRow)];
    const std::int32_t first = std::max(span.first, 0);
    const std::int32_t last = std::min(span.second, frame.width() - 1);
    if (first > last) continue;
    std::fill(frame.row(row) + first, frame.row(row) + last + 1, KYRVision::PixelGray{{0}});
  }
}

bool QRCodeDetectorImpl::detectImpl(const KYRVision::ImageGray& frame, const Names& names) {
  KYR_PROFILE_SCOPE("detectImpl");
  // With no names requested, thresholding and searching are skipped.
  if (names.empty()) return false;
  std::vector<QRMarkerCandidate> candidates;
  binaryThreshold(frame, binaryImage, candidates);
  const std::map<std::string, QRCodeDetection> codes = findTargets(candidates);
  return decode(codes, binaryImage, names);
}

void QRCodeDetectorImpl::takeReferenceGeometry(const QRCodeTargetDetectableData& target) {
  // Only the first target with a model sets the reference; later calls return at once.
  if (!referenceFinders.empty() || !target.mModel) return;
  // Every 25 x 25 model has the same finder geometry in symbol units, so the first one serves all targets.
  for (const QRCodeTargetVer2::QRCodeFinderPattern& finder : target.mModel->mFinderPatterns) {
    QRReferenceMarker marker;
    // The four xy corners of the finder's first square become the marker's corners.
    for (int j = 0; j < 4; ++j) marker.corners[j] = finder.mSquaresModel[0][j].head<2>();
    marker.centre = finder.mCenterModel.head<2>();
    referenceFinders.push_back(marker);
  }
  referenceModel = target.mModel;
  referenceCrossRatio = target.mFinderCrossRatio;
}

QRContourFinderParameters QRCodeDetectorImpl::contourFinderParameters() const {
  QRContourFinderParameters p;
  p.vertexSpacing = parameters.vertexSpacing;
  p.alternativeVertexSpacing = parameters.alternativeVertexSpacing;
  p.minContourPoints = parameters.minContourPoints;
  p.scanInterval = parameters.scanInterval;
  p.turnThreshold = parameters.turnThreshold;
  p.minDiagonal = parameters.minDiagonal;
  p.slopeChangeLimit = parameters.slopeChangeLimit;
  return p;
}

}  // namespace KYRSDK
