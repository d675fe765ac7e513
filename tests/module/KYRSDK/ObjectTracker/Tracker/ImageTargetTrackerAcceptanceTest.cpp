#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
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

// Tracked, the pose is near the truth.
void ExpectRight(const TargetRuntimeData& state, const SE3& truth) {
  EXPECT_TRUE(state.mLevelTracked[0]);
  ExpectRightOrLost(state, truth);
}

// A pose handed in as a detection hands one over.
struct Detection {
  Eigen::Quaterniond rotation;  // target to camera
  Eigen::Vector3d translation;  // metres

  SE3 pose() const { return SE3(rotation.normalized(), translation); }
};

// Frames of a hand-held sequence, the first of them detected.
struct HandHeld {
  Detection detected;
  std::vector<Frame> frames;
};

// Tracks the frames one after the other, set up as the tracker node does;
// every frame before the last must be followed. The target's state after the last.
const TargetRuntimeData& TrackHandHeld(ImageTargetTrackerImpl& tracker, const std::string& name,
                                       const HandHeld& sequence) {
  tracker.setTargetPose(name, FrameKey(0), sequence.detected.pose());
  for (std::size_t k = 0; k < sequence.frames.size(); ++k) {
    tracker.track(sequence.frames[k].pyramid(), FrameKey(std::int64_t(k)), {name});
    if (k + 1 < sequence.frames.size()) {
      EXPECT_TRUE(tracker.findTarget(name)->mLevelTracked[0]) << "frame " << k;
    }
  }
  return *tracker.findTarget(name);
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

// Hand-held frames where the coarse search misses the target from the start
// it tries first and finds it from the other: a slow target, searched from
// its last pose first, turned 13 and 18 degrees, so the prediction finds it;
// a target moving 17 to 23 pixels a frame, searched from the prediction
// first, is found from its last pose. Measured 0.15, 0.05 and 0.14 degrees
// off; searched from the first start again, the target is lost or ends 3.5
// degrees off.
TEST(ImageTargetTrackerAcceptance, ATargetTheCoarseSearchMissesFromOneTrackedStartIsFoundFromTheOther) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const HandHeld sequences[] = {
      // Turned 13 degrees.
      {{{0.842132223, 0.198675545, 0.409725106, -0.288906012}, {-0.058833369, 0.097988777, 0.575796936}},
       {{{0.832482037, 0.173156890, 0.430056599, -0.303383704}, {-0.059710648, 0.100090757, 0.574502054}, 0, 0.050969,
         0.959320, 191017130u},
        {{0.838334130, 0.184927483, 0.311336116, -0.407513847}, {-0.055640506, 0.100113973, 0.569919650}, 0, 0.145543,
         0.961535, 4276735638u}}},
      // Turned 18 degrees under a gain of 1.5.
      {{{0.501347863, -0.499494549, 0.099201385, -0.699510258}, {-0.010679027, -0.084441042, 0.646683144}},
       {{{0.485318596, -0.495250665, 0.068751571, -0.717262755}, {-0.008755304, -0.082367070, 0.648770931}, 0, 0.136364,
         1.515283, 3365429912u},
        {{0.502208285, -0.484698165, 0.054600728, -0.714054121}, {-0.007033968, -0.077812506, 0.640671278}, 0, 0.136167,
         1.490868, 4034732621u},
        {{0.563697787, -0.338009504, 0.068823149, -0.750504999}, {-0.005853344, -0.072026557, 0.630379263}, 1, 0.166324,
         1.509837, 3085124603u}}},
      // Moving 17 to 23 pixels a frame.
      {{{0.678029030, -0.326407874, 0.001134676, 0.658584275}, {0.053565905, 0.068042758, 0.680794686}},
       {{{0.681907702, -0.391826005, 0.030926735, 0.616861253}, {0.053285177, 0.068270987, 0.681217676}, 3, 0.881164,
         1.134421, 405402858u},
        {{0.672748710, -0.390606642, 0.019647633, 0.628052224}, {0.059805609, 0.088830540, 0.679024912}, 2, 0.723363,
         1.131261, 319907070u},
        {{0.661370804, -0.395900906, 0.005442718, 0.637041215}, {0.041000395, 0.085583437, 0.683905811}, 2, 0.645603,
         1.129502, 454146907u}}},
  };
  for (const HandHeld& sequence : sequences) {
    SCOPED_TRACE(testing::Message() << "noise seed " << sequence.frames.back().noiseSeed);
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model);
    ExpectRight(TrackHandHeld(*tracker, model->mName, sequence), sequence.frames.back().pose());
  }
}

