#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

// Poses from outside may carry a slightly denormalised rotation; every
// projection here assumes a unit quaternion.
KYRVision::SE3 Normalised(KYRVision::SE3 pose) {
  const double norm = pose.mSO3.norm();
  if (norm > 0.0 && std::isfinite(norm)) pose.mSO3.coeffs() /= norm;
  return pose;
}

// A target not tracked last frame starts from the pose handed in; true when
// that pose is of an earlier frame than `key` (a detection taken over late).
bool StartsFromAnOlderFrame(const TargetRuntimeData& state, const FrameKey& key) {
  return !state.mLevelTracked[0] && key.mFrameId - state.mExternalKey.mFrameId > 0;
}

// A pose handed in is carried forward by the last motion over at most this
// many frames: a detection older than the frames kept for tracking says
// little about where the target is now.
constexpr std::int64_t kMaxExtrapolatedFrames = 5;

// The target rectangle's corners on its plane, clockwise from the top left.
std::vector<Eigen::Vector3d> Outline(const ImageTargetTrackingModel& model) {
  const Eigen::Vector2d& lt = model.mTargetLeftTopObjPoint;
  const Eigen::Vector2d& rb = model.mTargetRightBottomObjPoint;
  return {{lt.x(), lt.y(), 0.0}, {rb.x(), lt.y(), 0.0}, {rb.x(), rb.y(), 0.0}, {lt.x(), rb.y(), 0.0}};
}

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

}  // namespace

ImageTargetTrackerImpl::ImageTargetTrackerImpl(const KYRVision::Camera* camera) : mCamera(camera) {}

ImageTargetTrackerImpl::~ImageTargetTrackerImpl() = default;

int ImageTargetTrackerImpl::topLevel() const { return std::min<int>(mParameters.mTopLevel, kLevels - 1); }

void ImageTargetTrackerImpl::initialize(double pyramidScale) {
  KYR_PROFILE_SCOPE("initialize");
  const KYRVision::Camera& base = *mCamera;
  for (int level = topLevel(); level >= 0; --level) {
    // Level sizes are truncated in single precision, as the pyramid sizes them.
    const float scale = float(std::pow(pyramidScale, level));
    const int width = int(scale * float(base.width()));
    const int height = int(scale * float(base.height()));
    KYRVision::Camera& camera = mLevelCameras[level];
    camera = KYRVision::Camera();
    if (width == base.width() && height == base.height()) {
      camera.setSize(base.width(), base.height());
      camera.setFocalLength(base.fx(), base.fy());
      camera.setPrincipalPoint(base.cx(), base.cy());
    } else {
      const double ratioX = double(width) / base.width(), ratioY = double(height) / base.height();
      camera.setSize(width, height);
      camera.setFocalLength(base.fx() * ratioX, base.fy() * ratioY);
      camera.setPrincipalPoint(base.cx() * ratioX, base.cy() * ratioY);
    }
    camera.setDistortion(base.distortion());
    if (mParameters.mUseUnprojectionTable) {
      camera.buildUnprojectionTable();
      camera.setUnprojectionTableReady(true);
    }
    mMatchers[level].setSearchRadius(mParameters.mSearchRadius[level]);
  }
}

void ImageTargetTrackerImpl::addTarget(const ImageTargetTrackingModel* model) {
  KYR_PROFILE_SCOPE("addTarget");
  if (!model) return;
  mTargets.try_emplace(model->mName, *model);
  if (mParameters.mMotionPrediction) {
    if (!mPredictor) mPredictor = std::make_unique<ImageMotionPredictor>(mCamera);
    mPredictor->addTarget(model->mName);
  }
}

const TargetRuntimeData* ImageTargetTrackerImpl::findTarget(const std::string& name) const {
  const auto found = mTargets.find(name);
  return found == mTargets.end() ? nullptr : &found->second;
}

TargetRuntimeData* ImageTargetTrackerImpl::findTarget(const std::string& name) {
  const auto found = mTargets.find(name);
  return found == mTargets.end() ? nullptr : &found->second;
}

void ImageTargetTrackerImpl::resetTarget(const std::string& name) {
  const auto found = mTargets.find(name);
  if (found == mTargets.end()) return;
  const ImageTargetTrackingModel& model = *found->second.mModel;
  mTargets.erase(found);
  mTargets.try_emplace(model.mName, model);
}

void ImageTargetTrackerImpl::setTargetPose(const std::string& name, const FrameKey& key, const KYRVision::SE3& pose) {
  TargetRuntimeData* state = findTarget(name);
  if (!state) return;
  state->mExternalPose = Normalised(pose);
  state->mExternalKey = key;
}

void ImageTargetTrackerImpl::track(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                   const std::unordered_set<std::string>& names) {
  KYR_PROFILE_SCOPE("track");
  for (auto& [name, state] : mTargets) {
    if (names.count(name))
      trackState(pyramid, key, state);
    else
      state.resetLevelResults();
  }
}

bool ImageTargetTrackerImpl::trackTarget(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                         const std::string& name) {
  KYR_PROFILE_SCOPE("track");
  TargetRuntimeData* state = findTarget(name);
  if (!state) return false;
  trackState(pyramid, key, *state);
  return state->mLevelTracked[0];
}

