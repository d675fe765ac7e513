#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cstdio>
#include <iterator>
#include <vector>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TrackerSetUp.h"
#include "TrackingFrames.h"
#include "support/TestSupport.h"
#include "support/TrackingScene.h"

// Frames where no start survives the coarse search: a tracked target after a
// sudden turn under blur, a detection handed over a frame late. The pass from
// the last or handed-in pose can end far off with many of the matches as
// inliers (15 and 14 degrees off with 77 and 114 of 200, and the plane's
// flipped pose 34 degrees off with 154), so what is reported must be what
// the frame supports, or nothing. A target followed out of the view can land
// on the flipped pose with nearly every match behind it: there the last
// tracked pose decides.

namespace KYRSDK {
namespace acceptance {
namespace {

using KYRVision::SE3;

// Reported tracked, a pose is within this of the truth.
constexpr double kMaxRotationErrorDegrees = 2.0;
constexpr double kMaxRelativeTranslationError = 0.02;

// One frame of the photograph target: its pose and how it was exposed.
struct Frame {
  Eigen::Quaterniond rotation;  // target to camera
  Eigen::Vector3d translation;  // metres
  int motionBlurPixels;
  double blurSigma;
  double gain;
  std::uint32_t noiseSeed;

  SE3 pose() const { return SE3(rotation.normalized(), translation); }
  KYRVision::ImagePyramid pyramid() const {
    KYRTest::PhotoFrameOptions options;
    options.motionBlurPixels = motionBlurPixels;
    options.blurSigma = blurSigma;
    options.gain = gain;
    options.noiseSigma = 2.0;
    options.seed = noiseSeed;
    return KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(pose(), options));
  }
};

// Tracked, the pose is near the truth; lost is right too.
void ExpectRightOrLost(const TargetRuntimeData& state, const SE3& truth) {
  if (!state.mLevelTracked[0]) {
    std::printf("  lost\n");
    return;
  }
  const double rotation = KYRTest::RotationErrorDegrees(state.mPose, truth);
  const double translation = KYRTest::RelativeTranslationError(state.mPose, truth);
  std::printf("  tracked %.2f deg, %.2f %% off (%d inliers)\n", rotation, 100 * translation,
              int(state.mInlierCount[0]));
  EXPECT_LT(rotation, kMaxRotationErrorDegrees);
  EXPECT_LT(translation, kMaxRelativeTranslationError);
}

// A target tracked in the frame before, then turned 5 to 10 degrees and
// blurred: the coarse search finds it from neither the last pose nor the
// prediction. The pass from the last pose is refused; a search around it
// may still find the target.
TEST(ImageTargetTrackerAcceptance, APassTheCoarseSearchFoundNoStartForIsReportedOnlyWhenTheFrameSupportsIt) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  struct Case {
    Frame before, now;
  };
  const Case cases[] = {
      {{{0.736199815, 0.058166174, 0.347191453, 0.578000539}, {-0.046352824, -0.085271830, 0.397941570}, 0, 0.087657,
        1.081154, 3206342906u},
       {{0.674530819, 0.119015846, 0.485628694, 0.543146550}, {-0.046628781, -0.087629242, 0.401897057}, 0, 0.085157,
        1.073928, 4055633942u}},
      {{{0.598875342, -0.367027721, 0.125553815, -0.700624876}, {-0.006722729, -0.076006737, 0.446742930}, 3,
        0.917581, 1.037020, 305619163u},
       {{0.589691834, -0.360547690, 0.121706925, -0.712359690}, {-0.016313504, -0.094046382, 0.453472035}, 3,
        0.961453, 1.039036, 4004340563u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "noise seed " << c.now.noiseSeed);
    const auto tracker = KYRTest::MakeImageTracker(camera, *model, FrameKey(0), c.before.pose());
    tracker->track(c.before.pyramid(), FrameKey(0), {model->mName});
    ASSERT_TRUE(tracker->findTarget(model->mName)->mLevelTracked[0]);
    tracker->track(c.now.pyramid(), FrameKey(1), {model->mName});
    ExpectRightOrLost(*tracker->findTarget(model->mName), c.now.pose());
  }
}

// The target 0.42 m away, tilted 15 to 20 degrees, moved 25 pixels since a
// good detection (0.34 degrees, 2 mm off) of the frame before, blurred; the
// coarse search misses it from the detection, and a pass from there settles
// on the plane's flipped pose.
TEST(ImageTargetTrackerAcceptance, AHandOverTheCoarseSearchMissedDoesNotKeepThePlanesFlippedPose) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  constexpr double kDistance = 0.42;
  // The camera turned 168 degrees about its axis, so the target tilts about a nearly horizontal line.
  const Eigen::Quaterniond spin(Eigen::AngleAxisd(167.919276 * KYRTest::kPi / 180, Eigen::Vector3d::UnitZ()));
  const auto turned = [&](const SE3& pose) { return SE3(spin * pose.mSO3, spin * pose.mTranslation); };
  const Eigen::Vector2d offset(0.018691618, -0.003511780);
  const SE3 before = turned(KYRTest::PhotoTargetPose(kDistance, 15.220125, 7.768797, offset));
  const SE3 now = turned(KYRTest::PhotoTargetPose(
      kDistance, 19.933135, 9.949401, offset + Eigen::Vector2d(3.758081, -25.0) * kDistance / camera.fx()));
  const Eigen::Quaterniond detectionError(
      Eigen::AngleAxisd(0.34 * KYRTest::kPi / 180, Eigen::Vector3d(0.805576791, 0.178915302, 0.564832141)));
  const SE3 detected(detectionError * before.mSO3, before.mTranslation + Eigen::Vector3d(0.0012, -0.0012, 0.001));

