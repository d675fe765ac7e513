#include <gtest/gtest.h>

#include <cstdio>
#include <map>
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

// The printed photograph tilted 20 to 45 degrees, 0.4 m away, moved 90
// pixels sideways between two frames. A plane seen at an angle has a second
// pose, its tilt flipped, that explains nearly the same image points: from a
// prediction with the tilt 40 to 105 degrees off, refinement can settle
// there, 40 to 98 degrees off with most of the matches as inliers. The pass
// weighs the flipped solution where the normal turned further than a target
// turns, and the frame's support decides between the two.

// Its own namespace: the test program's files share one translation unit in unity builds.
namespace KYRSDK {
namespace mirror_test {
namespace {

using KYRVision::SE3;

constexpr double kDistance = 0.4;  // metres
const Eigen::Vector2d kFirstOffset(-0.02, -0.01), kSecondOffset(0.04, -0.01);  // metres across the view
// The target's tilt, and the tilt of the start the second frame is refined from.
struct FarOffStart {
  double tiltDegrees;
  double startTiltDegrees;
};
constexpr FarOffStart kFarOffStarts[] = {{45.0, -60.0}, {45.0, -40.0}, {45.0, -20.0}, {22.0, -42.0}, {20.0, -40.0}};
// Detections of the second frame this far off that the tracker takes over
// (from 105 and 65 degrees off at a 45-degree tilt it reports the target lost).
constexpr FarOffStart kFarOffDetections[] = {{45.0, -40.0}, {22.0, -42.0}, {20.0, -40.0}};
constexpr double kTilts[] = {45.0, 22.0, 20.0};
// Targets really turning fast about their horizontal axis, through the head-on view.
const std::vector<double> kTurns[] = {{50.0, 32.0, 14.0, -4.0, -22.0, -40.0}, {52.0, 26.0, 0.0, -26.0, -52.0}};
// Measured: from the far-off starts at most 0.34 degrees and 0.06 % of the
// distance, from the far-off detections 0.45 degrees and 0.05 %; turning,
// 0.47 degrees and 0.15 % in the worst frame.
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxTurnRotationErrorDegrees = 0.75;
constexpr double kMaxRelativeTranslationError = 0.005;

// Two frames of a target at one tilt, moved sideways between them.
struct MovedTarget {
  SE3 firstPose, secondPose;
  KYRVision::ImagePyramid firstFrame{4, 0.5}, secondFrame{4, 0.5};
};

struct Turn {
  std::vector<SE3> poses;
  std::vector<KYRVision::ImagePyramid> frames;
};

struct Scene {
  std::unique_ptr<ImageTargetTrackingModel> model;
  std::map<double, MovedTarget> moved;  // by tilt
  std::vector<Turn> turns;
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
    for (const double tilt : kTilts) {
      MovedTarget& target = s.moved[tilt];
      target.firstPose = KYRTest::PhotoTargetPose(kDistance, tilt, 0.0, kFirstOffset);
      target.secondPose = KYRTest::PhotoTargetPose(kDistance, tilt, 0.0, kSecondOffset);
      target.firstFrame = Pyramid(target.firstPose, 1);
      target.secondFrame = Pyramid(target.secondPose, 2);
    }
    for (const std::vector<double>& tilts : kTurns) {
      Turn& turn = s.turns.emplace_back();
      for (const double tilt : tilts) {
        turn.poses.push_back(KYRTest::PhotoTargetPose(kDistance, tilt, 0.0, Eigen::Vector2d(0.0, -0.01)));
        turn.frames.push_back(Pyramid(turn.poses.back(), std::uint32_t(10 + turn.frames.size())));
      }
    }
    return s;
  }();
  return scene;
}

TEST(ImageTargetTrackerMirror, AFarOffStartFindsTheTrueTiltAndARealFastTurnIsFollowed) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::string& name = scene.model->mName;

