#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "QRCode/QRCodeFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::QRCodeTrackerImpl;
using KYRSDK::QRCodeTrackingTarget;
using KYRTest::QRPoseAt;

constexpr double kMaxRotationErrorDegrees = 2.0;
constexpr double kMaxRelativeTranslationError = 0.02;
constexpr double kBlurSigma = 0.6;
constexpr double kNoiseSigma = 2.0;
const std::string kName = "T";

// A symbol target, its tracking model as the target manager builds it, and a
// tracker on the test camera with that one target.
class QRCodeTracker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sTarget = KYRTest::LoadedQRTarget(61);
    sTarget->mName = kName;
    sModel = std::make_unique<KYRSDK::QRCodeTargetTrackingModel>(4, 0.5);
    KYRSDK::fillQRCodeTrackingModel(*sModel, *sTarget);
    sFaceOn = std::make_unique<KYRVision::ImagePyramid>(pyramidOf(render(KYRTest::QRTestCamera(), FaceOnPose())));
  }
  static void TearDownTestSuite() {
    sFaceOn.reset();
    sModel.reset();
    sTarget.reset();
  }
  static KYRVision::SE3 FaceOnPose() { return QRPoseAt(KYRTest::QRTestCamera(), {320, 240}, 5.0, 0, 0); }
  static std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> sTarget;
  static std::unique_ptr<KYRSDK::QRCodeTargetTrackingModel> sModel;
  // The symbol seen face on at FaceOnPose, rendered once for the suite.
  static std::unique_ptr<KYRVision::ImagePyramid> sFaceOn;

  QRCodeTracker() {
    mTracker.initialize(0.5);
    mTracker.addTarget(sModel.get());
    mTracker.seed(3);
  }

  const QRCodeTrackingTarget& target() const { return mTracker.targets().at(kName); }

  static KYRVision::ImagePyramid pyramidOf(const KYRVision::ImageGray& frame, std::uint8_t levels = 3) {
    KYRVision::ImagePyramid pyramid(levels, 0.5);
    EXPECT_TRUE(pyramid.build(frame));
    return pyramid;
  }
  static KYRVision::ImageGray render(const KYRVision::Camera& camera, const KYRVision::SE3& pose) {
    return KYRTest::RenderQRFrame(camera, {KYRTest::PlaceQRSymbol(*sTarget, pose)}, kBlurSigma, kNoiseSigma);
  }

  // Exact observations of the first `count` blocks at level 0.
  std::vector<KYRSDK::QRCodeBlockMatch> exactMatches(const KYRVision::SE3& pose, std::size_t count) const {
    std::vector<KYRSDK::QRCodeBlockMatch> matches;
    for (const Eigen::Vector2i& block : target().blocks) {
      if (matches.size() == count) break;
      const Eigen::Vector3d point = sTarget->mModel->mModules[block.y() * 25 + block.x()].mCornersModel[2];
      matches.push_back({point, mCamera.project(pose * point)});
    }
    return matches;
  }

  const KYRVision::Camera mCamera = KYRTest::QRTestCamera();
  QRCodeTrackerImpl mTracker{&mCamera};
};
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> QRCodeTracker::sTarget;
std::unique_ptr<KYRSDK::QRCodeTargetTrackingModel> QRCodeTracker::sModel;
std::unique_ptr<KYRVision::ImagePyramid> QRCodeTracker::sFaceOn;

