#pragma once

// A detector configured as the detector node configures it by default, and
// the helpers its suites share.

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <string>
#include <unordered_set>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "support/TestSupport.h"

namespace KYRTest {

inline KYRSDK::DetectorParameters NodeDefaultParameters() {
  KYRSDK::DetectorParameters p;
  p.descriptorMinDist = 70;
  p.homographyErrThreshold = 3.0;
  p.homographyMinIter = 800;
  p.fastThreshold = 20;
  return p;
}

inline std::unique_ptr<KYRSDK::DetectorBinaryImpl> MakeDetector(const KYRVision::Camera& camera) {
  auto detector = std::make_unique<KYRSDK::DetectorBinaryImpl>();
  detector->setCamera(std::make_shared<const KYRVision::Camera>(camera));
  detector->setParameters(NodeDefaultParameters());
  detector->applyParameters();
  return detector;
}

// The frame's pyramid as the camera node builds it.
inline KYRVision::ImagePyramid FramePyramid(const KYRVision::ImageGray& frame) {
  KYRVision::ImagePyramid pyramid(4, 0.5);
  pyramid.build(frame);
  return pyramid;
}

inline double RotationErrorDegrees(const KYRVision::SE3& a, const KYRVision::SE3& b) {
  return a.mSO3.normalized().angularDistance(b.mSO3.normalized()) * 180.0 / kPi;
}

}  // namespace KYRTest
