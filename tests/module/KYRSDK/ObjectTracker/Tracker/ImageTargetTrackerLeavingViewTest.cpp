#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "FollowedSequence.h"
#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TrackingScene.h"

// The printed photograph leaving the view across an edge of the frame, the
// tracker set up as the tracker node sets it up. A projection outside the
// view is no evidence against a pose: the coarse search must find a target
// the edge cuts, and the frame's support counts only points the level-0
// walk could look at.

namespace KYRSDK {
namespace leaving_view {
namespace {

using KYRVision::SE3;

constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxRelativeTranslationError = 0.005;

struct Slide {
  double distance;      // metres
  double tiltDegrees;
  Eigen::Vector2d direction;  // of the motion in the image, unit
  double startPixels;         // offset of the first frame along it
  std::vector<double> steps;  // pixels moved into each later frame
};

struct Frame {
  SE3 pose;
  double shareInView = 0.0;
  KYRVision::ImagePyramid pyramid;
};

std::vector<Frame> RenderSlide(const Slide& slide, const ImageTargetTrackingModel& model) {
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  std::vector<Frame> frames;
  double offset = slide.startPixels;
  for (std::size_t k = 0; k <= slide.steps.size(); ++k) {
    if (k > 0) offset += slide.steps[k - 1];
    Frame frame;
    frame.pose = KYRTest::PhotoTargetPose(slide.distance, slide.tiltDegrees, 0.0,
                                          slide.direction * offset * slide.distance / camera.fx());
    frame.shareInView = KYRTest::ShareInView(camera, frame.pose, model);
    KYRTest::PhotoFrameOptions options;
    options.noiseSigma = 2.0;
    options.seed = std::uint32_t(1 + k);
    frame.pyramid = KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(frame.pose, options));
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The first frame's pose handed in as a detection of it; the share in view
// of the first frame lost, or 0 when every frame was followed.
double FollowSlide(const std::vector<Frame>& frames, const ImageTargetTrackingModel& model, double followedDownTo) {
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const auto tracker = KYRTest::MakeNodeImageTracker(camera, model, FrameKey(0), frames.front().pose);
  KYRTest::FollowedSequence followed;
  double lostAt = 0.0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "frame " << k << ", " << frames[k].shareInView << " in view");
    tracker->track(frames[k].pyramid, FrameKey(std::int64_t(k)), {model.mName});
    const TargetRuntimeData& state = *tracker->findTarget(model.mName);
    if (frames[k].shareInView >= followedDownTo)
      followed.expectFollowed(state, frames[k].pose, kMaxRotationErrorDegrees, kMaxRelativeTranslationError);
    if (!state.mLevelTracked[0] && lostAt == 0.0) lostAt = frames[k].shareInView;
  }
  std::printf("followed %d frames; worst %.2f deg, %.2f %%; ", followed.tracked, followed.worstRotationDegrees,
              100 * followed.worstRelativeTranslation);
  return lostAt;
}

// 0.4 m away, tilted 20 degrees, sliding out to the left at 6 pixels a
// frame, sharp and steadily lit: the points still in view are as easy to
// match as ever.
TEST(ImageTargetTrackerLeavingView, ATargetSlidingOutOfTheViewIsFollowedDownToUnderHalfInView) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const Slide slide{0.4, 20.0, Eigen::Vector2d(-1.0, 0.0), 240.0, std::vector<double>(16, 6.0)};
  const std::vector<Frame> frames = RenderSlide(slide, *model);
  ASSERT_GT(frames.front().shareInView, 0.7);
  ASSERT_LT(frames.back().shareInView, 0.45);
  const double lostAt = FollowSlide(frames, *model, 0.45);
  std::printf("lost at %.2f in view\n", lostAt);
}

// 0.45 m away, tilted 10 degrees, speeding up to 40 pixels a frame straight
// down until part of it is below the view: in the last frame the coarse
// search must find a target the bottom edge cuts, a frame's motion away from
// the last pose.
TEST(ImageTargetTrackerLeavingView, ATargetSpeedingOutOfTheViewIsFoundWhereTheEdgeCutsIt) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const Slide slide{0.45, 10.0, Eigen::Vector2d(0.0, 1.0), -100.0, {15, 30, 40, 40, 40, 40, 40, 40, 40}};
  const std::vector<Frame> frames = RenderSlide(slide, *model);
  ASSERT_LT(frames.back().shareInView, 0.6);
  FollowSlide(frames, *model, 0.0);
  std::printf("last frame %.2f in view\n", frames.back().shareInView);
}

}  // namespace
}  // namespace leaving_view
}  // namespace KYRSDK