// A seeded sequence: the symbol drifts and tilts away to 50 degrees while the
// tracker follows it from a slightly wrong starting pose; then it is covered,
// and at last it leaves the view.
TEST_F(QRCodeTracker, FollowsATiltingSymbolAndLosesItOnTheRightFrame) {
  const auto poseAt = [&](int frame) {
    return QRPoseAt(mCamera, {300.0 + 5.0 * frame, 240.0 - 3.0 * frame}, 5.0, 10.0 * frame, 10.0 + 2.0 * frame);
  };
  KYRVision::SE3 start = poseAt(0);
  start.mTranslation += Eigen::Vector3d(0.02, -0.015, 0.05);  // about two pixels and 1 % of the distance off
  mTracker.setTargetPose(kName, KYRSDK::FrameKey(0), start);
  EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateNew) << "a pose from outside does not change the state";

  for (int frame = 0; frame <= 5; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const KYRVision::SE3 truth = poseAt(frame);
    const KYRVision::ImagePyramid pyramid = pyramidOf(render(mCamera, truth));
    mTracker.track(&pyramid, KYRSDK::FrameKey(frame), {kName});
    ASSERT_EQ(target().state, QRCodeTrackingTarget::kStateTracked);
    const KYRTest::PoseError error = KYRTest::ComparePoses(target().pose, truth);
    EXPECT_LT(error.rotationDegrees, kMaxRotationErrorDegrees);
    EXPECT_LT(error.relativeTranslation, kMaxRelativeTranslationError);
  }

  // Covered by a grey card: lost at once.
  const KYRVision::SE3 last = poseAt(5);
  KYRVision::ImageGray covered = render(mCamera, last);
  for (int y = 120; y < 400; ++y)
    for (int x = 200; x < 520; ++x) covered.at(x, y)[0] = 128;
  const KYRVision::ImagePyramid coveredPyramid = pyramidOf(covered);
  mTracker.track(&coveredPyramid, KYRSDK::FrameKey(11), {kName});
  EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateLost);

  // Out of view: lost on that frame.
  mTracker.setTargetPose(kName, KYRSDK::FrameKey(12), last);
  KYRVision::SE3 away = last;
  away.mTranslation.x() += 3.0;
  const KYRVision::ImagePyramid awayPyramid = pyramidOf(render(mCamera, away));
  mTracker.track(&awayPyramid, KYRSDK::FrameKey(12), {kName});
  EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateLost);
}

TEST_F(QRCodeTracker, TargetNotNamedOrWithoutFrameIsLost) {
  const KYRVision::SE3 truth = FaceOnPose();
  mTracker.setTargetPose(kName, KYRSDK::FrameKey(0), truth);
  const KYRVision::ImagePyramid& pyramid = *sFaceOn;
  mTracker.track(&pyramid, KYRSDK::FrameKey(0), {"other"});
  EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateLost);
  mTracker.track(&pyramid, KYRSDK::FrameKey(1), {kName});
  EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateTracked);
  mTracker.track(nullptr, KYRSDK::FrameKey(2), {kName});
  EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateLost);
}

TEST_F(QRCodeTracker, RegistrationAndPosesFromOutside) {
  mTracker.addTarget(nullptr);
  KYRSDK::QRCodeTargetTrackingModel second(4, 0.5);
  KYRSDK::fillQRCodeTrackingModel(second, *sTarget);  // same name: the first record stays
  mTracker.addTarget(&second);
  ASSERT_EQ(mTracker.targets().size(), 1u);
  EXPECT_EQ(target().trackingModel, sModel.get());

  const KYRVision::SE3 pose = QRPoseAt(mCamera, {100, 100}, 4.0, 10, 0);
  mTracker.setTargetPose("unknown", KYRSDK::FrameKey(4), pose);
  mTracker.setTargetPose(kName, KYRSDK::FrameKey(5), pose);
  EXPECT_EQ(target().frameKey, KYRSDK::FrameKey(5));
  EXPECT_EQ(target().pose.mTranslation, pose.mTranslation);
}

TEST_F(QRCodeTracker, LevelCamerasFollowThePyramid) {
  EXPECT_EQ(mTracker.levelCamera(0).width(), 640);
  EXPECT_EQ(mTracker.levelCamera(1).width(), 320);
  EXPECT_EQ(mTracker.levelCamera(2).height(), 120);
  EXPECT_DOUBLE_EQ(mTracker.levelCamera(1).fx(), 300.0);
  EXPECT_DOUBLE_EQ(mTracker.levelCamera(2).cy(), 239.5 / 4);
}

