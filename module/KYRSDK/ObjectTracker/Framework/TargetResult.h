#pragma once

#include <cstdint>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/TargetPointState.h"
#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRSDK/ObjectTracker/Framework/TargetSummary.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

// The framework's merged result for one target in one frame.
struct TargetResult {
  std::string mName;
  std::int32_t mType = 0;  // 1 image, 2 QR code, 3 CAD, 4 map
  std::int32_t mStatus = kTargetNotFound;
  FrameKey mKey;
  KYRVision::SE3 mPose;    // target in the camera frame
  TargetSummary mSummary;
  TargetPointMap mPoints;
};

}  // namespace KYRSDK
