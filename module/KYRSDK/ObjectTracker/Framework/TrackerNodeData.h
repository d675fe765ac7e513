#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/RecordAssignment.h"
#include "KYRSDK/ObjectTracker/Framework/TargetPointState.h"
#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

// One target's tracking result in one frame. Readers take the target's name
// from the entry's key: some writers leave mName empty.
struct TrackerTargetResult {
  std::string mName;
  std::int32_t mTargetType = 1;  // 1 image, 2 QR code, 3 CAD, 4 map
  FrameKey mKey;                 // set by the SLAM node only
  std::uint64_t mInlierCount = 0;
  double mRMSE = 0.0;            // normalised camera coordinates
  KYRVision::SE3 mPose;
  std::int32_t mStatus = kTargetNotFound;
  TargetPointMap mPoints;        // image targets: the tracker's point states; map targets: tracked map points
};

// The tracker node's output for one frame; the SLAM node adds map-target
// entries and keeps its map name in mText.
struct TrackerNodeData {
  std::string mText;
  FrameKey mKey;
  std::map<std::string, TrackerTargetResult> mEntries;  // by target name
};

inline void AssignRecord(TrackerNodeData& destination, const TrackerNodeData& source) { AssignNodeData(destination, source); }

}  // namespace KYRSDK