// Poses that give no warp: behind the camera, edge on, not a number.
TEST_F(QRCodeTracker, SearchSkipsBlocksWithoutAProjection) {
  const KYRVision::SE3 truth = FaceOnPose();
  const KYRVision::ImagePyramid& pyramid = *sFaceOn;
  KYRVision::SE3 behind = truth;
  behind.mTranslation.z() = -behind.mTranslation.z();
  const KYRVision::SE3 edgeOn(Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX())),
                              truth.mTranslation);
  KYRVision::SE3 notANumber = truth;
  notANumber.mTranslation.x() = std::numeric_limits<double>::quiet_NaN();
  for (const KYRVision::SE3& pose : {behind, edgeOn, notANumber}) {
    EXPECT_TRUE(mTracker.searchBlocks(target(), pyramid.getImage(0), 0, 200, 0.75, pose).empty());
    mTracker.setTargetPose(kName, KYRSDK::FrameKey(0), pose);
    mTracker.track(&pyramid, KYRSDK::FrameKey(1), {kName});
    EXPECT_EQ(target().state, QRCodeTrackingTarget::kStateLost);
  }
  EXPECT_EQ(mTracker.searchBlocks(target(), pyramid.getImage(0), 0, 100, 0.75, truth).size(), 101u)
      << "stops after more than the maximum";
}

TEST_F(QRCodeTracker, DebugSwitchWritesTheFrameWithTheOutline) {
  KYRTest::TempDir folder;
  QRCodeTrackerImpl tracker(&mCamera);
  tracker.parameters().debugImages = true;
  tracker.parameters().debugFolder = folder.path();
  tracker.initialize(0.5);
  tracker.addTarget(sModel.get());
  const KYRVision::SE3 truth = FaceOnPose();
  const KYRVision::ImagePyramid& pyramid = *sFaceOn;
  tracker.setTargetPose(kName, KYRSDK::FrameKey(0), truth);
  tracker.track(&pyramid, KYRSDK::FrameKey(7), {kName});
  EXPECT_TRUE(std::filesystem::exists(folder.path() + "/QRTracker_Debug_00007.png"));
}

// Blocks are module corners where colours cross: one or three dark modules
// of four, or two on a diagonal.
TEST(QRCodeTrackerBlocks, BuildBlocksTable) {
  struct Case {
    const char* label;
    std::array<bool, 4> dark;  // modules (r, c), (r, c + 1), (r + 1, c + 1), (r + 1, c)
    bool block;
  };
  const Case cases[] = {
      {"uniform light", {false, false, false, false}, false}, {"uniform dark", {true, true, true, true}, false},
      {"one dark", {false, false, true, false}, true},        {"three dark", {true, true, false, true}, true},
      {"diagonal", {true, false, true, false}, true},         {"anti-diagonal", {false, true, false, true}, true},
      {"horizontal edge", {true, true, false, false}, false}, {"vertical edge", {true, false, false, true}, false},
  };
  const int r = 10, c = 7;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    auto model = std::make_shared<KYRSDK::QRCodeTargetVer2::QRCodeTarget>();
    const int cells[4][2] = {{r, c}, {r, c + 1}, {r + 1, c + 1}, {r + 1, c}};
    for (int i = 0; i < 4; ++i) model->mModules[cells[i][0] * 25 + cells[i][1]].mValue = k.dark[i];
    QRCodeTrackingTarget target;
    target.model = model;
    target.blocks.emplace_back(0, 0);  // cleared first
    QRCodeTrackerImpl::buildBlocks(target);
    const bool found =
        std::find(target.blocks.begin(), target.blocks.end(), Eigen::Vector2i(c, r)) != target.blocks.end();
    EXPECT_EQ(found, k.block);
    EXPECT_EQ(std::count(target.blocks.begin(), target.blocks.end(), Eigen::Vector2i(0, 0)), 0);
  }

  // A checkerboard crosses at every inner corner: the most a symbol can give.
  auto checkerboard = std::make_shared<KYRSDK::QRCodeTargetVer2::QRCodeTarget>();
  for (int i = 0; i < 625; ++i) checkerboard->mModules[i].mValue = std::uint8_t(((i / 25) + (i % 25)) % 2);
  QRCodeTrackingTarget target;
  target.model = checkerboard;
  QRCodeTrackerImpl::buildBlocks(target);
  EXPECT_EQ(target.blocks.size(), 576u);
}

TEST(QRCodeTrackerPattern, MoreThanSixtyPercentAtTheBestThresholdVerifies) {
  const std::vector<std::uint8_t> thresholds{127, 177, 77};
  struct Case {
    int agreeing;  // of 100 dark modules, the rest read white
    std::uint8_t agreeingValue;
    bool verified;
  };
  // 150 agrees with a dark module only at threshold 177, the best of the three.
  const Case cases[] = {{60, 0, false}, {61, 0, true}, {61, 150, true}, {60, 150, false}, {100, 200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.agreeing) + " at " + std::to_string(c.agreeingValue));
    std::vector<KYRSDK::QRModuleSample> samples;
    for (int i = 0; i < 100; ++i) samples.push_back({true, i < c.agreeing ? c.agreeingValue : std::uint8_t(255)});
    EXPECT_EQ(KYRSDK::IsQRPatternVerified(samples, thresholds), c.verified);
  }
  EXPECT_FALSE(KYRSDK::IsQRPatternVerified({}, thresholds));
}

