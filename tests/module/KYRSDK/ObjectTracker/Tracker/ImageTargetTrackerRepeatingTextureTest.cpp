#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "FollowedSequence.h"
#include "ImageTarget/PhotoFrames.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TiledTarget.h"
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TrackingScene.h"

// A repeating texture 0.23 m away (a period of 73 pixels) speeding up to 56
// pixels a frame towards the left edge of the view, which it reaches, tilting
// from 9 to 18 degrees, blurred by its motion. From frame 3 on the coarse
// search finds a copy of the tile from the last pose, which the finer levels
// then settle near; the frame does not support that pose as it supports the
// target's, and the prediction finds the target.

namespace KYRSDK {
namespace repeating_texture {
namespace {

using KYRVision::SE3;

constexpr double kDistance = 0.23174;           // metres
constexpr double kDirectionRadians = 3.288311;  // of the motion in the image, from the x axis
constexpr double kRollDegrees = 1.171378;
// The target centre's motion before each frame, frame pixels.
constexpr double kStepPixels[] = {0.0, 11.0, 17.6, 26.4, 33.0, 41.8, 49.6, 56.2, 56.2};
constexpr int kFrames = int(sizeof kStepPixels / sizeof kStepPixels[0]);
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
    const Eigen::Vector2d direction(std::cos(kDirectionRadians), std::sin(kDirectionRadians));
    Eigen::Vector2d centre = -40.0 * direction;  // frame pixels from the view's centre
    for (int k = 0; k < kFrames; ++k) {
      centre += kStepPixels[k] * direction;
      const double tilt = 9.0 + 9.0 * k / (kFrames - 1);
      s.poses.push_back(KYRTest::PhotoTargetPose(kDistance, tilt, kRollDegrees, centre * kDistance / fx));
      KYRTest::PhotoFrameOptions options;
      options.noiseSigma = 2.0;
      options.seed = std::uint32_t(101 + k);
      options.motionBlurPixels = k > 0 ? kBlurPixels : 0;
      options.scene = &KYRTest::SharedTiledTarget().scene;
      s.frames.push_back(KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(s.poses.back(), options)));
    }
    return s;
  }();
  return sequence;
}

TEST(ImageTargetTrackerRepeatingTexture, FastTextureReachingTheEdgeIsFollowedInEveryFrame) {
  const Sequence& sequence = SharedSequence();
  const KYRTest::TiledTarget& tiled = KYRTest::SharedTiledTarget();
  const std::string& name = tiled.model->mName;
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const auto tracker = KYRTest::MakeImageTracker(camera, *tiled.model, FrameKey(0), sequence.poses[0]);
  KYRTest::FollowedSequence followed;
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    tracker->track(sequence.frames[std::size_t(k)], FrameKey(k), {name});
    followed.expectFollowed(*tracker->findTarget(name), sequence.poses[std::size_t(k)], kMaxRotationErrorDegrees,
                            kMaxRelativeTranslationError);
  }
  std::printf("repeating texture speeding up: %d of %d frames tracked; worst %.2f deg, %.2f %%\n", followed.tracked,
              kFrames, followed.worstRotationDegrees, 100 * followed.worstRelativeTranslation);
}

}  // namespace
}  // namespace repeating_texture
}  // namespace KYRSDK
