#include "KYRSDK/ObjectTracker/Detector/CAD/CADDetectorImpl.h"

#include "KYRVision/Camera/Camera.h"

namespace KYRSDK {

// "box" gives ":box", the key that target's candidates sit under.
std::string CADCandidateKey(const std::string& targetName) { return ":" + targetName; }

CADDetectorImpl::CADDetectorImpl(const KYRVision::Camera& camera)
    : mWidth(camera.width()),
      mHeight(camera.height()),
      mFocalLength(camera.focalLength().cast<float>()),
      mPrincipalPoint(camera.principalPoint().cast<float>()) {
  mInverseFocalLength = mFocalLength.cwiseInverse();
  // Eigen's comma initializer fills row by row: K = [fx 0 cx; 0 fy cy; 0 0 1].
  mIntrinsicMatrix << mFocalLength.x(), 0.0f, mPrincipalPoint.x(), 0.0f, mFocalLength.y(), mPrincipalPoint.y(), 0.0f,
      0.0f, 1.0f;
}

CADCandidateMap CADDetectorImpl::detect(const KYRVision::ImageRGB&, const FrameKey&, const std::set<std::string>&) {
  return {};
}

}  // namespace KYRSDK