void ImageTargetTrackerImpl::trackState(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                        TargetRuntimeData& state) {
  const int top = topLevel();
  // Poses are judged against the last tracked one (updatePose); one kept
  // through frames the target was not asked for is no longer that.
  if (!state.mLevelTracked[0]) state.mPose = KYRVision::SE3();
  KYRVision::SE3 pose;
  bool lateStart = false;
  const bool coarse = trackCoarse(pyramid, key, state, pose, lateStart);
  if (!mSeedPoints.empty()) {
    state.mPoints = std::move(mSeedPoints);
    mSeedPoints.clear();
  }
  state.prepare(std::uint8_t(top));
  // A coarse level already refined (or a pose just handed in) needs no
  // second pass there. Only this target starts lower.
  int start = top;
  if (mParameters.mMotionPrediction && coarse && mParameters.mCoarseLevel == top && top > 0) start = top - 1;
  for (int level = start; level >= 0; --level)
    state.mLevelTracked[level] = trackPyramidLevel(state, pyramid, level, pose);
  // From a late detection's pose one pass can stop degrees short of the
  // target, which has moved since; a second pass from there converges.
  if (lateStart && state.mLevelTracked[0])
    for (int level = top; level >= 0; --level)
      state.mLevelTracked[level] = trackPyramidLevel(state, pyramid, level, pose);
  state.mFrameKey = key;

  if (state.mLevelTracked[0]) {
    state.mPose = pose;
    // The template for the next frame's prediction, cut where the target is now.
    if (mParameters.mMotionPrediction && mPredictor)
      mPredictor->updateTargetTemplate(pyramid, state.mName, pose, Outline(*state.mModel), key);
  } else {
    markLost(state);
  }
}

void ImageTargetTrackerImpl::markLost(TargetRuntimeData& state) const {
  state.mPose = KYRVision::SE3();
  state.resetLevelResults();
  state.mRMSE[0] = mParameters.mMaxRMSEInPixel * mLevelCameras[0].inverseFocalLength().x();
}

bool ImageTargetTrackerImpl::trackCoarse(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                         TargetRuntimeData& state, KYRVision::SE3& pose, bool& searchedHandedIn) {
  const ScopedValue<std::uint8_t> coarseBudget(mParameters.mAttemptFactor, mParameters.mCoarseAttemptFactor);
  const int level = mParameters.mCoarseLevel;
  searchedHandedIn = false;
  KYRVision::SE3 moved;
  if (!state.mLevelTracked[0]) {
    pose = state.mExternalPose;
    // A pose of this frame is taken as it is. One handed in for an earlier
    // frame lags the target by the motion since, maybe beyond the finer
    // levels' reach: it is searched at the coarse level first, as a tracked
    // target's last pose is.
    state.mStart = TrackingStart::kHandedIn;
    if (!StartsFromAnOlderFrame(state, key)) return true;
    searchedHandedIn = true;
    state.mStart = TrackingStart::kHandedInSearched;
    // A target that was moving faster than that search reaches just before
    // is looked for where its motion carries it first: from the pose handed
    // in, the search would settle on the nearest look-alike (on a repeating
    // texture, one period behind).
    const int frames = int(std::min<std::int64_t>(key.mFrameId - state.mExternalKey.mFrameId, kMaxExtrapolatedFrames));
    if (outrunsCoarseSearch(state, pose, state.mExternalKey, frames, moved) &&
        trackPyramidLevel(state, pyramid, level, moved)) {
      pose = moved;
      return true;
    }
    // Found within the finer levels' reach, the target has barely moved: the
    // pose handed in, from full-resolution corners, is then the better start
    // and is taken as one of this frame is, and the point states of the
    // search, of a pose not taken, go too.
    const TargetPointMap unsearched = state.mPoints;
    KYRVision::SE3 searched = pose;
    if (!trackPyramidLevel(state, pyramid, level, searched)) {
      state.mStart = TrackingStart::kCoarseFailed;
      return false;
    }
    if (withinFinerReach(state, pose, searched)) {
      state.mPoints = unsearched;
      searchedHandedIn = false;
      state.mStart = TrackingStart::kHandedIn;
      return true;
    }
    pose = searched;
    return true;
  }
  pose = state.mPose;
  // Moving faster than the coarse search reaches, the target is beyond it
  // from the last pose, where only a look-alike can be found: the prediction
  // goes first then.
  const bool fast = outrunsCoarseSearch(state, pose, state.mFrameKey, 1, moved);
  state.mStart = TrackingStart::kPrediction;
  if (fast && trackCoarseFromPrediction(pyramid, key, state, pose)) return true;
  state.mStart = TrackingStart::kLastPose;
  if (trackPyramidLevel(state, pyramid, level, pose)) return true;
  // Moved too far for the coarse search: retry from where template alignment puts it.
  state.mStart = TrackingStart::kPrediction;
  if (!fast && trackCoarseFromPrediction(pyramid, key, state, pose)) return true;
  state.mStart = TrackingStart::kCoarseFailed;
  return false;
}

bool ImageTargetTrackerImpl::trackCoarseFromPrediction(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                                       TargetRuntimeData& state, KYRVision::SE3& pose) {
  if (!mParameters.mMotionPrediction || !mPredictor) return false;
  if (!mPredictor->estimate(pyramid, state.mName, state.mPose, key, false)) return false;
  const PredictorTargetState* predicted = mPredictor->findTarget(state.mName);
  if (!predicted) return false;
  KYRVision::SE3 start = Normalised(predicted->mPredictedPose);
  if (!trackPyramidLevel(state, pyramid, mParameters.mCoarseLevel, start)) return false;
  pose = start;
  return true;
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
  moved = Normalised(moved);
  return coarsePixels > mParameters.mSearchRadius[coarse];
}

bool ImageTargetTrackerImpl::trackPyramidLevel(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid,
                                               int level, KYRVision::SE3& pose) {
  if (level < 0 || level >= kLevels || level >= pyramid.getNumLevels()) return false;
  return trackLevel(state, level, mLevelCameras[level], pyramid.getImage(level), mParameters.mSearchRadius[level],
                    pose);
}

}  // namespace KYRSDK