TEST_F(QRCodeTracker, PatternCheckOnTheFrame) {
  const KYRVision::SE3 truth = FaceOnPose();
  const KYRVision::ImageGray& frame = sFaceOn->getImage(0);
  QRCodeTrackingTarget probe = target();
  probe.pose = truth;
  EXPECT_TRUE(mTracker.isTargetPoseVerifiedWithPattern(probe, frame));

  probe.pose.mTranslation.x() += 10.0;  // the whole symbol outside the frame
  EXPECT_FALSE(mTracker.isTargetPoseVerifiedWithPattern(probe, frame));
  probe.pose = truth;
  probe.pose.mTranslation.z() = -probe.pose.mTranslation.z();  // behind the camera
  EXPECT_FALSE(mTracker.isTargetPoseVerifiedWithPattern(probe, frame));
}

// 15 matches are the least a refinement takes.
TEST_F(QRCodeTracker, RefinementNeedsFifteenMatchesAndAnErrorBelowTheMaximum) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {320, 240}, 5.0, 20, 0);
  KYRVision::SE3 start = truth;
  start.mTranslation += Eigen::Vector3d(0.01, 0.01, 0.02);

  KYRVision::SE3 pose = start;
  EXPECT_LT(mTracker.refineWithMatches(exactMatches(truth, 14), 0, pose), 0.0);
  EXPECT_EQ(pose.mTranslation, start.mTranslation);

  EXPECT_LT(mTracker.refineWithMatches(exactMatches(truth, 15), 0, pose), 1e-3);
  EXPECT_LT((pose.mTranslation - truth.mTranslation).norm(), 1e-4);

  // Observations scattered by 6 px: the error is above 4 px and the pose stays.
  std::vector<KYRSDK::QRCodeBlockMatch> scattered = exactMatches(truth, 40);
  for (std::size_t i = 0; i < scattered.size(); ++i)
    scattered[i].pixel += Eigen::Vector2d(i % 2 ? 6.0 : -6.0, i % 3 ? 6.0 : -6.0);
  pose = start;
  EXPECT_GE(mTracker.refineWithMatches(scattered, 0, pose), 4.0);
  EXPECT_EQ(pose.mTranslation, start.mTranslation);

  // The error is in pixels of the level refined: matches one level-1 pixel
  // off (RMS) give about 1, not the 2 pixels they are at level 0.
  std::vector<KYRSDK::QRCodeBlockMatch> levelOne = exactMatches(truth, 40);
  for (std::size_t i = 0; i < levelOne.size(); ++i)
    levelOne[i].pixel =
        mTracker.levelCamera(1).project(truth * levelOne[i].point) +
        (i % 4 < 2 ? Eigen::Vector2d(i % 2 ? 1.0 : -1.0, 0.0) : Eigen::Vector2d(0.0, i % 2 ? 1.0 : -1.0));
  pose = start;
  EXPECT_NEAR(mTracker.refineWithMatches(levelOne, 1, pose), 1.0, 0.2);
}

// No level refined (too few matches wanted) but the pattern shows: without a
// predictor the target is lost, with one it stays on and counts the frame.
TEST_F(QRCodeTracker, PatternAloneKeepsATargetOnlyWithAPredictor) {
  const KYRVision::SE3 truth = FaceOnPose();
  const KYRVision::ImagePyramid& pyramid = *sFaceOn;
  for (const bool prediction : {false, true}) {
    SCOPED_TRACE(prediction ? "with predictor" : "without predictor");
    QRCodeTrackerImpl tracker(&mCamera);
    tracker.parameters().motionPrediction = prediction;
    tracker.parameters().minPairs = 10000;
    tracker.initialize(0.5);
    tracker.addTarget(sModel.get());
    EXPECT_EQ(tracker.predictor() != nullptr, prediction);
    tracker.setTargetPose(kName, KYRSDK::FrameKey(0), truth);
    tracker.track(&pyramid, KYRSDK::FrameKey(1), {kName});
    const QRCodeTrackingTarget& t = tracker.targets().at(kName);
    EXPECT_EQ(t.state, prediction ? QRCodeTrackingTarget::kStateTracked : QRCodeTrackingTarget::kStateLost);
    EXPECT_EQ(t.predictionCounter, prediction ? 1 : 0);
  }
}

