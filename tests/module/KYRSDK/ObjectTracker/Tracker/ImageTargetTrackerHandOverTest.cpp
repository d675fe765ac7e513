#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "SampleImageTarget.h"
#include "TiledTarget.h"
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TestSupport.h"
#include "support/TrackingScene.h"

// A detection reaches the tracker a frame or more after the frame it was
// made in, and the target has moved since. Taken as a pose of this frame and
// refined at the finer levels only, a start more than their reach behind
// settled on part of the target and was reported tracked degrees off.

namespace KYRSDK {
// Named apart from the other tracker suites, which share this program's unity build.
namespace hand_over {
namespace {

using KYRVision::SE3;

constexpr double kDistance = 0.35;  // metres
constexpr double kTiltDegrees = 40.0;
constexpr int kBlurPixels = 5;
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxRelativeTranslationError = 0.005;

// The target plane moved `pixels` sideways from `x` metres, at the test's distance and tilt.
SE3 SidewaysPose(double x, double pixels = 0.0) {
  const double fx = KYRTest::PhotoFrameCamera().fx();
  return KYRTest::PhotoTargetPose(kDistance, kTiltDegrees, 0.0, Eigen::Vector2d(x + pixels * kDistance / fx, 0.0));
}

// What a detection from a few blurred corners hands over: turned about a tilted axis, shifted 2 mm.
SE3 DetectedPose(const SE3& pose, double degrees, const Eigen::Vector3d& axis) {
  const Eigen::Quaterniond turn(Eigen::AngleAxisd(degrees * KYRTest::kPi / 180, axis.normalized()));
  return SE3((turn * pose.mSO3).normalized(), pose.mTranslation + Eigen::Vector3d(0.002, -0.002, 0.002));
}

KYRVision::ImageGray BlurredFrame(const SE3& pose, std::uint32_t seed,
                                  const KYRSample::PlanarScene* scene = nullptr) {
  KYRTest::PhotoFrameOptions options;
  options.noiseSigma = 2.0;
  options.seed = seed;
  options.motionBlurPixels = kBlurPixels;
  options.scene = scene;
  return KYRTest::RenderPhotoFrame(pose, options);
}

void ExpectNear(const TargetRuntimeData& state, const SE3& truth) {
  ASSERT_TRUE(state.mLevelTracked[0]);
  const double rotation = KYRTest::RotationErrorDegrees(state.mPose, truth);
  const double translation = KYRTest::RelativeTranslationError(state.mPose, truth);
  EXPECT_LT(rotation, kMaxRotationErrorDegrees);
  EXPECT_LT(translation, kMaxRelativeTranslationError);
  std::printf("  %.2f deg, %.2f %% (%d inliers)\n", rotation, 100 * translation, int(state.mInlierCount[0]));
}

TEST(ImageTargetTrackerHandOver, DetectionOfTheFrameBeforeIsSearchedAtTheCoarseLevel) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  struct Case {
    double movePixels;  // since the detection's frame
    double degreesOff;  // of the detection
    Eigen::Vector3d axis;
  };
  // Refined at the finer levels alone, these starts end 2.1, 3.4 and 8.4 degrees off, and the last is lost.
  const Case cases[] = {
      {15.0, 4.0, {1, 2, 0.5}},
      {15.0, 6.0, {0.5, -1, 2}},
      {20.0, 6.0, {1, 2, 0.5}},
      {33.0, 3.0, {-2, 1, 0.3}},
  };
  constexpr double kStartX = -0.03;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.movePixels << " px, " << c.degreesOff << " degrees");
    std::printf("moved %.0f px, detection %.0f degrees off:", c.movePixels, c.degreesOff);
    const SE3 now = SidewaysPose(kStartX, c.movePixels);
    const auto tracker = KYRTest::MakeImageTracker(camera, *model, FrameKey(4),
                                                   DetectedPose(SidewaysPose(kStartX), c.degreesOff, c.axis));
    tracker->track(KYRTest::FramePyramid(BlurredFrame(now, 5)), FrameKey(5), {model->mName});
    ExpectNear(*tracker->findTarget(model->mName), now);
  }
}

