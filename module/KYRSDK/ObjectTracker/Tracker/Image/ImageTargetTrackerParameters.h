#pragma once

#include <array>
#include <cstdint>

namespace KYRSDK {

// Settings of the image-target tracker, per pyramid level (0 full resolution
// to 4) where an array. The top level, the search radii and the table flag
// take effect in ImageTargetTrackerImpl::initialize; the others are read on
// every frame. Owners may write the block directly.
struct ImageTargetTrackerParameters {
  static constexpr int kLevels = 5;

  std::uint8_t mTopLevel = 2;  // read as at most 4
  std::uint8_t mCoarseLevel = 2;
  std::array<std::uint8_t, kLevels> mSearchRadius{3, 5, 5, 5, 0};  // pixels of the level
  std::array<std::int32_t, kLevels> mMaxPoints{200, 50, 50, 50, 0};
  // A level's pose is accepted with more inliers than this.
  std::array<std::int32_t, kLevels> mMinInliers{50, 20, 20, 20, 0};
  double mNCCThreshold = 0.75;  // a match scoring at least this is kept
  double mMaxRMSEInPixel = 3.0;
  // Patch searches allowed per level: maximum points times this factor.
  std::uint8_t mAttemptFactor = 3;
  bool mUseUnprojectionTable = false;
  double mMinPatchVariance = 100.0;  // passed to the patch search truncated
  bool mMotionPrediction = true;
  // A start refused with no coarse search behind it is looked for around the
  // last or handed-in pose too, about twice as far as the coarse search reaches.
  bool mSearchBeyondCoarseReach = true;
  std::uint8_t mCoarseAttemptFactor = 2;
  // With fewer matches than this share of the maximum points, a level stops
  // once searches and projections behind the camera exceed the maximum
  // points. Projections outside the view never stop it.
  double mMinSuccessRatio = 0.2;
};

}  // namespace KYRSDK