// With prediction on, the template of a tracked frame predicts the next
// frame only. After a frame kept by the pattern alone the next prediction is
// forced from the template two frames back, so a symbol moved 30 pixels,
// beyond the block search, is followed; after a gap in the frame ids the
// template is stale and no predicted pose is taken. The predictor works on
// level 3, so these pyramids have four levels.
TEST_F(QRCodeTracker, PredictionIsForcedOnlyAfterAFrameKeptByThePatternAlone) {
  const KYRVision::SE3 still = FaceOnPose();
  const KYRVision::SE3 moved = QRPoseAt(mCamera, {350, 240}, 5.0, 0, 0);
  const KYRVision::ImagePyramid stillPyramid = pyramidOf(render(mCamera, still), 4);
  const KYRVision::ImagePyramid movedPyramid = pyramidOf(render(mCamera, moved), 4);
  const auto trackedOnFrame0 = [&](QRCodeTrackerImpl& tracker) {
    tracker.parameters().motionPrediction = true;
    tracker.initialize(0.5);
    tracker.addTarget(sModel.get());
    tracker.seed(3);
    tracker.setTargetPose(kName, KYRSDK::FrameKey(0), still);
    tracker.track(&stillPyramid, KYRSDK::FrameKey(0), {kName});
    ASSERT_EQ(tracker.targets().at(kName).state, QRCodeTrackingTarget::kStateTracked);
    ASSERT_EQ(tracker.targets().at(kName).predictionCounter, 0);
  };
  {
    SCOPED_TRACE("frame 1 kept by the pattern, frame 2 moved");
    QRCodeTrackerImpl tracker(&mCamera);
    trackedOnFrame0(tracker);
    tracker.parameters().minPairs = 10000;  // no level refined
    tracker.track(&stillPyramid, KYRSDK::FrameKey(1), {kName});
    ASSERT_EQ(tracker.targets().at(kName).state, QRCodeTrackingTarget::kStateTracked);
    ASSERT_EQ(tracker.targets().at(kName).predictionCounter, 1);
    tracker.parameters().minPairs = 15;
    tracker.track(&movedPyramid, KYRSDK::FrameKey(2), {kName});
    const QRCodeTrackingTarget& t = tracker.targets().at(kName);
    ASSERT_EQ(t.state, QRCodeTrackingTarget::kStateTracked);
    EXPECT_EQ(t.predictionCounter, 0);
    const KYRTest::PoseError error = KYRTest::ComparePoses(t.pose, moved);
    EXPECT_LT(error.rotationDegrees, kMaxRotationErrorDegrees);
    EXPECT_LT(error.relativeTranslation, kMaxRelativeTranslationError);
  }
  {
    SCOPED_TRACE("frame 2 after frame 0");
    QRCodeTrackerImpl tracker(&mCamera);
    trackedOnFrame0(tracker);
    const KYRVision::SE3 before = tracker.targets().at(kName).pose;
    tracker.parameters().minPairs = 10000;  // only a prediction could move the pose
    tracker.track(&movedPyramid, KYRSDK::FrameKey(2), {kName});
    EXPECT_EQ(tracker.targets().at(kName).pose.mTranslation, before.mTranslation);
    EXPECT_EQ(tracker.targets().at(kName).pose.mSO3.coeffs(), before.mSO3.coeffs());
  }
}

