/*
 * Tracks QR targets frame by frame through a grey image pyramid. initialize must come first,
 * because it builds per-level cameras and sets each level's matcher radius. addTarget registers a
 * symbol model with its corner blocks and an optional shared motion predictor, and setTargetPose
 * hands in an outside pose. track walks every target and calls trackTarget, which runs searchFrom
 * from a motion-carried, predicted or last pose. searchFrom does coarse-to-fine block matching and
 * refinement, then the pattern and support checks, and the outcome updates state, motion and
 * predictor templates.
 */
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

// The base camera seen through pyramid level `level` of factor `scale`.
KYRVision::Camera LevelCamera(const KYRVision::Camera& base, double scale, int level) {
  // Example: scale 0.5 at level 2 on a 640 x 480 base gives factor 0.25, so the camera is 160 x
  // 120 with intrinsics scaled from the truncated sizes.
  const float factor = float(std::pow(scale, level));
  const int width = int(factor * float(base.width()));
  const int height = int(factor * float(base.height()));
  // Level 0, or any level whose truncated size is unchanged, reuses the base camera as is.
  if (width == base.width() && height == base.height()) return base;
  const double sx = double(width) / base.width();
  const double sy = double(height) / base.height();
  return KYRVision::Camera(width, height, base.fx() * sx, base.fy() * sy, base.cx() * sx, base.cy() * sy,
                           base.distortion());
}

// A seed from the random device; a fixed one when the device cannot be opened.
std::uint32_t DeviceSeed() {
  try {
    // The std::random_device constructor throws when its source cannot be used; the catch turns
    // that into a fixed seed.
    std::random_device device("/dev/urandom");
    return device();
  } catch (...) {
    return 5489u;
  }
}

}  // namespace

bool IsQRTrackAccepted(const QRCodePass& pass, const QRCodeTrackerParameters& parameters) {
  // A NaN error fails the first comparison, so a NaN pass is never accepted.
  return pass.error < parameters.maxError && pass.verified && pass.support >= parameters.minSupport;
}

QRCodeTrackerImpl::QRCodeTrackerImpl(const KYRVision::Camera* camera)
    : mCamera(camera), mRandom(DeviceSeed()) {
  mTargets.max_load_factor(1.0f);
}

void QRCodeTrackerImpl::initialize(double scale) {
  KYR_PROFILE_SCOPE("initialize");
  if (mCamera)
    for (int level = std::min<int>(mParameters.topLevel + 1, kQRTrackerLevels - 1); level >= 0; --level) {
      KYRVision::Camera& camera = mLevelCameras[std::size_t(level)];
      camera = LevelCamera(*mCamera, scale, level);
      if (mParameters.unprojectionTable) {
        camera.buildUnprojectionTable();
        camera.setUnprojectionTableReady(true);
      }
    }
  for (int i = 0; i < kQRTrackerLevels; ++i)
    mMatchers[std::size_t(i)].setSearchRadius(mParameters.searchRadii[std::size_t(i)]);
  mRefiner.parameters.maxIterations = 5;
}

void QRCodeTrackerImpl::addTarget(const QRCodeTargetTrackingModel* model) {
  KYR_PROFILE_SCOPE("addTarget");
  // Null models, models without a symbol and names already registered are ignored, so the first
  // registration under a name stays.
  if (!model || !model->mSymbolModel || mTargets.count(model->mName)) return;
  QRCodeTrackingTarget target;
  target.name = model->mName;
  target.levelImages = model->mPyramid;
  target.model = model->mSymbolModel;
  target.trackingModel = model;
  buildBlocks(target);
  if (mParameters.motionPrediction && mCamera) {
    // A single predictor, created for the first target that needs it, serves every target by name.
    if (!mPredictor) {
      MotionPredictorParameters p;
      p.mLevel = 3;
      p.mMaxIterations = 10;
      p.mDegreesOfFreedom = 8;
      mPredictor = std::make_unique<ImageMotionPredictor>(mCamera, p);
    }
    mPredictor->addTarget(target.name);
  }
  mTargets.emplace(target.name, std::move(target));
}

void QRCodeTrackerImpl::buildBlocks(QRCodeTrackingTarget& target) {
  using QRCodeTargetVer2::kModulesPerSide;
  target.blocks.clear();
  // Module (row, col) is entry row * kModulesPerSide + col. A block stores (col, row) of its
  // top-left module, whose bottom-right corner is the corner shared by all four modules.
  const auto dark = [&](int row, int col) { return target.model->mModules[row * kModulesPerSide + col].mValue == 1; };
  for (int r = 0; r + 1 < kModulesPerSide; ++r)
    for (int c = 0; c + 1 < kModulesPerSide; ++c) {
      const bool topLeft = dark(r, c), topRight = dark(r, c + 1);
      const bool bottomRight = dark(r + 1, c + 1), bottomLeft = dark(r + 1, c);
      const int n = topLeft + topRight + bottomRight + bottomLeft;
      // A corner is located in both directions only where the colours cross:
      // one odd module out, or two dark modules on a diagonal.
      const bool diagonal = n == 2 && topLeft == bottomRight;
      // Example: with only the top-left module dark, n = 1 and the block is kept. With top-left
      // and top-right dark, n = 2 but topLeft != bottomRight, so it is an edge and is skipped.
      if (n == 1 || n == 3 || diagonal) target.blocks.emplace_back(c, r);
    }
}