  KYRTest::PhotoFrameOptions options;
  options.motionBlurPixels = 3;
  options.blurSigma = 1.5;
  options.gain = 0.91;
  options.noiseSigma = 2.0;
  options.seed = 57;
  const auto tracker = KYRTest::MakeImageTracker(camera, *model, FrameKey(0), detected);
  tracker->track(KYRTest::FramePyramid(KYRTest::RenderPhotoFrame(now, options)), FrameKey(1), {model->mName});
  ExpectRightOrLost(*tracker->findTarget(model->mName), now);
}

// The target 0.66 to 0.70 m away, turning from 25 to 42 degrees tilt as it
// leaves the view at up to 30 pixels a frame, blurred, followed from a
// detection ten frames before. In the last frame, 46 % in view, the pass
// from the prediction settles on the plane's flipped pose, 48 degrees off,
// with all but one of the matches as inliers: only nearness to the last
// tracked pose tells the two solutions apart.
TEST(ImageTargetTrackerAcceptance, ATargetTurningOutOfTheViewIsNotFollowedToThePlanesFlippedPose) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const Frame frames[] = {
      {{0.524031889, -0.219367849, 0.014387949, -0.822837355}, {0.279299918, 0.238127532, 0.689282775}, 4, 1.125637,
       1.304184, 1459918642u},
      {{0.543796289, -0.208387475, -0.032306589, -0.812290921}, {0.248602245, 0.224671255, 0.691380978}, 4, 1.125637,
       1.061523, 1879362135u},
      {{0.540522719, -0.195256675, -0.068947514, -0.815448503}, {0.225301845, 0.210335440, 0.695293570}, 3, 0.945697,
       1.067071, 3640111365u},
      {{0.556896652, -0.190421508, -0.091196460, -0.803298807}, {0.198668739, 0.188063531, 0.695461854}, 4, 1.125637,
       1.053523, 1192483946u},
      {{0.559277167, -0.185125008, -0.121750160, -0.798820806}, {0.169796315, 0.172742992, 0.695425867}, 4, 1.057071,
       1.051543, 3822782399u},
      {{0.555951895, -0.173347462, -0.149210983, -0.799127168}, {0.134484241, 0.176030351, 0.691361458}, 4, 1.125637,
       1.067294, 2628785880u},
      {{0.569574549, -0.166839415, -0.175009558, -0.785570555}, {0.100372923, 0.182479079, 0.689973905}, 4, 1.125637,
       1.059637, 3792504566u},
      {{0.584455244, -0.182649646, -0.178954346, -0.770082149}, {0.090973257, 0.194213371, 0.689370679}, 2, 0.493019,
       1.055844, 1160015459u},
      {{0.595032579, -0.198618012, -0.207153910, -0.750715907}, {0.079655087, 0.207908601, 0.685119912}, 2, 0.603338,
       1.049095, 1019689648u},
      {{0.608033353, -0.233735893, -0.223229565, -0.725142424}, {0.064799754, 0.234409569, 0.674997059}, 4, 1.086106,
       1.052227, 2822436702u},
      {{0.580525796, -0.274812512, -0.232307234, -0.730411687}, {0.051998938, 0.261923394, 0.664712591}, 4, 1.125637,
       1.058397, 3717014219u},
  };
  const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model, FrameKey(0), frames[0].pose());
  const std::size_t last = std::size(frames) - 1;
  for (std::size_t k = 0; k < last; ++k) {
    SCOPED_TRACE(k);
    tracker->track(frames[k].pyramid(), FrameKey(std::int64_t(k)), {model->mName});
    ASSERT_TRUE(tracker->findTarget(model->mName)->mLevelTracked[0]);
  }
  tracker->track(frames[last].pyramid(), FrameKey(std::int64_t(last)), {model->mName});
  ExpectRightOrLost(*tracker->findTarget(model->mName), frames[last].pose());
}

}  // namespace
}  // namespace acceptance
}  // namespace KYRSDK
