#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"

namespace KYRSDK {

QRCodeDetectorImpl::QRCodeDetectorImpl() { targets.max_load_factor(1.0f); }

void QRCodeDetectorImpl::takeReferenceGeometry(const QRCodeTargetDetectableData& target) {
  if (!referenceFinders.empty() || !target.mModel) return;
  // Every 25 x 25 model has the same finder geometry in symbol units, so the first one serves all targets.
  for (const QRCodeTargetVer2::QRCodeFinderPattern& finder : target.mModel->mFinderPatterns) {
    QRReferenceMarker marker;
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
