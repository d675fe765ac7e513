#include <algorithm>
#include <cmath>

#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerGeometry.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

// The around-searches start one coarse reach away in this many directions,
// evenly spread: together they reach twice as far as the search from the centre.
constexpr int kSearchDirections = 8;

// A pose handed in is carried forward by the last motion over at most this
// many frames: a detection older than the frames kept for tracking says
// little about where the target is now.
constexpr std::int64_t kMaxExtrapolatedFrames = 5;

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

// True when every corner of the target's outline lies in front of the camera
// under both poses and moves at most `radius` pixels of the camera's level
// between them.
bool OutlineWithin(const ImageTargetTrackingModel& model, const KYRVision::Camera& camera, const KYRVision::SE3& a,
                   const KYRVision::SE3& b, double radius) {
  for (const Eigen::Vector3d& corner : Outline(model)) {
    const Eigen::Vector3d inA = a * corner, inB = b * corner;
    if (!(inA.z() > 0.0 && inB.z() > 0.0)) return false;
    // NaN compares false: out of reach.
    if (!((camera.project(inA) - camera.project(inB)).norm() <= radius)) return false;
  }
  return true;
}

TrackingStart OtherTrackedStart(TrackingStart path) {
  return path == TrackingStart::kPrediction ? TrackingStart::kLastPose : TrackingStart::kPrediction;
}

}  // namespace

bool ImageTargetTrackerImpl::findFallbackStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                               TargetRuntimeData& state, const Start& failed, Start& start) {
  const ScopedValue<std::uint8_t> coarseBudget(mParameters.mAttemptFactor, mParameters.mCoarseAttemptFactor);
  switch (failed.mFallback) {
    case Fallback::kOtherTrackedStart:
      return searchTrackedStart(pyramid, key, state, OtherTrackedStart(failed.mPath), start);
    case Fallback::kSearchHandedIn:
      return searchCoarse(pyramid, state, state.mExternalPose, TrackingStart::kHandedInSearched, start);
    case Fallback::kAroundHandedIn:
      return mParameters.mSearchBeyondCoarseReach &&
             searchAround(pyramid, state, state.mExternalPose, TrackingStart::kHandedInSearched, start);
    case Fallback::kAroundLastPose:
      return mParameters.mSearchBeyondCoarseReach &&
             searchAround(pyramid, state, state.mPose, TrackingStart::kLastPose, start);
    case Fallback::kNone:
      break;
  }
  return false;
}

ImageTargetTrackerImpl::Start ImageTargetTrackerImpl::findStart(const KYRVision::ImagePyramid& pyramid,
                                                                const FrameKey& key, TargetRuntimeData& state) {
  const ScopedValue<std::uint8_t> coarseBudget(mParameters.mAttemptFactor, mParameters.mCoarseAttemptFactor);
  return state.mLevelTracked[0] ? findTrackedStart(pyramid, key, state) : findHandOverStart(pyramid, key, state);
}

ImageTargetTrackerImpl::Start ImageTargetTrackerImpl::findHandOverStart(const KYRVision::ImagePyramid& pyramid,
                                                                        const FrameKey& key, TargetRuntimeData& state) {
  const KYRVision::SE3& handedIn = state.mExternalPose;
  // A pose of this frame is taken as it is. Yet one many degrees off is
  // refined to a pose the frame still supports fairly well: the pass from
  // its coarse search is weighed against it.
  if (key.mFrameId - state.mExternalKey.mFrameId <= 0)
    return {handedIn, TrackingStart::kHandedIn, false, Fallback::kSearchHandedIn, true};
  // One handed in for an earlier frame lags the target by the motion since,
  // maybe beyond the finer levels' reach: it is searched at the coarse level
  // first. A target that was moving faster than that search reaches just
  // before is looked for where its motion carries it first: from the pose
  // handed in, the search would settle on the nearest look-alike (on a
  // repeating texture, one period behind).
  const int frames = int(std::min<std::int64_t>(key.mFrameId - state.mExternalKey.mFrameId, kMaxExtrapolatedFrames));
  KYRVision::SE3 moved;
  Start start;
  mSavedPoints = state.mPoints;
  if (outrunsCoarseSearch(state, handedIn, state.mExternalKey, frames, moved) &&
      searchCoarse(pyramid, state, moved, TrackingStart::kHandedInSearched, start)) {
    start.mFallback = Fallback::kSearchHandedIn;
    return start;
  }
  // Not found, the target may have moved further than the coarse search
  // reaches, as a fast target that was lost: it is looked for around the
  // pose handed in when the pass from it fails.
  if (!searchCoarse(pyramid, state, handedIn, TrackingStart::kHandedInSearched, start))
    return {handedIn, TrackingStart::kCoarseFailed, true, Fallback::kAroundHandedIn};
  // Found within the finer levels' reach, the target has barely moved: the
  // pose handed in, from full-resolution corners, is then the better start
  // and is taken as one of this frame is, and the point states of the
  // searches, of poses not taken, go too.
  if (withinFinerReach(state, handedIn, start.mPose)) {
    state.mPoints = mSavedPoints;
    return {handedIn, TrackingStart::kHandedIn};
  }
  start.mFallback = Fallback::kAroundHandedIn;
  return start;
}

