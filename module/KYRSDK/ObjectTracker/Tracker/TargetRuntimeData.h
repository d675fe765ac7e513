#pragma once

#include <array>
#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/TargetPointState.h"
#include "KYRSDK/ObjectTracker/Tracker/KeypointGrid.h"
#include "KYRSDK/ObjectTracker/Tracker/TrackingStart.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {

class ImageTargetTrackingModel;

// Why keypoints of one pyramid level were not matched in the last frame.
struct TrackingLevelCounters {
  std::int64_t mNCCFailures = 0;    // patch match below the NCC threshold
  std::int64_t mWarpFailures = 0;   // target patch could not be warped
  std::int64_t mBehindCamera = 0;   // depth 0 or less, or no finite projection
  std::int64_t mOutsideBorder = 0;  // projection too close to the image border
  std::int64_t mWalked = 0;         // candidates looked at, in list order; the walk stopped before the rest
};

// The frame-to-frame memory of one tracked image target: last pose, the
// pose handed in from a detection or relocation, per-level results of the
// last frame, the state of every keypoint looked at, and per level the
// order in which keypoints are tried next. The image-target tracker owns it
// and writes the results directly; readers copy them after a frame.
// Per-level arrays cover pyramid levels 0 (full resolution) to 4.
class TargetRuntimeData {
 public:
  static constexpr int kLevels = TargetPointState::kLevels;
  static constexpr std::int64_t kCandidateLimit = 1000;

  // Reads the model, which must outlive this state, and never changes it.
  // Every level's candidate list starts with the first (at most 1000) ids
  // of the grid's spread order, each with a fresh point state.
  explicit TargetRuntimeData(const ImageTargetTrackingModel& model);
  TargetRuntimeData(const TargetRuntimeData&) = delete;
  TargetRuntimeData& operator=(const TargetRuntimeData&) = delete;

  // Reorders the level's list: last frame's inliers at that level first, then
  // points not tried there, then the rest (rejected by NCC or the pose update).
  // An empty list stays empty. Levels 0 to 4.
  void getCandidates(std::int8_t level);
  // Before a frame: orders the lists of levels 0 to topLevel (at most 4),
  // then clearPass.
  void prepare(std::uint8_t topLevel);
  // Clears what the last pass left: every point tried at level 0 and the
  // per-level results. Points not tried at level 0 keep their other levels' states.
  void clearPass();
  // Inlier counts 0, level-tracked flags false, RMSEs DBL_MAX, counters 0.
  void resetLevelResults();

  std::int64_t mCandidateLimit = kCandidateLimit;
  const std::string& mName;                // the model's name
  const ImageTargetTrackingModel* mModel;  // not owned
  FrameKey mFrameKey;                      // last frame the tracker processed this target in
  TrackingStart mStart = TrackingStart::kNone;  // of that frame
  bool mHandedOver = false;                     // that frame started from a pose handed in
  // The best support a pass of that frame reached and the acceptance rule
  // refused (0 when none was refused): how near a lost frame came.
  double mRefusedSupport = 0.0;
  std::array<std::uint64_t, kLevels> mInlierCount{};
  std::array<bool, kLevels> mLevelTracked{};
  // Root mean square of the inliers' reprojection errors, normalised image units.
  std::array<double, kLevels> mRMSE;
  std::array<TrackingLevelCounters, kLevels> mCounters{};
  TargetPointMap mPoints;
  KYRVision::SE3 mPose;  // target to camera; identity until tracked and after a loss
  FrameKey mExternalKey;
  KYRVision::SE3 mExternalPose;  // last pose handed in, with the key of its frame
  KeypointGrid mGrid;
  std::array<std::vector<std::uint64_t>, kLevels> mCandidates;

 private:
  // Scratch of getCandidates, kept between calls.
  std::vector<std::uint64_t> mUntried;
  std::vector<std::uint64_t> mRejected;
};

}  // namespace KYRSDK