// The plane's two solutions are weighed by the frame's support at level 0;
// only supports within 0.02 of each other count as equal, and then the one
// nearer the last tracked pose is kept, or without one the better fit. In
// these frames the pass ends on the solution nearer that pose, and the other
// one is better supported by 0.025 to 0.13, so it is taken. After a jump of
// 17 degrees under blur (0.42 against 0.55) it is refined to 0.27 degrees
// off; for a target moving 32 pixels a frame out of the view (0.92 against
// 0.945) it is 0.62 degrees off, where the solution kept would be 10.7. A
// detection 14 to 26 degrees off, handed in for its own frame, is refined to
// a pose 2 to 13 degrees off with 0.89 to 0.92; the other solution, at 0.95
// to 0.97, is taken and its pass refused: nothing is reported.
TEST(ImageTargetTrackerAcceptance, OfThePlanesTwoSolutionsTheBetterSupportedIsTakenUnlessTheSupportsAreEqual) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const HandHeld followed[] = {
      // Jumped 17 degrees.
      {{{0.939902761, 0.296539595, -0.164259134, -0.040816736}, {0.120650219, 0.025236245, 0.516830836}},
       {{{0.918588986, 0.341318073, -0.196631593, -0.032128866}, {0.118555262, 0.024836852, 0.517762067}, 1, 0.435491,
         1.132438, 3304034119u},
        {{0.914455076, 0.343223308, -0.197587327, -0.083240150}, {0.125212394, 0.038746996, 0.513920348}, 2, 0.699753,
         1.124224, 2322824970u},
        {{0.950043318, 0.235728797, -0.096082499, -0.180603937}, {0.119266421, 0.054807403, 0.508049486}, 3, 0.757736,
         1.116887, 3236061249u}}},
      // Moving 32 pixels a frame out of the view.
      {{{0.741702340, -0.005913624, -0.083353797, -0.665503428}, {-0.035349163, -0.014107131, 0.419958975}},
       {{{0.736491830, -0.022547301, -0.091575186, -0.669839823}, {-0.033462129, -0.012306122, 0.420006574}, 4,
         1.126034, 1.163894, 3270006873u},
        {{0.717009376, -0.019337456, -0.112274255, -0.687690417}, {-0.046105941, 0.005721247, 0.412322121}, 4, 1.211187,
         1.165054, 3200796292u},
        {{0.689616687, -0.009446586, -0.151560998, -0.708074043}, {-0.054869750, 0.025924454, 0.410765418}, 4, 1.211187,
         1.162658, 1305571146u},
        {{0.676985695, -0.007357295, -0.168604337, -0.716385941}, {-0.050014007, 0.038634852, 0.411491291}, 2, 0.743558,
         1.159030, 3533481172u},
        {{0.651885368, -0.013832303, -0.172322544, -0.738348885}, {-0.046425035, 0.047840583, 0.415949876}, 2, 0.525225,
         1.154389, 1087538875u},
        {{0.622151401, -0.027601521, -0.177396564, -0.762034284}, {-0.031342105, 0.064890832, 0.421906366}, 4, 1.211187,
         1.158511, 3699179556u},
        {{0.618780922, -0.044291288, -0.153506726, -0.769145069}, {-0.015411202, 0.081121544, 0.422186735}, 4, 1.211187,
         1.159742, 2879338408u},
        {{0.624275755, -0.067099496, -0.148168835, -0.764083396}, {-0.010154275, 0.100672458, 0.411476212}, 4, 1.211187,
         1.179563, 2571951575u}}},
  };
  for (const HandHeld& sequence : followed) {
    SCOPED_TRACE(testing::Message() << "noise seed " << sequence.frames.back().noiseSeed);
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model);
    ExpectRight(TrackHandHeld(*tracker, model->mName, sequence), sequence.frames.back().pose());
  }
  const HandHeld farOffDetections[] = {
      {{{0.287135409, -0.086923313, -0.222884336, 0.927534456}, {-0.093973848, -0.100794395, 0.665160530}},
       {{{0.364811692, 0.015184768, -0.394801669, 0.843097560}, {-0.097110921, -0.100021423, 0.666861071}, 1, 0.197055,
         1.058590, 3921100151u}}},
      {{{0.983723318, 0.004692655, -0.131135850, -0.122759121}, {-0.024311612, -0.019917826, 0.611565381}},
       {{{0.943295032, -0.005720072, -0.203761877, -0.261997827}, {-0.024488834, -0.019802853, 0.611662044}, 1,
         0.422190, 0.915107, 2217106728u}}},
      {{{0.838343307, -0.227702556, 0.494278629, 0.031948117}, {-0.022987266, -0.125473094, 0.665151978}},
       {{{0.876307104, -0.206522644, 0.430827776, -0.061819782}, {-0.021677117, -0.124961343, 0.667059034}, 0, 0.062095,
         0.684554, 4285619953u}}},
  };
  for (const HandHeld& sequence : farOffDetections) {
    SCOPED_TRACE(testing::Message() << "noise seed " << sequence.frames.back().noiseSeed);
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model);
    ExpectRightOrLost(TrackHandHeld(*tracker, model->mName, sequence), sequence.frames.back().pose());
  }
}

