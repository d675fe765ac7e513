#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TrackingFrames.h"
#include "support/TrackingScene.h"

// The printed photograph tilted 45 degrees, 0.4 m away, moved 90 pixels
// sideways between two frames. A plane seen at such an angle has a second
// pose, its tilt flipped, that explains nearly the same image points: started
// from a prediction with the tilt 65 to 105 degrees off, refinement used to
// settle there and report the target tracked 75 to 98 degrees off with 100 to
// 130 inliers at level 0.

// Its own namespace: the test program's files share one translation unit in unity builds.
namespace KYRSDK {
namespace mirror_test {
namespace {

using KYRVision::SE3;

constexpr double kDistance = 0.4;  // metres
constexpr double kTiltDegrees = 45.0;
const Eigen::Vector2d kFirstOffset(-0.02, -0.01), kSecondOffset(0.04, -0.01);  // metres across the view
// A target really turning fast: 18 degrees about its horizontal axis each
// frame, through the head-on view.
constexpr double kTurnTilts[] = {50.0, 32.0, 14.0, -4.0, -22.0, -40.0};
constexpr int kTurnFrames = int(sizeof kTurnTilts / sizeof kTurnTilts[0]);
// Measured: from the far-off starts at most 0.08 degrees and 0.02 % of the
// distance; turning, 0.47 degrees and 0.15 % in the worst frame.
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxTurnRotationErrorDegrees = 0.75;
constexpr double kMaxRelativeTranslationError = 0.005;

struct Scene {
  std::unique_ptr<ImageTargetTrackingModel> model;
  SE3 firstPose, secondPose;
  KYRVision::ImagePyramid firstFrame{4, 0.5}, secondFrame{4, 0.5};
  std::vector<SE3> turnPoses;
  std::vector<KYRVision::ImagePyramid> turnFrames;
};

KYRVision::ImagePyramid Pyramid(const SE3& pose, std::uint32_t seed) {
  KYRTest::PhotoFrameOptions options;
  options.noiseSigma = 2.0;
  options.seed = seed;
  return KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(pose, options));
}

// Rendered once for the program.
const Scene& SharedScene() {
  static const Scene scene = [] {
    Scene s;
    s.model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
    s.firstPose = KYRTest::PhotoTargetPose(kDistance, kTiltDegrees, 0.0, kFirstOffset);
    s.secondPose = KYRTest::PhotoTargetPose(kDistance, kTiltDegrees, 0.0, kSecondOffset);
    s.firstFrame = Pyramid(s.firstPose, 1);
    s.secondFrame = Pyramid(s.secondPose, 2);
    for (int k = 0; k < kTurnFrames; ++k) {
      s.turnPoses.push_back(KYRTest::PhotoTargetPose(kDistance, kTurnTilts[k], 0.0, Eigen::Vector2d(0.0, -0.01)));
      s.turnFrames.push_back(Pyramid(s.turnPoses.back(), std::uint32_t(10 + k)));
    }
    return s;
  }();
  return scene;
}

TEST(ImageTargetTrackerMirror, AFarOffStartFindsTheTrueTiltAndARealFastTurnIsFollowed) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::string& name = scene.model->mName;

  // The second frame's levels refined from a start whose tilt is far off, as
  // after a bad prediction, with the first frame's pose as the last tracked one.
  for (const double startTilt : {-60.0, -40.0, -20.0}) {
    SCOPED_TRACE(startTilt);
    ImageTargetTrackerImpl tracker(&camera);
    tracker.addTarget(scene.model.get());
    tracker.initialize(0.5);
    tracker.setTargetPose(name, FrameKey(0), scene.firstPose);
    tracker.track(scene.firstFrame, FrameKey(0), {name});
    TargetRuntimeData& state = *tracker.findTarget(name);
    ASSERT_TRUE(state.mLevelTracked[0]);

    SE3 pose = KYRTest::PhotoTargetPose(kDistance, startTilt, 0.0, kSecondOffset);
    state.prepare(2);
    bool tracked = false;
    for (int level = 2; level >= 0; --level)
      tracked = tracker.trackLevel(state, level, tracker.levelCamera(level), scene.secondFrame.getImage(level),
                                   tracker.mParameters.mSearchRadius[level], pose);
    const double rotation = KYRTest::RotationErrorDegrees(pose, scene.secondPose);
    const double translation = KYRTest::RelativeTranslationError(pose, scene.secondPose);
    std::printf("start tilt %.0f deg: %s, %llu inliers, %.2f deg, %.2f %%\n", startTilt,
                tracked ? "tracked" : "lost", static_cast<unsigned long long>(state.mInlierCount[0]), rotation,
                100 * translation);
    EXPECT_TRUE(tracked);
    EXPECT_LT(rotation, kMaxRotationErrorDegrees);
    EXPECT_LT(translation, kMaxRelativeTranslationError);
  }

  // 18 degrees a frame stays well inside one frame's turn: every frame tracked as accurately.
  ImageTargetTrackerImpl tracker(&camera);
  tracker.addTarget(scene.model.get());
  tracker.initialize(0.5);
  tracker.setTargetPose(name, FrameKey(0), scene.turnPoses[0]);
  double worstRotation = 0.0, worstTranslation = 0.0;
  int tracked = 0;
  for (int k = 0; k < kTurnFrames; ++k) {
    SCOPED_TRACE(k);
    tracker.track(scene.turnFrames[k], FrameKey(k), {name});
    const TargetRuntimeData& state = *tracker.findTarget(name);
    EXPECT_TRUE(state.mLevelTracked[0]);
    if (!state.mLevelTracked[0]) continue;
    ++tracked;
    const double rotation = KYRTest::RotationErrorDegrees(state.mPose, scene.turnPoses[k]);
    const double translation = KYRTest::RelativeTranslationError(state.mPose, scene.turnPoses[k]);
    EXPECT_LT(rotation, kMaxTurnRotationErrorDegrees);
    EXPECT_LT(translation, kMaxRelativeTranslationError);
    worstRotation = std::max(worstRotation, rotation);
    worstTranslation = std::max(worstTranslation, translation);
  }
  std::printf("turning 18 deg a frame: %d of %d frames tracked; worst %.2f deg, %.2f %%\n", tracked, kTurnFrames,
              worstRotation, 100 * worstTranslation);
}

}  // namespace
}  // namespace mirror_test
}  // namespace KYRSDK