ImageTargetTrackerImpl::Start ImageTargetTrackerImpl::findTrackedStart(const KYRVision::ImagePyramid& pyramid,
                                                                       const FrameKey& key, TargetRuntimeData& state) {
  // The motion of a target just handed over ended before the detection's
  // frame, not before the last tracked one: judged against the frame it
  // was handed over in, it still tells how the target moves.
  const FrameKey& poseKey = state.mHandedOver ? state.mExternalKey : state.mFrameKey;
  KYRVision::SE3 moved;
  // Moving faster than the coarse search reaches, the target is beyond it
  // from the last pose, where only a look-alike can be found: the prediction
  // goes first then.
  const bool fast = outrunsCoarseSearch(state, state.mPose, poseKey, 1, moved);
  mPrediction.reset();
  const TrackingStart first = fast ? TrackingStart::kPrediction : TrackingStart::kLastPose;
  Start start;
  if (searchTrackedStart(pyramid, key, state, first, start)) {
    // The finer levels can still refuse it (a look-alike, a target that moved on).
    start.mFallback = Fallback::kOtherTrackedStart;
    return start;
  }
  if (searchTrackedStart(pyramid, key, state, OtherTrackedStart(first), start)) return start;
  // With the prediction failed too, the last motion repeated is the one guess left.
  if (fast && searchCoarse(pyramid, state, moved, TrackingStart::kPrediction, start)) return start;
  // The blind pass starts from the best guess the frame has: the prediction
  // when the template was found in it, else where the last motion carries a
  // fast target, else the last pose.
  const KYRVision::SE3 blind = mPrediction ? *mPrediction : fast ? moved : state.mPose;
  // Refused, the target is looked for beyond the coarse search's reach from its last pose.
  return {blind, TrackingStart::kCoarseFailed, false, Fallback::kAroundLastPose};
}

bool ImageTargetTrackerImpl::searchTrackedStart(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                                TargetRuntimeData& state, TrackingStart path, Start& start) {
  return path == TrackingStart::kPrediction
             ? searchCoarseFromPrediction(pyramid, key, state, start)
             : searchCoarse(pyramid, state, state.mPose, TrackingStart::kLastPose, start);
}