// Found by the coarse search within the finer levels' reach, a detection of
// the frame before is started from as one of this frame is, and the search
// leaves nothing behind that the next frame would start from.
TEST(ImageTargetTrackerHandOver, DetectionOfAStillTargetIsStartedFromAsOneOfThisFrame) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const SE3 still = SidewaysPose(0.0), next = SidewaysPose(0.0, 3.0);
  const KYRVision::ImagePyramid frames[] = {KYRTest::FramePyramid(BlurredFrame(still, 1)),
                                            KYRTest::FramePyramid(BlurredFrame(next, 2))};
  const SE3 detected = DetectedPose(still, 1.0, {1, 2, 0.5});
  SE3 poses[2][2];
  for (const int age : {0, 1}) {
    const auto tracker = KYRTest::MakeImageTracker(camera, *model, FrameKey(5 - age), detected);
    for (int k = 0; k < 2; ++k) {
      tracker->track(frames[k], FrameKey(5 + k), {model->mName});
      const TargetRuntimeData& state = *tracker->findTarget(model->mName);
      ASSERT_TRUE(state.mLevelTracked[0]) << age << ", " << k;
      poses[age][k] = state.mPose;
    }
  }
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(poses[1][k].mSO3.coeffs(), poses[0][k].mSO3.coeffs());
    EXPECT_EQ(poses[1][k].mTranslation, poses[0][k].mTranslation);
  }
  EXPECT_LT(KYRTest::RotationErrorDegrees(poses[1][1], next), kMaxRotationErrorDegrees);
}

// A target that moved 30 pixels a frame and stopped in the frame it was
// lost in: the search where its last motion would carry the detection finds
// nothing, the search from the detection finds it within the finer levels'
// reach, and neither search leaves a trace in the point states.
TEST(ImageTargetTrackerHandOver, DetectionOfATargetThatStoppedIsStartedFromAsOneOfThisFrame) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  constexpr double kStepPixels[] = {0.0, 10.0, 20.0, 30.0, 0.0, 0.0};
  constexpr int kLostFrame = 4, kHandOverFrame = 5, kFrames = int(sizeof kStepPixels / sizeof kStepPixels[0]);
  std::vector<SE3> truths;
  std::vector<KYRVision::ImagePyramid> frames;
  double moved = 0.0;
  for (int k = 0; k < kFrames; ++k) {
    moved += kStepPixels[k];
    truths.push_back(SidewaysPose(-0.05, moved));
    frames.push_back(KYRTest::FramePyramid(BlurredFrame(truths.back(), std::uint32_t(1 + k))));
  }
  const SE3 detected = DetectedPose(truths[kLostFrame], 1.0, {1, 2, 0.5});
  SE3 poses[2];
  TargetPointMap points[2];
  for (const int age : {0, 1}) {
    const auto tracker = KYRTest::MakeImageTracker(camera, *model, FrameKey(0), truths[0]);
    for (int k = 0; k < kFrames; ++k) {
      SCOPED_TRACE(testing::Message() << "detection " << age << " frames old, frame " << k);
      if (k == kHandOverFrame) tracker->setTargetPose(model->mName, FrameKey(k - age), detected);
      const std::unordered_set<std::string> asked =
          k == kLostFrame ? std::unordered_set<std::string>{} : std::unordered_set<std::string>{model->mName};
      tracker->track(frames[std::size_t(k)], FrameKey(k), asked);
      if (k != kLostFrame) {
        ASSERT_TRUE(tracker->findTarget(model->mName)->mLevelTracked[0]);
      }
    }
    poses[age] = tracker->findTarget(model->mName)->mPose;
    points[age] = tracker->findTarget(model->mName)->mPoints;
  }
  EXPECT_EQ(poses[1].mSO3.coeffs(), poses[0].mSO3.coeffs());
  EXPECT_EQ(poses[1].mTranslation, poses[0].mTranslation);
  EXPECT_LT(KYRTest::RotationErrorDegrees(poses[1], truths[kHandOverFrame]), kMaxRotationErrorDegrees);
  ASSERT_EQ(points[1].size(), points[0].size());
  for (const auto& [id, point] : points[0]) {
    const auto found = points[1].find(id);
    ASSERT_NE(found, points[1].end()) << id;
    EXPECT_EQ(found->second.mState, point.mState) << id;
  }
}

