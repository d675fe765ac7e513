#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "FollowedSequence.h"
#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TrackingScene.h"

// The printed photograph tilted 45 degrees, whole in view, receding from 0.30
// to 0.59 m while it slides right, at a steady gain: its corners speed up from
// 16 to 86 pixels a frame, the motion blur grows to 7 pixels. The last
// frame-to-frame motion lags such a target, 28 pixels at the corners in the
// last frame, so the prediction starts behind it, partly on the textured
// plane around the photograph. The target's origin moves far less than its
// corners (the view zooms out): searched from the last pose, where the origin
// is within the coarse search's reach, the frame of 53 pixels ends 0.54
// degrees and 0.68 % off, and the prediction fails in the last frame.

namespace KYRSDK {
namespace fast_motion {
namespace {

using KYRVision::SE3;

constexpr double kTiltDegrees = 45.0;
// Distance and the image column of the near (top) edge's left corner in each frame.
constexpr double kDistances[] = {0.30, 0.305, 0.315, 0.33, 0.355, 0.39, 0.44, 0.51, 0.59};  // metres
constexpr double kLeftColumns[] = {10, 25, 45, 75, 115, 165, 225, 295, 380};                // frame pixels
constexpr int kFrames = int(sizeof kDistances / sizeof kDistances[0]);
constexpr int kMaxBlurPixels = 7;
// Measured: at most 0.21 degrees and 0.19 %; the origin-only outrun test
// left a frame 0.54 degrees and 0.68 % off.
constexpr double kMaxRotationErrorDegrees = 0.3;
constexpr double kMaxRelativeTranslationError = 0.003;

std::array<Eigen::Vector3d, 4> Corners() {
  const double w = KYRTest::kPhotoTargetWidth / 2, h = w * 600.0 / 512.0;
  return {Eigen::Vector3d(-w, -h, 0), Eigen::Vector3d(w, -h, 0), Eigen::Vector3d(w, h, 0), Eigen::Vector3d(-w, h, 0)};
}

// The pose at `distance` whose top-left corner falls on `column`.
SE3 PoseWithLeftCornerAt(double distance, double column) {
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const SE3 centred = KYRTest::PhotoTargetPose(distance, kTiltDegrees);
  const Eigen::Vector3d corner = centred * Corners()[0];
  const double x = (column - camera.cx()) * corner.z() / camera.fx() - (corner.x() - centred.mTranslation.x());
  return KYRTest::PhotoTargetPose(distance, kTiltDegrees, 0.0, Eigen::Vector2d(x, 0.0));
}

Eigen::Vector2d Project(const SE3& pose, const Eigen::Vector3d& point) {
  return KYRTest::PhotoFrameCamera().project(pose * point);
}

// Largest image motion of a target corner between two poses, frame pixels.
double CornerMotion(const SE3& from, const SE3& to) {
  double worst = 0.0;
  for (const Eigen::Vector3d& corner : Corners())
    worst = std::max(worst, (Project(to, corner) - Project(from, corner)).norm());
  return worst;
}

struct Scene {
  std::unique_ptr<ImageTargetTrackingModel> model;
  std::vector<SE3> poses;
  std::vector<double> motions;  // corner motion into each frame, frame pixels
  std::vector<KYRVision::ImagePyramid> frames;
};

// Rendered once for the program.
const Scene& SharedScene() {
  static const Scene scene = [] {
    Scene s;
    s.model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
    for (int k = 0; k < kFrames; ++k) s.poses.push_back(PoseWithLeftCornerAt(kDistances[k], kLeftColumns[k]));
    double fastest = 0.0;
    for (int k = 0; k < kFrames; ++k) {
      s.motions.push_back(k > 0 ? CornerMotion(s.poses[k - 1], s.poses[k]) : 0.0);
      fastest = std::max(fastest, s.motions.back());
    }
    for (int k = 0; k < kFrames; ++k) {
      KYRTest::PhotoFrameOptions options;
      options.noiseSigma = 2.0;
      options.seed = std::uint32_t(1 + k);
      options.motionBlurPixels = int(std::lround(kMaxBlurPixels * s.motions[k] / fastest));
      s.frames.push_back(KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(s.poses[k], options)));
    }
    return s;
  }();
  return scene;
}

TEST(ImageTargetTrackerFastMotion, SceneKeepsTheWholeTargetInView) {
  const Scene& scene = SharedScene();
  for (int k = 0; k < kFrames; ++k)
    for (const Eigen::Vector3d& corner : Corners()) {
      const Eigen::Vector2d pixel = Project(scene.poses[k], corner);
      EXPECT_TRUE(pixel.x() >= 0 && pixel.x() < 640 && pixel.y() >= 0 && pixel.y() < 480) << k;
    }
  EXPECT_LT(scene.motions[1], 20.0);
  EXPECT_GT(scene.motions.back(), 70.0);
}

TEST(ImageTargetTrackerFastMotion, AcceleratingTiltedTargetIsTrackedInEveryFrame) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::string& name = scene.model->mName;
  const auto tracker = KYRTest::MakeImageTracker(camera, *scene.model, FrameKey(0), scene.poses[0]);
  KYRTest::FollowedSequence followed;
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    tracker->track(scene.frames[k], FrameKey(k), {name});
    const TargetRuntimeData& state = *tracker->findTarget(name);
    followed.expectFollowed(state, scene.poses[k], kMaxRotationErrorDegrees, kMaxRelativeTranslationError);
    std::printf("frame %d (%.0f px): ", k, scene.motions[k]);
    if (state.mLevelTracked[0])
      std::printf("%.2f deg, %.2f %%\n", KYRTest::RotationErrorDegrees(state.mPose, scene.poses[k]),
                  100 * KYRTest::RelativeTranslationError(state.mPose, scene.poses[k]));
    else
      std::printf("lost\n");
  }
  std::printf("accelerating target: %d of %d frames tracked; worst %.2f deg, %.2f %%\n", followed.tracked, kFrames,
              followed.worstRotationDegrees, 100 * followed.worstRelativeTranslation);
}

}  // namespace
}  // namespace fast_motion
}  // namespace KYRSDK