// Detections handed in for their own frame, many degrees off, of targets
// nearly facing the camera. Taken as it is, the detection 12.85 degrees off
// ends 12.1 degrees off with a support of 0.90; weighed against the pass
// from its coarse search, which the frame supports fully, it is not kept.
// Where the plane's two solutions lie close, a pass from the detection can
// stop between them with nearly every point as an inlier: the one 16.85
// degrees off ends 10.8 degrees off with a support of 0.98 and an inlier
// error of 1.17 px, against 0.995 and 0.80 px for its flipped solution and
// 0.995 and 0.68 px for the pass from the coarse search (0.11 degrees off).
// Supports this close are equal; nearness to the detection, which lies
// nearer the wrong pose, kept it, the closer inliers do not.
TEST(ImageTargetTrackerAcceptance, AFarOffDetectionOfTheFrameIsWeighedAgainstItsCoarseSearch) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  // 0.395 m away, 3 cm left of centre, tilted 8.6 degrees about an axis 215
  // degrees round from the image's x axis, turned 18.8 degrees in its plane.
  const double azimuth = 215.0 * KYRTest::kPi / 180;
  const Eigen::Quaterniond facing(
      Eigen::AngleAxisd(8.6 * KYRTest::kPi / 180, Eigen::Vector3d(std::cos(azimuth), std::sin(azimuth), 0.0)) *
      Eigen::AngleAxisd(18.8 * KYRTest::kPi / 180, Eigen::Vector3d::UnitZ()));
  const Eigen::Vector3d facingAt(-0.03, 0.0, 0.395);
  // Turned about an axis mostly in the image plane, shifted 1.7 mm.
  const Eigen::Quaterniond detectionError(
      Eigen::AngleAxisd(16.85 * KYRTest::kPi / 180, Eigen::Vector3d(0.63, -0.73, -0.29).normalized()));
  const HandHeld detections[] = {
      // Tilted 3.2 degrees.
      {{{0.58153143882551872, 0.047596511669634065, 0.069880660712157788, 0.80911831705433346},
        {-0.018067708554671814, -0.0068582779687143963, 0.36127293152534673}},
       {{{0.52187823389223464, -0.019940808868568052, 0.019300115189644466, 0.85256845982293761},
         {-0.01747021163863767, -0.0075339495565041126, 0.36375604974456366}, 1, 0.35329520131524461,
         0.99534966424435067, 1099852615u}}},
      // Tilted 8.6 degrees, sharp, under a gain of 1.13.
      {{detectionError * facing, facingAt + Eigen::Vector3d(0.001, -0.001, 0.001)},
       {{facing, facingAt, 0, 0.0, 1.13, 1u}}},
  };
  for (const HandHeld& sequence : detections) {
    SCOPED_TRACE(testing::Message() << "noise seed " << sequence.frames.back().noiseSeed);
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model);
    ExpectRight(TrackHandHeld(*tracker, model->mName, sequence), sequence.frames.back().pose());
  }
}

