#include <algorithm>
#include <cassert>
#include <cmath>

#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerGeometry.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

// A pose handed in is carried forward by the last motion over at most this
// many frames: a detection older than the frames kept for tracking says
// little about where the target is now.
constexpr std::int64_t kMaxExtrapolatedFrames = 5;

// The first start gives way to the second only when the coarse search found
// less than half the points it looked for from it and clearly more from the
// other: on a repeating texture a look-alike is found about as well as the
// target, and the order the motion suggests decides then.
constexpr double kWellFoundShare = 0.5;
constexpr double kClearlyMoreInliers = 1.25;

// Restores a parameter when the scope ends.
template <typename T>
class ScopedValue {
 public:
  ScopedValue(T& value, T replacement) : mValue(value), mSaved(value) { mValue = replacement; }
  ~ScopedValue() { mValue = mSaved; }

 private:
  T& mValue;
  T mSaved;
};

bool IsHandOver(TrackingStart path) {
  return path == TrackingStart::kHandedIn || path == TrackingStart::kHandedInSearched;
}

}  // namespace

void ImageTargetTrackerImpl::Starts::add(const Start& start) {
  assert(mCount < int(mStarts.size()));
  if (mCount < int(mStarts.size())) mStarts[std::size_t(mCount++)] = start;
}

void ImageTargetTrackerImpl::Starts::orderBySupport(std::int32_t searchedPoints) {
  if (mCount < 2) return;
  const double first = double(mStarts[0].mCoarseInliers), second = double(mStarts[1].mCoarseInliers);
  if (first < kWellFoundShare * searchedPoints && second > kClearlyMoreInliers * first) std::swap(mStarts[0], mStarts[1]);
}

ImageTargetTrackerImpl::Starts ImageTargetTrackerImpl::findStarts(const KYRVision::ImagePyramid& pyramid,
                                                                  const FrameKey& key, TargetRuntimeData& state) {
  const ScopedValue<std::uint8_t> coarseBudget(mParameters.mAttemptFactor, mParameters.mCoarseAttemptFactor);
  return state.mLevelTracked[0] ? findTrackedStarts(pyramid, key, state) : findHandOverStarts(pyramid, key, state);
}

ImageTargetTrackerImpl::Starts ImageTargetTrackerImpl::findHandOverStarts(const KYRVision::ImagePyramid& pyramid,
                                                                          const FrameKey& key,
                                                                          TargetRuntimeData& state) {
  Starts starts;
  const KYRVision::SE3& handedIn = state.mExternalPose;
  // A pose of this frame is taken as it is.
  if (key.mFrameId - state.mExternalKey.mFrameId <= 0) {
    starts.add({handedIn, TrackingStart::kHandedIn});
    return starts;
  }
  // One handed in for an earlier frame lags the target by the motion since,
  // maybe beyond the finer levels' reach: it is searched at the coarse level
  // first. A target that was moving faster than that search reaches just
  // before is looked for where its motion carries it first: from the pose
  // handed in, the search would settle on the nearest look-alike (on a
  // repeating texture, one period behind).
  mSavedPoints = state.mPoints;
  const int frames = int(std::min<std::int64_t>(key.mFrameId - state.mExternalKey.mFrameId, kMaxExtrapolatedFrames));
  KYRVision::SE3 moved;
  Start start;
  if (outrunsCoarseSearch(state, handedIn, state.mExternalKey, frames, moved) &&
      searchCoarse(pyramid, state, moved, TrackingStart::kHandedInSearched, start))
    starts.add(start);
  if (searchCoarse(pyramid, state, handedIn, TrackingStart::kHandedInSearched, start)) {
    // Found within the finer levels' reach, the target has barely moved: the
    // pose handed in, from full-resolution corners, is then the better start
    // and is taken as one of this frame is.
    if (withinFinerReach(state, handedIn, start.mPose)) start = {handedIn, TrackingStart::kHandedIn, start.mCoarseInliers};
    starts.add(start);
  }
  starts.orderBySupport(mParameters.mMaxPoints[std::size_t(mParameters.mCoarseLevel)]);
  if (starts.empty()) starts.add({handedIn, TrackingStart::kCoarseFailed, 0, true});
  // Started from as it is, the pose handed in leaves no trace of the searches, of poses not taken.
  if (starts.begin()->mPath == TrackingStart::kHandedIn) state.mPoints = mSavedPoints;
  return starts;
}