void QRCodeTrackerImpl::setTargetPose(const std::string& name, const FrameKey& key, const KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("setTargetPose");
  const auto it = mTargets.find(name);
  if (it == mTargets.end()) return;
  it->second.pose = pose;
  it->second.frameKey = key;
  // handedIn makes the next trackTarget start from this pose and label the start as handed in.
  it->second.handedIn = true;
}

void QRCodeTrackerImpl::track(const KYRVision::ImagePyramid* pyramid, const FrameKey& key,
                              const std::set<std::string>& names) {
  KYR_PROFILE_SCOPE("track");
  const bool haveFrame = pyramid && pyramid->getNumLevels() > 0 && mCamera;
  if (mParameters.debugImages && haveFrame) mDebugImage = KYRVision::ConvertGrayToRGB(pyramid->getImage(0));
  for (auto& entry : mTargets) {
    QRCodeTrackingTarget& target = entry.second;
    // Targets not requested, and every target when there is no usable frame, are marked lost
    // without searching.
    if (!haveFrame || !names.count(target.name)) {
      target.state = QRCodeTrackingTarget::kStateLost;
      target.start = TrackingStart::kNone;
      continue;
    }
    // The start is the code's pose in the frame just before: tracked there, or a detection of it.
    const bool startsFromLastFrame = target.handedIn ? target.frameKey.mFrameId == key.mFrameId - 1
                                                     : target.state == QRCodeTrackingTarget::kStateTracked &&
                                                           target.searchedKey.mFrameId == key.mFrameId - 1;
    // Stored before tracking, so the next frame can test continuity even if this one fails.
    target.searchedKey = key;
    trackTarget(target, *pyramid, key, startsFromLastFrame);
    if (mParameters.debugImages) drawDebug(target, key);
  }
}

void QRCodeTrackerImpl::trackTarget(QRCodeTrackingTarget& target, const KYRVision::ImagePyramid& pyramid,
                                    const FrameKey& key, bool startsFromLastFrame) {
  const KYRVision::SE3 last = target.pose;
  const bool handedIn = target.handedIn;
  // A handed-in pose drives one frame only.
  target.handedIn = false;
  // The first frame kept by the pattern alone forces the next prediction.
  const bool predicted =
      mPredictor && mPredictor->estimate(pyramid, target.name, target.pose, key, target.predictionCounter == 1);
  const KYRVision::SE3 start = predicted ? mPredictor->findTarget(target.name)->mPredictedPose : last;

  // A code that moved in the frame before is searched first where that
  // motion carries it: a fast code's module corners lie beyond the search
  // around its last pose, and one module looks like the next. The last
  // pose is searched when that pass is refused.
  const bool moving = !handedIn && !predicted && target.motionFrameId == key.mFrameId - 1;
  target.start = handedIn ? TrackingStart::kHandedIn : moving ? TrackingStart::kLastMotion : TrackingStart::kLastPose;
  // target.motion is the last recorded per-frame change, pose * last.inverse(), so composing it
  // onto start repeats that step.
  QRCodePass pass = searchFrom(target, pyramid, moving ? target.motion * start : start);
  if (moving && !IsQRTrackAccepted(pass, mParameters)) {
    target.start = TrackingStart::kLastPose;
    pass = searchFrom(target, pyramid, start);
  }
  // The pass's pose is stored even when the pass is refused.
  target.pose = pass.pose;
  target.support = pass.support;
  // Cleared each frame and set again only below, so only a motion recorded on the previous frame
  // can steer the next start.
  target.motionFrameId = FrameKey::kNoFrame;

  if (IsQRTrackAccepted(pass, mParameters)) {
    target.state = QRCodeTrackingTarget::kStateTracked;
    // Only a change between adjacent frames is stored as per-frame motion.
    if (startsFromLastFrame) {
      target.motion = target.pose * last.inverse();
      target.motionFrameId = key.mFrameId;
    }
    if (mPredictor) {
      const auto& corners = target.model->mCornersModel;
      mPredictor->updateTargetTemplate(pyramid, target.name, target.pose, {corners.begin(), corners.end()}, key);
    }
    target.predictionCounter = 0;
  } else if (pass.verified && mPredictor) {
    // The predicted pose still shows the symbol: kept on it.
    target.state = QRCodeTrackingTarget::kStateTracked;
    // A count of 1 forces the predictor's estimate on the next frame.
    ++target.predictionCounter;
  } else {
    target.state = QRCodeTrackingTarget::kStateLost;
    target.predictionCounter = 0;
    if (mPredictor) mPredictor->clearTargets();  // every target loses its template
  }
}