TEST(QRCodeTrackerAcceptance, LastRefinedErrorPatternAndSupportDecide) {
  const double kLeastSupport = KYRSDK::QRCodeTrackerParameters().minSupport;
  struct Case {
    const char* label;
    double lastError;
    bool verified;
    double support;
    bool kept;
  };
  const Case cases[] = {
      {"level 1 at 3.0, then level 0 at 5.0", 5.0, true, 1.0, false},
      {"exactly the maximum", 4.0, true, 1.0, false},
      {"below the maximum", 3.99, true, 1.0, true},
      {"no level refined", DBL_MAX, true, 1.0, false},
      {"pattern fails", 1.0, false, 1.0, false},
      {"support just under the least", 1.0, true, kLeastSupport - 0.01, false},
      {"support at the least", 1.0, true, kLeastSupport, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KYRSDK::IsQRTrackAccepted({{}, c.lastError, c.verified, c.support}, {}), c.kept) << c.label;
}

// Neighbouring module corners look alike, so a search from a pose a module
// off matches either; the share of searched blocks a pose explains tells
// the true pose from those a module or two off.
TEST_F(QRCodeTracker, SupportTellsTheTruePoseFromOneAModuleOff) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {320, 240}, 5.5, 30, 10);
  const KYRVision::ImagePyramid pyramid = pyramidOf(render(mCamera, truth));
  ASSERT_GT(mTracker.searchBlocks(target(), pyramid.getImage(0), 0, 200, 0.75, truth).size(), 200u);
  EXPECT_GT(mTracker.searchSupport(target(), 0, truth), 0.85);
  const double module = 1.0 / 25.0;  // symbol widths
  const Eigen::Vector3d offsets[] = {{module, 0, 0}, {0, -module, 0}, {module, module, 0}, {-2 * module, 0, 0}};
  for (const Eigen::Vector3d& offset : offsets) {
    SCOPED_TRACE("off by (" + std::to_string(offset.x() * 25) + ", " + std::to_string(offset.y() * 25) + ") modules");
    const KYRVision::SE3 shifted(truth.mSO3, truth * offset);
    EXPECT_LT(mTracker.searchSupport(target(), 0, shifted), 0.1);
  }
}

// A code that moves beyond the search around its last pose (10 px at
// level 0) is followed where its last motion carries it once it has moved
// in a tracked frame, or from a detection of the frame before; one that
// jumps from standing still is lost, not reported at a pose a module off.
TEST_F(QRCodeTracker, AFastCodeIsFollowedWhereItsMotionCarriesItOrLost) {
  struct Case {
    const char* label;
    Eigen::Vector2d start;      // pixel of the centre in the pose handed in
    Eigen::Vector2d direction;  // of the motion in the image
    double turn;                // degrees of tilt a frame, and twice that of roll
    std::vector<double> steps;  // pixels moved before each frame
    std::vector<bool> tracked;
  };
  const Case cases[] = {
      {"speeding up to 27 px a frame",
       {200, 200},
       {2, 1},
       1.0,
       {0, 4, 8, 12, 15, 18, 21, 24},
       std::vector<bool>(8, true)},
      {"jumping 13 px from standing still", {320, 240}, {0.8, -0.6}, 0.0, {13}, {false}},
      {"speeding on from a detection of the frame before", {200, 300}, {1, -0.3}, 1.0, {8, 14, 16}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QRCodeTrackerImpl tracker(&mCamera);
    tracker.initialize(0.5);
    tracker.addTarget(sModel.get());
    tracker.seed(3);
    Eigen::Vector2d centre = c.start;
    const auto poseAt = [&](int k) { return QRPoseAt(mCamera, centre, 5.5, 30 + c.turn * k, 10 + 2 * c.turn * k); };
    tracker.setTargetPose(kName, KYRSDK::FrameKey(0), poseAt(0));  // a detection of the frame before the first
    for (int k = 0; k < int(c.steps.size()); ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      centre += c.steps[std::size_t(k)] * c.direction.normalized();
      const KYRVision::SE3 truth = poseAt(k);
      const KYRVision::ImagePyramid pyramid = pyramidOf(render(mCamera, truth), 4);
      tracker.track(&pyramid, KYRSDK::FrameKey(k + 1), {kName});
      const QRCodeTrackingTarget& t = tracker.targets().at(kName);
      ASSERT_EQ(t.state == QRCodeTrackingTarget::kStateTracked, c.tracked[std::size_t(k)]);
      if (!c.tracked[std::size_t(k)]) continue;
      const KYRTest::PoseError error = KYRTest::ComparePoses(t.pose, truth);
      EXPECT_LT(error.rotationDegrees, 1.0);
      EXPECT_LT(error.relativeTranslation, 0.005);
    }
  }
}

}  // namespace
