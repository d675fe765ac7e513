#include <algorithm>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerGeometry.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Geometry/PlanarPoseAmbiguity.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

constexpr double kDegrees = M_PI / 180.0;

// A true pose finds nearly every point the visible part of the target
// offers, under blur and gain changes too, and its inliers lie within about
// a pixel of it: on rendered hand-held sequences with up to 5 px of motion
// blur, 99.9 % of true poses had a support of at least 0.85 and an inlier
// error of at most 1.25 px (1.34 px at 7 px of blur). A wrong pose finds fewer,
// or finds them spread towards the inlier bound (3 px).
constexpr double kMinSupport = 0.85;
constexpr double kMaxInlierRmsePixels = 1.5;
// A pass no coarse search found a start for is refined blindly: it is held
// to the fit of the true poses such passes find (at most 1.09 px there).
constexpr double kMaxBlindInlierRmsePixels = 1.15;

// A normal turned further than this from the last pose (a steady hand-held
// turn between frames) is no longer decided by that pose: both solutions are
// tracked on their own matches, which a real turn of any speed survives,
// unlike the choice from the same matches in updatePose (45 degrees).
constexpr double kMaxTrustedTurnRadians = 8.0 * kDegrees;

// Supports this close are equal: the last or handed-in pose decides.
constexpr double kEqualSupport = 0.02;

// Solutions whose normals lie this close are one: the pose found stays.
constexpr double kOneSolutionRadians = 5.0 * kDegrees;

// The centroid of the level-0 inliers' object points; the target's origin without any.
Eigen::Vector3d InlierCentroid(const TargetRuntimeData& state) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  double count = 0.0;
  for (const auto& [id, point] : state.mPoints) {
    if (point.mState[0] != TargetPointState::kInlier) continue;
    const auto found = state.mModel->mPoints.find(MapElementId{std::int64_t(id), 255});
    if (found == state.mModel->mPoints.end()) continue;
    sum += found->second.mObjectPoint;
    ++count;
  }
  return count > 0.0 ? Eigen::Vector3d(sum / count) : Eigen::Vector3d::Zero();
}

}  // namespace

void ImageTargetTrackerImpl::PassResults::save(const TargetRuntimeData& state) {
  mPoints = state.mPoints;
  mInlierCount = state.mInlierCount;
  mLevelTracked = state.mLevelTracked;
  mRMSE = state.mRMSE;
  mCounters = state.mCounters;
  mStart = state.mStart;
}

void ImageTargetTrackerImpl::PassResults::restore(TargetRuntimeData& state) const {
  state.mPoints = mPoints;
  state.mInlierCount = mInlierCount;
  state.mLevelTracked = mLevelTracked;
  state.mRMSE = mRMSE;
  state.mCounters = mCounters;
  state.mStart = mStart;
}

bool ImageTargetTrackerImpl::trackFromStarts(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                             TargetRuntimeData& state, const Start& start, KYRVision::SE3& pose) {
  state.mStart = start.mPath;
  const bool tracked = trackFromStart(pyramid, state, start, pose);
  if (tracked && !start.mWeighFallback) return true;
  const double firstSupport = tracked ? support(state, pose) : 0.0;
  if (tracked) mFirstPass.save(state);
  // The fallback's pass starts from the frame's point states, not from the marks of the first.
  state.clearPass();
  Start fallback;
  KYRVision::SE3 fallbackPose;
  bool fallbackTracked = false;
  // A fallback within the finer levels' reach of the first start would repeat its pass.
  if (findFallbackStart(pyramid, key, state, start, fallback) &&
      !withinFinerReach(state, start.mPose, fallback.mPose)) {
    state.mStart = fallback.mPath;
    fallbackTracked = trackFromStart(pyramid, state, fallback, fallbackPose);
  }
  // Of two equally supported poses, the one whose inliers lie closer: a
  // detection many degrees off can stop between the plane's two solutions,
  // where nearly as many points fit it, only less closely.
  const double fallbackSupport = fallbackTracked ? support(state, fallbackPose) : 0.0;
  const bool fallbackFitsBetter =
      fallbackSupport >= firstSupport - kEqualSupport && state.mRMSE[0] < mFirstPass.mRMSE[0];
  if (fallbackTracked && (!tracked || fallbackSupport > firstSupport + kEqualSupport || fallbackFitsBetter)) {
    pose = fallbackPose;
    return true;
  }
  if (tracked) mFirstPass.restore(state);
  return tracked;
}