ImageTargetTrackerImpl::Starts ImageTargetTrackerImpl::findTrackedStarts(const KYRVision::ImagePyramid& pyramid,
                                                                         const FrameKey& key,
                                                                         TargetRuntimeData& state) {
  Starts starts;
  // The motion of a target just handed over ended before the detection's
  // frame, not before the last tracked one: judged against the frame it
  // was handed over in, it still tells how the target moves.
  const FrameKey& poseKey = IsHandOver(state.mStart) ? state.mExternalKey : state.mFrameKey;
  KYRVision::SE3 moved;
  // Moving faster than the coarse search reaches, the target is beyond it
  // from the last pose, where only a look-alike can be found: the prediction
  // goes first then.
  const bool fast = outrunsCoarseSearch(state, state.mPose, poseKey, 1, moved);
  Start start;
  if (fast && searchCoarseFromPrediction(pyramid, key, state, start)) starts.add(start);
  if (searchCoarse(pyramid, state, state.mPose, TrackingStart::kLastPose, start)) starts.add(start);
  // Moved too far for the coarse search: retry from where template alignment puts it.
  if (!fast && starts.empty() && searchCoarseFromPrediction(pyramid, key, state, start)) starts.add(start);
  starts.orderBySupport(mParameters.mMaxPoints[std::size_t(mParameters.mCoarseLevel)]);
  if (starts.empty()) starts.add({state.mPose, TrackingStart::kCoarseFailed, 0, false});
  return starts;
}

bool ImageTargetTrackerImpl::searchCoarse(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state,
                                          const KYRVision::SE3& pose, TrackingStart path, Start& start) {
  const int level = mParameters.mCoarseLevel;
  KYRVision::SE3 searched = pose;
  if (!trackPyramidLevel(state, pyramid, level, searched)) return false;
  // From a late detection's pose one pass can stop degrees short of the
  // target, which has moved since; a second pass from there converges.
  start = {searched, path, state.mInlierCount[std::size_t(level)], path == TrackingStart::kHandedInSearched};
  return true;
}

bool ImageTargetTrackerImpl::searchCoarseFromPrediction(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                                        TargetRuntimeData& state, Start& start) {
  if (!mParameters.mMotionPrediction || !mPredictor) return false;
  if (!mPredictor->estimate(pyramid, state.mName, state.mPose, key, false)) return false;
  const PredictorTargetState* predicted = mPredictor->findTarget(state.mName);
  return predicted &&
         searchCoarse(pyramid, state, NormalisedPose(predicted->mPredictedPose), TrackingStart::kPrediction, start);
}

bool ImageTargetTrackerImpl::withinFinerReach(const TargetRuntimeData& state, const KYRVision::SE3& pose,
                                              const KYRVision::SE3& other) const {
  const int finer = std::clamp(int(mParameters.mCoarseLevel) - 1, 0, kLevels - 1);
  const KYRVision::Camera& camera = mLevelCameras[finer];
  for (const Eigen::Vector3d& corner : Outline(*state.mModel)) {
    const Eigen::Vector3d a = pose * corner, b = other * corner;
    if (!(a.z() > 0.0 && b.z() > 0.0)) return false;
    // NaN compares false: out of reach.
    if (!((camera.project(a) - camera.project(b)).norm() <= mParameters.mSearchRadius[finer])) return false;
  }
  return true;
}

bool ImageTargetTrackerImpl::outrunsCoarseSearch(const TargetRuntimeData& state, const KYRVision::SE3& pose,
                                                 const FrameKey& poseKey, int frames, KYRVision::SE3& moved) const {
  if (!mParameters.mMotionPrediction || !mPredictor || !mPredictor->levelCamera()) return false;
  // Only a motion that ended in the pose's frame or the one before tells how the target moves now.
  const PredictorTargetState* motion = mPredictor->findTarget(state.mName);
  const std::int64_t motionEnd = motion ? motion->mMotionFrameKey.mFrameId : FrameKey::kNoFrame;
  if (motionEnd == FrameKey::kNoFrame || poseKey.mFrameId == FrameKey::kNoFrame || poseKey.mFrameId - motionEnd > 1)
    return false;
  double levelPixels = 0.0;
  if (!mPredictor->extrapolate(state.mName, pose, frames, moved, levelPixels)) return false;
  const int coarse = mParameters.mCoarseLevel;
  if (coarse < 0 || coarse >= kLevels) return false;
  // The predictor's working level and the coarse level differ by their scale.
  const double coarsePixels = levelPixels * mLevelCameras[coarse].fx() / mPredictor->levelCamera()->fx();
  moved = NormalisedPose(moved);
  return coarsePixels > mParameters.mSearchRadius[coarse];
}

}  // namespace KYRSDK