bool ImageTargetTrackerImpl::searchAround(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state,
                                          const KYRVision::SE3& centre, TrackingStart path, Start& best) {
  const int coarse = std::clamp(int(mParameters.mCoarseLevel), 0, kLevels - 1);
  const KYRVision::Camera& camera = mLevelCameras[0];
  const double depth = centre.mTranslation.z();
  if (!(depth > 0.0) || !(mLevelCameras[coarse].fx() > 0.0)) return false;
  // One coarse reach away, in level-0 pixels.
  const double reach = mParameters.mSearchRadius[coarse] * camera.fx() / mLevelCameras[coarse].fx();
  const auto shifted = [&](int direction) {
    const double angle = direction * 2.0 * M_PI / kSearchDirections;
    KYRVision::SE3 pose = centre;
    pose.mTranslation.x() += reach * std::cos(angle) * depth / camera.fx();
    pose.mTranslation.y() += reach * std::sin(angle) * depth / camera.fy();
    return pose;
  };
  int bestDirection = -1;
  std::uint64_t bestInliers = 0;
  Start start;
  for (int direction = 0; direction < kSearchDirections; ++direction) {
    if (!searchCoarse(pyramid, state, shifted(direction), path, start)) continue;
    const std::uint64_t inliers = state.mInlierCount[std::size_t(coarse)];
    if (bestDirection >= 0 && inliers <= bestInliers) continue;
    best = start;
    bestInliers = inliers;
    bestDirection = direction;
  }
  // The state holds the last search's results and point states: the best one
  // is searched again so that they are its own (the search is deterministic).
  if (bestDirection >= 0 && bestDirection != kSearchDirections - 1)
    searchCoarse(pyramid, state, shifted(bestDirection), path, best);
  return bestDirection >= 0;
}

bool ImageTargetTrackerImpl::searchCoarse(const KYRVision::ImagePyramid& pyramid, TargetRuntimeData& state,
                                          const KYRVision::SE3& pose, TrackingStart path, Start& start) {
  const int level = mParameters.mCoarseLevel;
  KYRVision::SE3 searched = pose;
  if (!trackPyramidLevel(state, pyramid, level, searched)) return false;
  // From a late detection's pose one pass can stop degrees short of the
  // target, which has moved since; a second pass from there converges.
  start = {searched, path, path == TrackingStart::kHandedInSearched};
  return true;
}

bool ImageTargetTrackerImpl::searchCoarseFromPrediction(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                                        TargetRuntimeData& state, Start& start) {
  if (!mParameters.mMotionPrediction || !mPredictor) return false;
  if (!mPredictor->estimate(pyramid, state.mName, state.mPose, key, false)) return false;
  const PredictorTargetState* predicted = mPredictor->findTarget(state.mName);
  if (!predicted) return false;
  mPrediction = NormalisedPose(predicted->mPredictedPose);
  return searchCoarse(pyramid, state, *mPrediction, TrackingStart::kPrediction, start);
}

bool ImageTargetTrackerImpl::withinFinerReach(const TargetRuntimeData& state, const KYRVision::SE3& pose,
                                              const KYRVision::SE3& other) const {
  const int finer = std::clamp(int(mParameters.mCoarseLevel) - 1, 0, kLevels - 1);
  return OutlineWithin(*state.mModel, mLevelCameras[finer], pose, other, mParameters.mSearchRadius[finer]);
}

bool ImageTargetTrackerImpl::outrunsCoarseSearch(const TargetRuntimeData& state, const KYRVision::SE3& pose,
                                                 const FrameKey& poseKey, int frames, KYRVision::SE3& moved) const {
  if (!mParameters.mMotionPrediction || !mPredictor || !mPredictor->levelCamera()) return false;
  // Only a motion that ended in the pose's frame or the one before tells how the target moves now.
  const PredictorTargetState* motion = mPredictor->findTarget(state.mName);
  const std::int64_t motionEnd = motion ? motion->mMotionFrameKey.mFrameId : FrameKey::kNoFrame;
  if (motionEnd == FrameKey::kNoFrame || poseKey.mFrameId == FrameKey::kNoFrame || poseKey.mFrameId - motionEnd > 1)
    return false;
  if (!mPredictor->extrapolate(state.mName, pose, frames, moved)) return false;
  const int coarse = mParameters.mCoarseLevel;
  if (coarse < 0 || coarse >= kLevels) return false;
  moved = NormalisedPose(moved);
  // Where the motion slides the target or brings it closer or further: a
  // corner beyond the search's reach counts, as a receding target's corners
  // move further than its centre. The search from the last pose follows a
  // turn of the target on the spot (its matches tell the turn).
  const KYRVision::SE3 slid(pose.mSO3, moved.mTranslation);
  return !OutlineWithin(*state.mModel, mLevelCameras[coarse], pose, slid, mParameters.mSearchRadius[coarse]);
}

}  // namespace KYRSDK
