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
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TrackingScene.h"

// The printed photograph tilted 45 degrees, 0.4 m away, speeding up sideways
// to 90 pixels a frame with 5 pixels of motion blur, while the camera's gain
// falls from 1.04 to 0.71 for one frame (the first at full speed) and comes
// back. From frame 1 on the coarse search cannot reach the target, so each
// frame starts from the template-aligned prediction. With the prediction
// comparing raw intensities, the darker frame was tracked 73 degrees and 21 %
// off (100 inliers at level 0), and the target was lost in the frames after.

namespace KYRSDK {
namespace {

using KYRVision::SE3;

constexpr double kDistance = 0.4;  // metres
constexpr double kTiltDegrees = 45.0;
constexpr double kStartX = -0.2, kOffsetY = -0.01;  // metres across the view
// Sideways motion before each frame, in frame pixels at the target's distance.
constexpr double kStepPixels[] = {0.0, 22.5, 45.0, 67.5, 90.0, 90.0, 90.0, 90.0};
constexpr int kFrames = int(sizeof kStepPixels / sizeof kStepPixels[0]);
constexpr int kBlurPixels = 5;
constexpr double kGain = 1.04, kDroppedGain = 0.71;
constexpr int kDarkFrame = 4;
// Measured worst: 0.14 degrees, 0.23 % of the distance (the darker frame 0.08 degrees, 0.13 %).
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxRelativeTranslationError = 0.005;

struct Scene {
  std::unique_ptr<ImageTargetTrackingModel> model;
  std::vector<SE3> poses;
  std::vector<KYRVision::ImagePyramid> frames;  // the gain kept steady throughout
  KYRVision::ImagePyramid darkFrame{4, 0.5};    // frame kDarkFrame at the dropped gain
};

// Rendered once for the program.
const Scene& SharedScene() {
  static const Scene scene = [] {
    Scene s;
    s.model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
    const double fx = KYRTest::PhotoFrameCamera().fx();
    double x = kStartX;
    for (int k = 0; k < kFrames; ++k) {
      x += kStepPixels[k] * kDistance / fx;
      s.poses.push_back(KYRTest::PhotoTargetPose(kDistance, kTiltDegrees, 0.0, Eigen::Vector2d(x, kOffsetY)));
      KYRTest::PhotoFrameOptions options;
      options.noiseSigma = 2.0;
      options.seed = std::uint32_t(1 + k);
      options.motionBlurPixels = k > 0 ? kBlurPixels : 0;
      options.gain = kGain;
      s.frames.push_back(KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(s.poses.back(), options)));
      if (k == kDarkFrame) {
        options.gain = kDroppedGain;
        s.darkFrame = KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(s.poses.back(), options));
      }
    }
    return s;
  }();
  return scene;
}

TEST(ImageTargetTrackerBrightness, FastTiltedTargetIsTrackedThroughAGainDrop) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::string& name = scene.model->mName;
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop ? "gain 1.04, 0.71, 1.04" : "gain steady");
    const auto tracker = KYRTest::MakeImageTracker(camera, *scene.model, FrameKey(0), scene.poses[0]);
    int tracked = 0;
    double worstRotation = 0.0, worstTranslation = 0.0, darkRotation = -1.0, darkTranslation = -1.0;
    for (int k = 0; k < kFrames; ++k) {
      SCOPED_TRACE(k);
      const KYRVision::ImagePyramid& frame = drop && k == kDarkFrame ? scene.darkFrame : scene.frames[k];
      tracker->track(frame, FrameKey(k), {name});
      const TargetRuntimeData& state = *tracker->findTarget(name);
      EXPECT_TRUE(state.mLevelTracked[0]);
      if (!state.mLevelTracked[0]) continue;
      ++tracked;
      const double rotation = KYRTest::RotationErrorDegrees(state.mPose, scene.poses[k]);
      const double translation = KYRTest::RelativeTranslationError(state.mPose, scene.poses[k]);
      EXPECT_LT(rotation, kMaxRotationErrorDegrees);
      EXPECT_LT(translation, kMaxRelativeTranslationError);
      if (k == kDarkFrame) darkRotation = rotation, darkTranslation = translation;
      worstRotation = std::max(worstRotation, rotation);
      worstTranslation = std::max(worstTranslation, translation);
    }
    std::printf("%s: %d of %d frames tracked; frame %d %.2f deg, %.2f %%; worst %.2f deg, %.2f %%\n",
                drop ? "gain drop" : "steady gain", tracked, kFrames, kDarkFrame, darkRotation, 100 * darkTranslation,
                worstRotation, 100 * worstTranslation);
  }
}

// The control: without the prediction the coarse search alone cannot follow
// the speeding target, so the scene above tests the prediction.
TEST(ImageTargetTrackerBrightness, WithoutThePredictionTheFastTargetIsLost) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::string& name = scene.model->mName;
  ImageTargetTrackerParameters noPrediction;
  noPrediction.mMotionPrediction = false;
  const auto tracker = KYRTest::MakeImageTracker(camera, *scene.model, FrameKey(0), scene.poses[0], noPrediction);
  int tracked = 0, firstLost = -1;
  for (int k = 0; k < kFrames; ++k) {
    tracker->track(scene.frames[k], FrameKey(k), {name});
    const TargetRuntimeData& state = *tracker->findTarget(name);
    if (!state.mLevelTracked[0]) {
      if (firstLost < 0) firstLost = k;
      continue;
    }
    ++tracked;
    // Wherever it is still followed, it is followed right.
    EXPECT_LT(KYRTest::RotationErrorDegrees(state.mPose, scene.poses[k]), kMaxRotationErrorDegrees) << k;
    EXPECT_LT(KYRTest::RelativeTranslationError(state.mPose, scene.poses[k]), kMaxRelativeTranslationError) << k;
  }
  std::printf("no prediction, steady gain: %d of %d frames tracked, first lost %d\n", tracked, kFrames, firstLost);
  EXPECT_GE(firstLost, 1);
}

}  // namespace
}  // namespace KYRSDK
