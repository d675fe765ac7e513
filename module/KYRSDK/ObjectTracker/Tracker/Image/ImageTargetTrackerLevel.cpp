/*
 * Tracks one pyramid level. It walks the level's candidate keypoints, projects each under the
 * current pose, searches for each keypoint's warped 8 x 8 target patch around its projection, and
 * hands the accepted matches to updatePose. For each keypoint, findCorrespondence asks
 * computeLocalWarp for the local frame-to-target affine map and NearestTargetLevel for the target
 * pyramid level whose area scale fits that map's determinant, then samples the patch and runs the
 * level's matcher. The scratch vectors and mPatch are members and are reused across calls.
 */
#include <cmath>
#include <cstdlib>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerGeometry.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace {

// The pixel of an object point, or false when the point is not in front of
// the camera or its projection is not finite.
bool ProjectInFront(const KYRVision::Camera& camera, const KYRVision::SE3& pose, const Eigen::Vector3d& point,
                    Eigen::Vector2d& pixel) {
  const Eigen::Vector3d inCamera = pose * point;
  // The negated comparison also rejects a NaN depth.
  if (!(inCamera.z() > 0.0)) return false;
  pixel = camera.project(inCamera);
  return pixel.allFinite();
}

}  // namespace

bool ImageTargetTrackerImpl::trackLevel(TargetRuntimeData& state, int level, const KYRVision::Camera& camera,
                                        const KYRVision::ImageGray& image, std::uint8_t radius, KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("trackLevel");
  if (level < 0 || level >= kLevels || image.empty()) return false;
  const ImageTargetTrackingModel& model = *state.mModel;
  const std::int32_t maxPoints = mParameters.mMaxPoints[level];
  const std::int32_t maxAttempts = maxPoints * std::int32_t(mParameters.mAttemptFactor);
  // With maxPoints 100, attempt factor 3 and success ratio 0.3, the budget is 300 attempts and 30
  // required successes; the product is truncated toward zero.
  const std::int64_t minSuccesses = std::int64_t(maxPoints * mParameters.mMinSuccessRatio);
  // The margin is derived from the search radius.
  const double margin = BorderMargin(radius);
  const double width = image.width(), height = image.height();
  TrackingLevelCounters& counters = state.mCounters[level];

  mMatchedIds.clear();
  mMatchedPositions.clear();
  std::int64_t attempts = 0, behind = 0;
  counters.mWalked = 0;
  for (const std::uint64_t id : state.mCandidates[level]) {
    const std::int64_t matches = std::int64_t(mMatchedIds.size());
    // With the numbers above, the walk stops after 151 behind-camera points, after 301 attempts,
    // at 100 matches, or once attempts plus behind-camera points exceed 100 with fewer than 30
    // matches. Points outside the border count toward none of these limits.
    if (behind > maxAttempts / 2 || attempts > maxAttempts || matches >= maxPoints ||
        (attempts + behind > maxPoints && matches < minSuccesses))
      break;
    ++counters.mWalked;

    // operator[] creates a point state for the id if none exists, even when the model lookup below
    // then skips it.
    TargetPointState& pointState = state.mPoints[id];
    const auto found = model.mPoints.find(MapElementId{std::int64_t(id), 255});
    // A candidate the model does not hold is skipped and counts as neither an attempt nor a
    // failure.
    if (found == model.mPoints.end()) continue;
    const TargetModelPoint& point = found->second;

    Eigen::Vector2d pixel;
    if (!ProjectInFront(camera, pose, point.mObjectPoint, pixel)) {
      ++counters.mBehindCamera;
      ++behind;
      continue;
    }
    if (!InsideBorder(pixel, width, height, margin)) {
      ++counters.mOutsideBorder;
      // Costs no search and says nothing against the pose: a target the
      // frame's edge cuts is walked on to the points still in view.
      continue;
    }

    const Correspondence match = findCorrespondence(state, level, camera, image, point, pixel, pose);
    // The negated comparison makes a NaN score a failure. The failure value's score of -1 fails
    // any threshold above -1.
    if (!(match.mScore >= mParameters.mNCCThreshold)) {
      ++counters.mNCCFailures;
      pointState.mState[level] = TargetPointState::kBelowNCCThreshold;
    } else {
      mMatchedIds.push_back(id);
      mMatchedPositions.push_back(match.mPosition);
      pointState.mPosition[level] = match.mPosition;
      pointState.mNCCScore[level] = match.mScore;
    }
    // Attempts count both matches and NCC failures, but not behind-camera or outside-border
    // points.
    ++attempts;
  }

  // Strictly more matches than the level's minimum are required. A minimum of 10 needs 11.
  if (std::int64_t(mMatchedIds.size()) <= mParameters.mMinInliers[level]) return false;
  return updatePose(state, mMatchedIds, mMatchedPositions, level, pose);
}

