#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TiledTarget.h"
#include "TrackingFrames.h"
#include "support/TrackingScene.h"

// A repeating texture 0.25 m away (a period of 67 pixels) speeding up
// sideways to 51 pixels a frame while it leaves the view (82 to 52 % of it
// in view), tilting from 9 to 18 degrees, blurred by its motion. The coarse
// search reaches 20 pixels, so the fast frames are found from the
// prediction; a start that the coarse level takes and the finer levels then
// refuse hands over to the other start, the last pose, as it did before the
// prediction went first.

namespace KYRSDK {
namespace repeating_texture {
namespace {

using KYRVision::SE3;

constexpr double kDistance = 0.25;  // metres
// The target centre's position across the view, frame pixels, and the tilt per frame.
constexpr double kCentreX[] = {80.0, 92.0, 110.0, 134.0, 167.0, 209.0, 260.0, 311.0};
constexpr double kTiltDegrees[] = {9.0, 10.0, 11.5, 13.0, 14.5, 16.0, 17.0, 18.0};
constexpr int kFrames = int(sizeof kCentreX / sizeof kCentreX[0]);
constexpr int kBlurPixels = 6;
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxRelativeTranslationError = 0.005;

struct Sequence {
  std::vector<SE3> poses;
  std::vector<KYRVision::ImagePyramid> frames;
};

// Rendered once for the program.
const Sequence& SharedSequence() {
  static const Sequence sequence = [] {
    Sequence s;
    const double fx = KYRTest::PhotoFrameCamera().fx();
    for (int k = 0; k < kFrames; ++k) {
      const Eigen::Vector2d offset(kCentreX[k] * kDistance / fx, 0.0);
      s.poses.push_back(KYRTest::PhotoTargetPose(kDistance, kTiltDegrees[k], 0.0, offset));
      KYRTest::PhotoFrameOptions options;
      options.noiseSigma = 2.0;
      options.seed = std::uint32_t(1 + k);
      options.motionBlurPixels = k > 0 ? kBlurPixels : 0;
      options.scene = &KYRTest::SharedTiledTarget().scene;
      s.frames.push_back(KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(s.poses.back(), options)));
    }
    return s;
  }();
  return sequence;
}

TEST(ImageTargetTrackerRepeatingTexture, FastTextureLeavingTheViewIsFollowedInEveryFrame) {
  const Sequence& sequence = SharedSequence();
  const KYRTest::TiledTarget& tiled = KYRTest::SharedTiledTarget();
  const std::string& name = tiled.model->mName;
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  ImageTargetTrackerImpl tracker(&camera);
  tracker.addTarget(tiled.model.get());
  tracker.initialize(0.5);
  tracker.setTargetPose(name, FrameKey(0), sequence.poses[0]);
  double worstRotation = 0.0, worstTranslation = 0.0;
  int tracked = 0;
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    tracker.track(sequence.frames[std::size_t(k)], FrameKey(k), {name});
    const TargetRuntimeData& state = *tracker.findTarget(name);
    EXPECT_TRUE(state.mLevelTracked[0]);
    if (!state.mLevelTracked[0]) continue;
    ++tracked;
    const double rotation = KYRTest::RotationErrorDegrees(state.mPose, sequence.poses[std::size_t(k)]);
    const double translation = KYRTest::RelativeTranslationError(state.mPose, sequence.poses[std::size_t(k)]);
    EXPECT_LT(rotation, kMaxRotationErrorDegrees);
    EXPECT_LT(translation, kMaxRelativeTranslationError);
    worstRotation = std::max(worstRotation, rotation);
    worstTranslation = std::max(worstTranslation, translation);
  }
  std::printf("repeating texture leaving the view: %d of %d frames tracked; worst %.2f deg, %.2f %%\n", tracked,
              kFrames, worstRotation, 100 * worstTranslation);
}

}  // namespace
}  // namespace repeating_texture
}  // namespace KYRSDK