// A target moving 39 pixels a frame under 5 px of blur, 76 % in view: the
// coarse search finds it from neither tracked start, the blind pass is
// refused, and the search around the last pose finds it. That pass must
// start from the frame's point states, not from the marks the refused pass
// left: from those it is refused too. Followed from a detection of the
// first frame, and from the truth of the fourth.
TEST(ImageTargetTrackerAcceptance, ARefusedPassLeavesNoMarksOnItsFallback) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const std::vector<Frame> frames = {
      {{0.59800333327269084, -0.38963175404884104, 0.13374384273626069, -0.68752577708891238},
       {0.016425757455550173, -0.085810416513035281, 0.44803401682596872}, 1, 0.37953807397679129, 1.0448051711462156,
       1623329160u},
      {{0.59724619571603921, -0.3858964585347886, 0.13021168805446626, -0.69096007213661281},
       {0.010056486119306342, -0.082910749151684587, 0.44593251932457917}, 1, 0.34156928479300808, 1.0545484017030209,
       2651023256u},
      {{0.59887534175976642, -0.36702772142769663, 0.12555381458706158, -0.70062487564912646},
       {-0.0067227285681466511, -0.076006737300228944, 0.44674292983851188}, 3, 0.91758091671044406,
       1.0370201456507135, 305619163u},
      {{0.58969183426185767, -0.36054768974952661, 0.12170692539357286, -0.71235969027760715},
       {-0.016313504450203589, -0.094046381884360361, 0.4534720353201227}, 3, 0.9614531368030832, 1.0390360804645589,
       4004340563u},
      {{0.55867792603580457, -0.34771236668952826, 0.12901765609470495, -0.74184198413633062},
       {-0.023424676428363933, -0.11131045746416582, 0.45166728529561651}, 3, 0.94859923040799421,
       1.0325222119224036, 3900685640u},
      {{0.52217387060641862, -0.34046696550944433, 0.12236156934697114, -0.77229809050628129},
       {-0.010707900085752883, -0.13629252553199833, 0.44781386361139214}, 5, 1.4467571801712986, 1.040852031186863,
       438235680u},
  };
  const Detection firstDetected{{0.62927876860204146, -0.3661332824118016, 0.09831280920401668, -0.67844619716192145},
                                {0.018260744703241936, -0.085299873621285757, 0.44848828929622814}};
  const HandHeld sequences[] = {
      {firstDetected, frames},
      {{frames[3].rotation, frames[3].translation}, {frames.begin() + 3, frames.end()}},
  };
  for (const HandHeld& sequence : sequences) {
    SCOPED_TRACE(testing::Message() << sequence.frames.size() << " frames");
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model);
    ExpectRight(TrackHandHeld(*tracker, model->mName, sequence), sequence.frames.back().pose());
  }
}

// Frames where the coarse search finds the target from no start and the
// blind pass decides: it starts from the frame's best guess. A target
// leaving the view at 20 to 32 pixels a frame, 30 % in view in the last
// frame, where the prediction fails, is found from where its last motion
// carries it (0.69 degrees off; from its last pose, lost). A target tilted
// 60 degrees, 38 then 20 pixels a frame under blur, where the prediction
// succeeds and its coarse search fails, is found from the prediction (0.10
// degrees off; from any other start, lost). Followed from the truth of the
// first frame.
TEST(ImageTargetTrackerAcceptance, ABlindPassStartsFromTheFramesBestGuess) {
  const auto model = KYRTest::TrackingModel(KYRTest::PhotoTarget());
  const KYRVision::Camera camera = KYRTest::PhotoFrameCamera();
  const HandHeld sequences[] = {
      // Leaving the view.
      {{{0.94143517931889109, -0.069864667168126005, -0.063123858281067063, -0.3237809598138936},
        {0.33253132297503779, 0.052386476064648045, 0.69255146495486997}},
       {{{0.94143517931889109, -0.069864667168126005, -0.063123858281067063, -0.3237809598138936},
         {0.33253132297503779, 0.052386476064648045, 0.69255146495486997}, 3, 0.76497978494850893,
         1.1708887817226845, 2983787677u},
        {{0.93799500843837946, -0.059466795272180267, -0.058009519629869256, -0.33654711414162053},
         {0.36217412656816123, 0.058630983818921074, 0.68635472032736822}, 4, 1.0916978897743794,
         1.1837130502585556, 3711588745u},
        {{0.9265675001249839, -0.065334300963497072, -0.050627899447013881, -0.36693448001970597},
         {0.3976323073569753, 0.068327000270458044, 0.68598192948638737}, 4, 1.2122152304878635,
         1.1954620326668526, 2137964392u}}},
      // Tilted 60 degrees.
      {{{0.58638028048436364, 0.19740808696827949, 0.45938006835247452, -0.637305395127861},
        {-0.083049770686714278, 0.14654440751032879, 0.55135720397951382}},
       {{{0.58638028048436364, 0.19740808696827949, 0.45938006835247452, -0.637305395127861},
         {-0.083049770686714278, 0.14654440751032879, 0.55135720397951382}, 5, 1.4197514915354263,
         1.0343632953233579, 248375841u},
        {{0.5999708705234108, 0.17447450145466897, 0.46857085733338621, -0.62452778522927288},
         {-0.073119699618148987, 0.16268327528407264, 0.55533178075164391}, 2, 0.74525315171423956,
         1.0032358697266488, 524599820u}}},
  };
  for (const HandHeld& sequence : sequences) {
    SCOPED_TRACE(testing::Message() << "noise seed " << sequence.frames.back().noiseSeed);
    const auto tracker = KYRTest::MakeNodeImageTracker(camera, *model);
    ExpectRight(TrackHandHeld(*tracker, model->mName, sequence), sequence.frames.back().pose());
  }
}

}  // namespace
}  // namespace acceptance
}  // namespace KYRSDK