QRCodePass QRCodeTrackerImpl::searchFrom(QRCodeTrackingTarget& target, const KYRVision::ImagePyramid& pyramid,
                                         const KYRVision::SE3& start) {
  // Each level searches around the pose left by the coarser level, because searchBlocks reads
  // target.pose.
  target.pose = start;
  QRCodePass pass;
  // The level searched last decides: a good coarse level does not save a
  // failed fine one. Per-level cameras, matchers and settings exist for
  // kQRTrackerLevels levels only.
  const int top = std::min({int(mParameters.topLevel), pyramid.getNumLevels() - 1, kQRTrackerLevels - 1});
  for (int level = top; level >= 0; --level) {
    const std::vector<QRCodeBlockMatch>& matches =
        searchBlocks(target, pyramid.getImage(level), level, mParameters.maxPairs[std::size_t(level)],
                     mParameters.nccThresholds[std::size_t(level)], target.pose);
    const double levelError = refineWithMatches(matches, level, target.pose);
    // A level with too few matches returns -1 and keeps the coarser level's pose and error.
    // Otherwise the finer level's error replaces it.
    if (levelError >= 0.0) pass.error = levelError;
  }
  pass.pose = target.pose;
  // Verification and support are always judged at level 0.
  pass.verified = isTargetPoseVerifiedWithPattern(target, pyramid.getImage(0));
  pass.support = searchSupport(target, 0, target.pose);
  return pass;
}

double QRCodeTrackerImpl::refineWithMatches(const std::vector<QRCodeBlockMatch>& matches, int level,
                                            KYRVision::SE3& pose) {
  // Fewer than minPairs matches, or none, leave the pose unchanged and report -1.
  if (std::int64_t(matches.size()) < mParameters.minPairs || matches.empty()) return -1.0;
  const KYRVision::Camera& camera = mLevelCameras[std::size_t(level)];
  mRefinePoints.clear();
  mRefineObservations.clear();
  for (const QRCodeBlockMatch& match : matches) {
    mRefinePoints.push_back(match.point);
    mRefineObservations.push_back(camera.unproject(match.pixel));
  }
  mRefiner.refine(mRefinePoints, mRefineObservations, pose);
  // The refiner's cost, scaled by the level camera's focal length.
  const double error = mRefiner.workspace.cost * camera.fx();
  // A cost that is not a number is not below the maximum either.
  if (error < mParameters.maxError) pose = mRefiner.pose;
  // NaN becomes DBL_MAX, so searchFrom records a failed level rather than the -1 meaning no
  // refinement.
  return std::isnan(error) ? DBL_MAX : error;
}

void QRCodeTrackerImpl::drawDebug(const QRCodeTrackingTarget& target, const FrameKey& key) {
  // Draws with the level-0 camera onto the image track built from this frame. Each target saves
  // that shared image with the drawings of the targets drawn before it.
  const KYRVision::Camera& camera = mLevelCameras[0];
  const QRCodeTargetVer2::QRCodeTarget& model = *target.model;
  const auto quad = [](const QRCodeTargetVer2::ModelQuad& corners) {
    return std::vector<Eigen::Vector3d>(corners.begin(), corners.end());
  };
  KYRVision::DrawProjectedQuad(camera, target.pose, quad(model.mCornersModel), KYRVision::ColorPalette::Red.mRGB,
                               mDebugImage, 1);
  KYRVision::DrawAxes(camera, target.pose, mDebugImage, 2, 0.66 * model.mModelSize.x());
  for (const QRCodeTargetVer2::QRCodeFinderPattern& finder : model.mFinderPatterns)
    KYRVision::DrawProjectedQuad(camera, target.pose, quad(finder.mSquaresModel[0]),
                                 KYRVision::ColorPalette::Green.mRGB, mDebugImage, 1);
  KYRVision::DrawProjectedQuad(camera, target.pose, quad(model.mAlignmentPattern.mSquaresModel[0]),
                               KYRVision::ColorPalette::Green.mRGB, mDebugImage, 1);
  char file[64];
  // Example: frame 7 gives QRTracker_Debug_00007.png, written into debugFolder.
  std::snprintf(file, sizeof(file), "QRTracker_Debug_%05d.png", int(key.mFrameId));
  KYRVision::SaveImage(mDebugImage, (std::filesystem::path(mParameters.debugFolder) / file).string(), false, 80);
}

}  // namespace KYRSDK