// The tiled target (a period of 48 pixels at the test's distance) speeds up sideways to 30 pixels a frame, is lost for a
// frame, and the detection of that frame reaches the tracker a frame late,
// 30 pixels behind. Searched from the detection, the coarse level finds the
// copy one period back (18 pixels ahead) before the target; the target's
// last motion says where to look first, in the frame it is handed over in
// and in the next, whose last pose has no motion of its own behind it.
TEST(ImageTargetTrackerHandOver, RepeatingTextureHandedOverBehindIsFoundWhereItsMotionCarriesIt) {
  const KYRTest::TiledTarget& tiled = KYRTest::SharedTiledTarget();
  const std::string& name = tiled.model->mName;
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const auto tracker = KYRTest::MakeImageTracker(camera, *tiled.model);
  constexpr double kStepPixels[] = {0.0, 12.0, 22.0, 30.0, 30.0, 30.0, 30.0, 30.0};
  constexpr int kLostFrame = 5, kFrames = int(sizeof kStepPixels / sizeof kStepPixels[0]);
  constexpr double kStartX = -0.09;
  double moved = 0.0;
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    moved += kStepPixels[k];
    const SE3 truth = SidewaysPose(kStartX, moved);
    if (k == 0) tracker->setTargetPose(name, FrameKey(0), truth);
    if (k == kLostFrame) {
      // Not tracked in this frame; its detection comes with the next one.
      tracker->track(KYRTest::FramePyramid(BlurredFrame(truth, 1 + k, &tiled.scene)), FrameKey(k), {});
      tracker->setTargetPose(name, FrameKey(k), DetectedPose(truth, 1.0, {1, 2, 0.5}));
      continue;
    }
    std::printf("frame %d:", k);
    tracker->track(KYRTest::FramePyramid(BlurredFrame(truth, 1 + k, &tiled.scene)), FrameKey(k), {name});
    ExpectNear(*tracker->findTarget(name), truth);
  }
}

// A detection handed over later than the frame after it is carried by the
// target's last motion over its whole age, and only by a motion that ended
// just before the detection's frame: a target that stopped while it was
// lost is looked for where the detection saw it. Either slip lands the
// search on a copy of the tile.
TEST(ImageTargetTrackerHandOver, RepeatingTextureHandedOverLateIsCarriedOverTheDetectionsAge) {
  const KYRTest::TiledTarget& tiled = KYRTest::SharedTiledTarget();
  const std::string& name = tiled.model->mName;
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  struct Case {
    int detectionAge;     // frames between the detection's frame and the frame it is handed over in
    bool stopsWhileLost;  // the target stands still from the first frame it is not tracked in
  };
  const Case cases[] = {{1, false}, {2, false}, {2, true}};
  constexpr double kSpeedUpPixels[] = {0.0, 12.0, 22.0, 30.0, 30.0};
  constexpr int kFirstLost = int(sizeof kSpeedUpPixels / sizeof kSpeedUpPixels[0]);
  constexpr double kStartX = -0.09;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "detection " << c.detectionAge << " frames old"
                                    << (c.stopsWhileLost ? ", target stopped" : ", target moving"));
    std::printf("detection %d frames old, target %s:", c.detectionAge, c.stopsWhileLost ? "stopped" : "moving");
    // A stopped target is lost for a frame before the detection's, so that its motion ended two frames before.
    const int detectionFrame = kFirstLost + (c.stopsWhileLost ? 1 : 0);
    const int handOverFrame = detectionFrame + c.detectionAge;
    const auto tracker = KYRTest::MakeImageTracker(camera, *tiled.model);
    double moved = 0.0;
    for (int k = 0; k <= handOverFrame + 1; ++k) {
      SCOPED_TRACE(k);
      moved += k < kFirstLost ? kSpeedUpPixels[k] : (c.stopsWhileLost ? 0.0 : 30.0);
      const SE3 truth = SidewaysPose(kStartX, moved);
      if (k == 0) tracker->setTargetPose(name, FrameKey(0), truth);
      if (k == detectionFrame) tracker->setTargetPose(name, FrameKey(k), DetectedPose(truth, 1.0, {1, 2, 0.5}));
      const bool asked = k < kFirstLost || k >= handOverFrame;
      tracker->track(KYRTest::FramePyramid(BlurredFrame(truth, 1 + k, &tiled.scene)), FrameKey(k),
                     asked ? std::unordered_set<std::string>{name} : std::unordered_set<std::string>{});
      if (k >= handOverFrame) ExpectNear(*tracker->findTarget(name), truth);
    }
  }
}

}  // namespace
}  // namespace hand_over
}  // namespace KYRSDK
