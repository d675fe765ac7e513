#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/CADCandidatePose.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/RecordAssignment.h"
#include "KYRSDK/ObjectTracker/Framework/TargetPointState.h"
#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

// One target's detection in one frame. Errors are in normalised camera
// coordinates (pixels over the focal length).
struct DetectorTargetResult {
  std::int32_t mTargetType = 1;  // 1 image, 2 QR code, 3 CAD
  std::string mName;
  // Image target: target plane to normalised image; QR code: the detector's
  // homography; zero otherwise.
  Eigen::Matrix3d mHomography = Eigen::Matrix3d::Zero();
  std::uint64_t mInlierCount = 0;
  double mRMSE = 0.0;
  KYRVision::SE3 mPose;
  FrameKey mKey;
  std::int32_t mStatus = kTargetNotFound;
  std::vector<CADCandidatePose> mCandidates;  // CAD detections only
  TargetPointMap mPoints;                     // stays empty for detections
};

// The detector node's output for one frame.
struct DetectorNodeData {
  std::string mText;
  FrameKey mKey;
  std::map<std::string, DetectorTargetResult> mEntries;  // by target name
};

inline void AssignRecord(DetectorNodeData& destination, const DetectorNodeData& source) { AssignNodeData(destination, source); }

}  // namespace KYRSDK