  // The second frame searched at the coarse level and tracked below it from
  // a start whose tilt is far off, as after a bad prediction, with the first
  // frame's pose as the last tracked one.
  for (const FarOffStart& c : kFarOffStarts) {
    SCOPED_TRACE(testing::Message() << "tilt " << c.tiltDegrees << ", start tilt " << c.startTiltDegrees);
    const MovedTarget& target = scene.moved.at(c.tiltDegrees);
    const auto tracker = KYRTest::MakeImageTracker(camera, *scene.model, FrameKey(0), target.firstPose);
    tracker->track(target.firstFrame, FrameKey(0), {name});
    TargetRuntimeData& state = *tracker->findTarget(name);
    ASSERT_TRUE(state.mLevelTracked[0]);

    ImageTargetTrackerImpl::Start start{KYRTest::PhotoTargetPose(kDistance, c.startTiltDegrees, 0.0, kSecondOffset),
                                        TrackingStart::kPrediction};
    state.prepare(2);
    ASSERT_TRUE(tracker->trackLevel(state, 2, tracker->levelCamera(2), target.secondFrame.getImage(2),
                                    tracker->mParameters.mSearchRadius[2], start.mPose));
    SE3 pose;
    const bool tracked = tracker->trackFromStart(target.secondFrame, state, start, pose);
    const double rotation = KYRTest::RotationErrorDegrees(pose, target.secondPose);
    const double translation = KYRTest::RelativeTranslationError(pose, target.secondPose);
    std::printf("tilt %.0f deg, start tilt %.0f deg: %s, %llu inliers, %.2f deg, %.2f %%\n", c.tiltDegrees,
                c.startTiltDegrees, tracked ? "tracked" : "lost", static_cast<unsigned long long>(state.mInlierCount[0]),
                rotation, 100 * translation);
    EXPECT_TRUE(tracked);
    EXPECT_LT(rotation, kMaxRotationErrorDegrees);
    EXPECT_LT(translation, kMaxRelativeTranslationError);
  }

  // 18 and 26 degrees a frame are real turns: every frame tracked as accurately.
  for (const Turn& turn : scene.turns) {
    const double degreesPerFrame = KYRTest::RotationErrorDegrees(turn.poses[1], turn.poses[0]);
    SCOPED_TRACE(testing::Message() << "turning " << degreesPerFrame << " degrees a frame");
    const auto tracker = KYRTest::MakeImageTracker(camera, *scene.model, FrameKey(0), turn.poses[0]);
    KYRTest::FollowedSequence followed;
    for (std::size_t k = 0; k < turn.poses.size(); ++k) {
      SCOPED_TRACE(k);
      tracker->track(turn.frames[k], FrameKey(std::int64_t(k)), {name});
      followed.expectFollowed(*tracker->findTarget(name), turn.poses[k], kMaxTurnRotationErrorDegrees,
                              kMaxRelativeTranslationError);
    }
    std::printf("turning %.0f deg a frame: %d of %zu frames tracked; worst %.2f deg, %.2f %%\n", degreesPerFrame,
                followed.tracked, turn.poses.size(), followed.worstRotationDegrees,
                100 * followed.worstRelativeTranslation);
  }
}

// A detection of the frame with its tilt as far off: no tracked pose
// decides between the plane's two solutions, and the coarse search from the
// detection settles on the same flipped one; the weighing of both at full
// resolution finds the true tilt.
TEST(ImageTargetTrackerMirror, ADetectionOfTheFrameWithItsTiltFarOffIsTrackedAtTheTrueTilt) {
  const Scene& scene = SharedScene();
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::string& name = scene.model->mName;
  for (const FarOffStart& c : kFarOffDetections) {
    SCOPED_TRACE(testing::Message() << "tilt " << c.tiltDegrees << ", detected tilt " << c.startTiltDegrees);
    const MovedTarget& target = scene.moved.at(c.tiltDegrees);
    const SE3 detected = KYRTest::PhotoTargetPose(kDistance, c.startTiltDegrees, 0.0, kSecondOffset);
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *scene.model, FrameKey(1), detected);
    tracker->track(target.secondFrame, FrameKey(1), {name});
    const TargetRuntimeData& state = *tracker->findTarget(name);
    ASSERT_TRUE(state.mLevelTracked[0]);
    const double rotation = KYRTest::RotationErrorDegrees(state.mPose, target.secondPose);
    const double translation = KYRTest::RelativeTranslationError(state.mPose, target.secondPose);
    std::printf("tilt %.0f deg, detected tilt %.0f deg: %.2f deg, %.2f %%\n", c.tiltDegrees, c.startTiltDegrees,
                rotation, 100 * translation);
    EXPECT_LT(rotation, kMaxRotationErrorDegrees);
    EXPECT_LT(translation, kMaxRelativeTranslationError);
  }
}

}  // namespace
}  // namespace mirror_test
}  // namespace KYRSDK
