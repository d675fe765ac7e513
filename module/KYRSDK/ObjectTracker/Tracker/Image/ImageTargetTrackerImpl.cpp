/*
 * Keeps one runtime state per target, keyed by name, builds the camera and matcher of each pyramid
 * level, and drives each frame's pass for a target through trackState. initialize reads
 * mParameters (top level, search radii, unprojection-table flag) when it is called. addTarget
 * creates the motion predictor the first time it is needed. trackState resets a hand-over target's
 * pose, gets a start from findStart, takes any seed points, runs trackFromStarts, and then either
 * keeps the pose and refreshes the predictor's template or marks the target lost.
 */
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerGeometry.h"
#include "KYRSDK/ObjectTracker/Tracker/ImageMotionPredictor.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {

ImageTargetTrackerImpl::ImageTargetTrackerImpl(const KYRVision::Camera* camera) : mCamera(camera) {}

ImageTargetTrackerImpl::~ImageTargetTrackerImpl() = default;

// Clamps the configured top level so it never indexes past mLevelCameras. An mTopLevel above
// kLevels - 1 gives kLevels - 1.
int ImageTargetTrackerImpl::topLevel() const { return std::min<int>(mParameters.mTopLevel, kLevels - 1); }

void ImageTargetTrackerImpl::initialize(double pyramidScale) {
  KYR_PROFILE_SCOPE("initialize");
  const KYRVision::Camera& base = *mCamera;
  // Levels above topLevel() are not touched and keep whatever cameras they already had.
  for (int level = topLevel(); level >= 0; --level) {
    // Level sizes are truncated in single precision, as the pyramid sizes them.
    const float scale = float(std::pow(pyramidScale, level));
    // With pyramidScale 0.5, level 2 gives scale 0.25, so a 640 x 480 frame gives 160 x 120. A
    // 641-pixel width at scale 0.5 truncates to 320.
    const int width = int(scale * float(base.width()));
    const int height = int(scale * float(base.height()));
    KYRVision::Camera& camera = mLevelCameras[level];
    // Resetting to a default camera first means nothing from an earlier initialize call, such as a
    // built unprojection table, carries over.
    camera = KYRVision::Camera();
    // At level 0, or at scale 1, the intrinsics are copied exactly instead of being scaled by a
    // ratio of 1 that floating point could round.
    if (width == base.width() && height == base.height()) {
      camera.setSize(base.width(), base.height());
      camera.setFocalLength(base.fx(), base.fy());
      camera.setPrincipalPoint(base.cx(), base.cy());
    } else {
      // The ratios come from the truncated integer sizes, not from pyramidScale, so the intrinsics
      // fit the actual level image. For example, 320 / 641 ≈ 0.4992 rather than 0.5.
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
  // try_emplace leaves an existing state in place, so a second model with the same name keeps the
  // first state.
  mTargets.try_emplace(model->mName, *model);
  if (mParameters.mMotionPrediction) {
    // There is one predictor for all targets, built with the frame camera.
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
  // The state is erased and emplaced again from its model rather than cleared field by field, so
  // every field, including the handed-in pose, returns to its constructed value.
  mTargets.erase(found);
  mTargets.try_emplace(model.mName, model);
}

void ImageTargetTrackerImpl::setTargetPose(const std::string& name, const FrameKey& key, const KYRVision::SE3& pose) {
  TargetRuntimeData* state = findTarget(name);
  if (!state) return;
  // The key is stored with the pose so that findStart can tell whether the pose belongs to the
  // frame being tracked.
  state->mExternalPose = NormalisedPose(pose);
  state->mExternalKey = key;
}

void ImageTargetTrackerImpl::track(const KYRVision::ImagePyramid& pyramid, const FrameKey& key,
                                   const std::unordered_set<std::string>& names) {
  KYR_PROFILE_SCOPE("track");
  for (auto& [name, state] : mTargets) {
    // Targets not asked for get their level results cleared. trackState then treats their next
    // tracked frame as a hand-over.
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
  // Poses are judged against the last tracked one (updatePose); one kept
  // through frames the target was not asked for is no longer that.
  const bool handOver = !state.mLevelTracked[0];
  // The identity pose has z = 0, so HasLastTrackedPose reports no last pose for a target handed
  // over.
  if (handOver) state.mPose = KYRVision::SE3();
  const Start start = findStart(pyramid, key, state);
  state.mHandedOver = handOver;
  if (!mSeedPoints.empty()) {
    // The seed points go to the first target tracked after they were set. Clearing the moved-from
    // map guarantees that no other target receives them as well.
    state.mPoints = std::move(mSeedPoints);
    mSeedPoints.clear();
  }
  state.prepare(std::uint8_t(topLevel()));
  state.mRefusedSupport = 0.0;
  KYRVision::SE3 pose;
  const bool tracked = trackFromStarts(pyramid, key, state, start, pose);
  // The frame key is recorded whether the target was followed or lost.
  state.mFrameKey = key;

  if (tracked) {
    state.mPose = pose;
    // The template for the next frame's prediction, cut where the target is now.
    if (mParameters.mMotionPrediction && mPredictor) {
      const std::array<Eigen::Vector3d, 4> outline = Outline(*state.mModel);
      // Assigning into the member vector reuses its capacity instead of allocating a new vector
      // each frame.
      mOutlineCorners.assign(outline.begin(), outline.end());
      mPredictor->updateTargetTemplate(pyramid, state.mName, pose, mOutlineCorners, key);
    }
  } else {
    markLost(state);
  }
}

void ImageTargetTrackerImpl::markLost(TargetRuntimeData& state) const {
  state.mPose = KYRVision::SE3();
  state.resetLevelResults();
  // The maximum pixel RMSE is converted to normalised units. A maximum of 4 px with fx = 500 gives
  // 0.008.
  state.mRMSE[0] = mParameters.mMaxRMSEInPixel * mLevelCameras[0].inverseFocalLength().x();
}

bool ImageTargetTrackerImpl::trackPyramidLevel(TargetRuntimeData& state, const KYRVision::ImagePyramid& pyramid,
                                               int level, KYRVision::SE3& pose) {
  // The level is checked against both kLevels and the pyramid's level count before any array or
  // image is indexed.
  if (level < 0 || level >= kLevels || level >= pyramid.getNumLevels()) return false;
  return trackLevel(state, level, mLevelCameras[level], pyramid.getImage(level), mParameters.mSearchRadius[level],
                    pose);
}

}  // namespace KYRSDK