ImageTargetTrackerImpl::LocalWarp ImageTargetTrackerImpl::computeLocalWarp(
    const TargetRuntimeData& state, const KYRVision::Camera& targetCamera, const KYRVision::Camera& levelCamera,
    const TargetModelPoint& point, const Eigen::Vector2d& projection, const KYRVision::SE3& pose) const {
  const ImageTargetTrackingModel& model = *state.mModel;
  const Eigen::Vector2d& position = point.mLevelPositions.front();
  // Frame displacement of one target-pixel step.
  const auto step = [&](const Eigen::Vector2d& neighbour) {
    const Eigen::Vector2d normalised = targetCamera.unproject(neighbour);
    const Eigen::Vector2d onPlane = (normalised - model.mTargetCenter).cwiseProduct(model.mFactorFromImageToPhysics);
    const Eigen::Vector3d inCamera = pose * Eigen::Vector3d(onPlane.x(), onPlane.y(), 0.0);
    return Eigen::Vector2d(levelCamera.project(inCamera) - projection);
  };
  const Eigen::Vector2d a = step(position + Eigen::Vector2d(1.0, 0.0));
  const Eigen::Vector2d b = step(position + Eigen::Vector2d(0.0, 1.0));

  LocalWarp warp;
  const double determinant = a.x() * b.y() - b.x() * a.y();
  warp.mDeterminant = determinant;
  if (determinant != 0.0 && std::isfinite(determinant)) {
    // This is the inverse of the 2 x 2 matrix with columns a and b, filled row by row. With a =
    // (2, 0) and b = (0, 2), the determinant is 4 and the inverse is 0.5 I, so one frame pixel is
    // half a target pixel.
    warp.mInverse << b.y(), -b.x(), -a.y(), a.x();
    warp.mInverse /= determinant;
  }
  return warp;
}

int ImageTargetTrackerImpl::NearestTargetLevel(const std::vector<double>& areaScales, double areaScale) {
  const int count = int(areaScales.size());
  if (count == 0) return -1;
  // An area scale above the first entry means the target appears larger than at level 0. The
  // strict comparison in the loop keeps the lower k on a tie.
  if (areaScale > areaScales.front()) return 0;
  if (areaScale < areaScales.back()) return count - 1;
  int nearest = 0;
  // With scales {1, 0.25, 0.0625} and area scale 0.3, only k = 1 is compared, and 0.05 < 0.7
  // selects level 1.
  for (int k = 1; k + 1 < count; ++k)
    if (std::abs(areaScales[k] - areaScale) < std::abs(areaScales[nearest] - areaScale)) nearest = k;
  return nearest;
}

ImageTargetTrackerImpl::Correspondence ImageTargetTrackerImpl::findCorrespondence(
    TargetRuntimeData& state, int level, const KYRVision::Camera& camera, const KYRVision::ImageGray& image,
    const TargetModelPoint& point, const Eigen::Vector2d& projection, const KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("findCorrespondence");
  const ImageTargetTrackingModel& model = *state.mModel;
  const LocalWarp local = computeLocalWarp(state, model.mCamera, camera, point, projection, pose);
  // Seen from behind or mirrored: no search.
  if (local.mDeterminant < 0.0) return Correspondence();
  if (!(local.mDeterminant != 0.0 && std::isfinite(local.mDeterminant))) {
    ++state.mCounters[level].mWarpFailures;
    return Correspondence();
  }

  const int targetLevel = NearestTargetLevel(model.mScaleTables.mSquaredScales, local.mDeterminant);
  // This also rejects the -1 that NearestTargetLevel returns for an empty scale table.
  if (targetLevel < 0 || targetLevel >= int(model.mPyramid.size()) || targetLevel >= int(point.mLevelPositions.size()))
    return Correspondence();

  const double scale = model.mScaleTables.mScales[targetLevel];
  Eigen::Matrix<double, 2, 3> warp;
  // Scaling the inverse maps a frame step to a step on the chosen target level. For example, a = b
  // / 0.5 axis steps of 0.5 give determinant 0.25 and inverse 2 I; on the level with scale 0.5
  // (squared scale 0.25) the warp becomes I.
  warp.col(0) = local.mInverse.col(0) * scale;
  warp.col(1) = local.mInverse.col(1) * scale;
  // Pyramid levels average blocks of pixels, so the centre of level-0 pixel u
  // lies at f (u + 0.5) - 0.5 on a level of scale f, not at f u: sampling at
  // f u would shift every match by half a target pixel.
  warp.col(2) = point.mLevelPositions[targetLevel] + Eigen::Vector2d::Constant(0.5 * scale - 0.5);
  if (!Patch8x8Matcher::warpPatch(mPatch, model.mPyramid[targetLevel], warp)) {
    ++state.mCounters[level].mWarpFailures;
    return Correspondence();
  }

  // The variance threshold is passed truncated to an integer.
  const PatchMatchResult found =
      mMatchers[level].run(mPatch, image, projection.x(), projection.y(), std::int64_t(mParameters.mMinPatchVariance));
  // The matcher's failure value is this one's.
  Correspondence match;
  match.mPosition = Eigen::Vector2d(found.x, found.y);
  match.mScore = found.score;
  return match;
}

}  // namespace KYRSDK