bool ImageTargetTrackerImpl::trackFromStart(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state,
                                            const Start& start, KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("trackFromStart");
  const int top = topLevel();
  // A start the coarse search refined (or a pose just handed in) needs no
  // second pass there.
  const bool skipsCoarse = start.mPath != TrackingStart::kCoarseFailed && mParameters.mMotionPrediction &&
                           mParameters.mCoarseLevel == top && top > 0;
  pose = start.mPose;
  if (!trackLevels(state, pyramid, skipsCoarse ? top - 1 : top, pose)) return false;
  if (start.mTwoPasses && !trackLevels(state, pyramid, top, pose)) return false;
  if (needsSolutionChoice(state, start, pose)) keepBetterSolution(state, pyramid, pose);
  const double maxRmsePixels =
      start.mPath == TrackingStart::kCoarseFailed ? kMaxBlindInlierRmsePixels : kMaxInlierRmsePixels;
  if (!state.mLevelTracked[0]) return false;
  if (frameSupports(state, pose, maxRmsePixels)) return true;
  state.mRefusedSupport = std::max(state.mRefusedSupport, support(state, pose));
  state.mLevelTracked[0] = false;
  return false;
}

bool ImageTargetTrackerImpl::frameSupports(const TargetRuntimeData& state, const KYRVision::SE3& pose,
                                           double maxRmsePixels) const {
  const double rmsePixels = state.mRMSE[0] * mLevelCameras[0].fx();
  return support(state, pose) >= kMinSupport && rmsePixels <= maxRmsePixels;
}

bool ImageTargetTrackerImpl::trackLevels(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid, int first,
                                         KYRVision::SE3& pose) {
  for (int level = first; level >= 0; --level)
    state.mLevelTracked[std::size_t(level)] = trackPyramidLevel(state, pyramid, level, pose);
  return state.mLevelTracked[0];
}

bool ImageTargetTrackerImpl::needsSolutionChoice(const TargetRuntimeData& state, const Start& start,
                                                 const KYRVision::SE3& pose) const {
  // A pose handed in, or a pass the coarse search found no start for, has no
  // tracked pose behind it; nor has a normal turned further than a target turns.
  if (start.mPath != TrackingStart::kLastPose && start.mPath != TrackingStart::kPrediction) return true;
  return !HasLastTrackedPose(state) || KYRVision::PlaneNormalAngle(pose, state.mPose) > kMaxTrustedTurnRadians;
}

void ImageTargetTrackerImpl::keepBetterSolution(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid,
                                                KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("keepBetterSolution");
  KYRVision::SE3 flipped = KYRVision::MirrorPlanarPose(pose, InlierCentroid(state));
  // A plane seen nearly head-on is its own flipped solution.
  if (KYRVision::PlaneNormalAngle(flipped, pose) < kOneSolutionRadians) return;
  const double supported = support(state, pose);
  mFirstSolution.save(state);
  const bool flippedTracked = trackPyramidLevel(state, pyramid, 0, flipped);
  const double flippedSupported = flippedTracked ? support(state, flipped) : 0.0;
  // Equally supported, the one nearer the last tracked pose is kept. With
  // none, the one whose inliers lie closer: a pose handed in can be further
  // off than the two solutions of a target facing the camera lie apart.
  const bool preferred = HasLastTrackedPose(state) ? KYRVision::PlaneNormalAngle(flipped, state.mPose) <
                                                         KYRVision::PlaneNormalAngle(pose, state.mPose)
                                                   : state.mRMSE[0] < mFirstSolution.mRMSE[0];
  const bool flippedWins =
      flippedTracked && KYRVision::PlaneNormalAngle(flipped, pose) >= kOneSolutionRadians &&
      (flippedSupported > supported + kEqualSupport || (flippedSupported >= supported - kEqualSupport && preferred));
  if (flippedWins) {
    // Found at level 0 only: it is refined again from the level below the top one.
    pose = flipped;
    trackLevels(state, pyramid, std::max(topLevel() - 1, 0), pose);
    return;
  }
  mFirstSolution.restore(state);
}

double ImageTargetTrackerImpl::support(const TargetRuntimeData& state, const KYRVision::SE3& pose) const {
  const KYRVision::Camera& camera = mLevelCameras[0];
  const std::int64_t maxPoints = mParameters.mMaxPoints[0];
  const double margin = BorderMargin(mParameters.mSearchRadius[0]);
  // Only the candidates the level-0 walk looked at: the points it never
  // reached were never searched, found or not.
  const std::vector<std::uint64_t>& candidates = state.mCandidates[0];
  const std::size_t walked = std::min<std::size_t>(std::size_t(std::max<std::int64_t>(state.mCounters[0].mWalked, 0)),
                                                   candidates.size());
  std::int64_t inView = 0;
  for (std::size_t k = 0; k < walked && inView < maxPoints; ++k) {
    const auto found = state.mModel->mPoints.find(MapElementId{std::int64_t(candidates[k]), 255});
    if (found == state.mModel->mPoints.end()) continue;
    const Eigen::Vector3d inCamera = pose * found->second.mObjectPoint;
    if (inCamera.z() > 0.0 && InsideBorder(camera.project(inCamera), camera.width(), camera.height(), margin)) ++inView;
  }
  return inView > 0 ? double(state.mInlierCount[0]) / double(inView) : 0.0;
}

}  // namespace KYRSDK
