#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "TrackerSetUp.h"
#include "support/TestSupport.h"
#include "support/TrackingScene.h"

using namespace KYRSDK;
using KYRVision::SE3;

namespace {

constexpr int kFrames = 16;
constexpr double kMaxRotationErrorDegrees = 0.5;
constexpr double kMaxRelativeTranslationError = 0.01;

struct Sequence {
  KYRVision::Camera camera;
  std::vector<std::shared_ptr<KYRVision::ImagePyramid>> frames;
  std::vector<SE3> poses;
};

std::shared_ptr<KYRVision::ImagePyramid> Pyramid(const KYRVision::ImageGray& image, int levels = 4) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(std::uint8_t(levels), 0.5);
  pyramid->build(image);
  return pyramid;
}

// A pose whose rotation is off by `degrees` about a tilted axis and whose
// translation is off by `metres`: what a detection hands over.
SE3 Perturbed(const SE3& pose, double degrees, double metres) {
  const Eigen::Quaterniond delta(
      Eigen::AngleAxisd(degrees * KYRTest::kPi / 180, Eigen::Vector3d(1, 2, 0.5).normalized()));
  return SE3((delta * pose.mSO3).normalized(), pose.mTranslation + Eigen::Vector3d(metres, -metres, metres));
}

}  // namespace

// The photo model and its rendered sequences, made once for the program.
class TrackerScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (sModel) return;
    sModel = KYRTest::MakePhotoModel("photo");
    for (bool distorted : {false, true}) {
      Sequence& sequence = sSequences[distorted];
      sequence.camera = KYRTest::FrameCamera(distorted);
      const KYRTest::ViewRenderer renderer(*sModel, sequence.camera);
      for (int k = 0; k < kFrames; ++k) {
        sequence.poses.push_back(KYRTest::SequencePose(k));
        sequence.frames.push_back(Pyramid(renderer.render(sequence.poses.back())));
      }
    }
  }

  static const ImageTargetTrackingModel& model() { return *sModel; }
  static const Sequence& sequence(bool distorted = false) { return sSequences[distorted]; }

  static std::unique_ptr<ImageTargetTrackingModel> sModel;
  static Sequence sSequences[2];
};

std::unique_ptr<ImageTargetTrackingModel> TrackerScene::sModel;
Sequence TrackerScene::sSequences[2];

TEST(ImageTargetTrackerCameras, LevelCamerasScaleTheFrameCamera) {
  struct Level {
    int width, height;
    double fx, fy, cx, cy;
  };
  struct Case {
    double scale;
    Level levels[3];
  };
  const Case cases[] = {
      {0.5, {{640, 480, 600, 600, 320, 240}, {320, 240, 300, 300, 160, 120}, {160, 120, 150, 150, 80, 60}}},
      // Sizes truncate in single precision: 0.36 * 640 = 230.4, 0.36 * 480 = 172.8.
      {0.6, {{640, 480, 600, 600, 320, 240}, {384, 288, 360, 360, 192, 144}, {230, 172, 215.625, 215, 115, 86}}},
  };
  const KYRVision::Camera frame(640, 480, 600, 600, 320, 240, KYRVision::RadTanModel(0.1, -0.02, 0.001, 0.002, 0.003));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    ImageTargetTrackerImpl tracker(&frame);
    tracker.initialize(c.scale);
    for (int l = 0; l < 3; ++l) {
      SCOPED_TRACE(l);
      const KYRVision::Camera& camera = tracker.levelCamera(l);
      const Level& expected = c.levels[l];
      EXPECT_EQ(camera.width(), expected.width);
      EXPECT_EQ(camera.height(), expected.height);
      EXPECT_DOUBLE_EQ(camera.fx(), expected.fx);
      EXPECT_DOUBLE_EQ(camera.fy(), expected.fy);
      EXPECT_DOUBLE_EQ(camera.cx(), expected.cx);
      EXPECT_DOUBLE_EQ(camera.cy(), expected.cy);
      EXPECT_DOUBLE_EQ(camera.inverseFocalLength().x(), 1 / expected.fx);
      EXPECT_EQ(camera.distortion().mK1, 0.1);
      EXPECT_EQ(camera.inverseRadialCoefficients(), Eigen::Vector3d(-0.1, 3 * 0.01 + 0.02, 0));
    }
    // Levels above the top level (2) stay zeroed.
    EXPECT_EQ(tracker.levelCamera(3).width(), 0);
    EXPECT_EQ(tracker.levelCamera(3).fx(), 0);
  }
}

TEST(ImageTargetTrackerCameras, NearestTargetLevelTable) {
  const std::vector<double> scales{1, 0.25, 0.0625, 0.015625};
  struct Case {
    double areaScale;
    int level;
  };
  const Case cases[] = {
      {4.0, 0},  {1.0, 0}, {0.6, 1},      {0.625, 0},  // 0.625 lies midway: the lower level wins
      {0.25, 1}, {0.1, 2}, {0.015625, 2}, {0.0156, 3}, {0.0, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ImageTargetTrackerImpl::NearestTargetLevel(scales, c.areaScale), c.level) << c.areaScale;
  EXPECT_EQ(ImageTargetTrackerImpl::NearestTargetLevel({1.0}, 0.3), 0);
  EXPECT_EQ(ImageTargetTrackerImpl::NearestTargetLevel({}, 0.3), -1);
}

class TrackerSequence : public TrackerScene, public ::testing::WithParamInterface<bool> {};

TEST_P(TrackerSequence, FollowsEveryFrameWithinTolerance) {
  const Sequence& seq = sequence(GetParam());
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model(), FrameKey(0), Perturbed(seq.poses[0], 1.0, 0.004));
  const std::unordered_set<std::string> names{"photo"};

  double worstRotation = 0, worstTranslation = 0;
  // Matches are whole pixels; over many they must centre on the true projections.
  Eigen::Vector2d offsetSum = Eigen::Vector2d::Zero();
  int inliers = 0;
  for (int k = 0; k < kFrames; ++k) {
    SCOPED_TRACE(k);
    tracker->track(*seq.frames[k], FrameKey(k), names);
    const TargetRuntimeData& state = *tracker->findTarget("photo");
    ASSERT_TRUE(state.mLevelTracked[0]);
    EXPECT_EQ(state.mFrameKey, FrameKey(k));
    EXPECT_GT(state.mInlierCount[0], 100u);
    EXPECT_LT(state.mRMSE[0], 1.5 / seq.camera.fx());
    for (const auto& [id, point] : state.mPoints) {
      if (point.mState[0] != TargetPointState::kInlier) continue;
      const Eigen::Vector3d& object = model().mPoints.at(MapElementId{std::int64_t(id), 255}).mObjectPoint;
      offsetSum += point.mPosition[0] - seq.camera.project(seq.poses[k] * object);
      ++inliers;
    }
    worstRotation = std::max(worstRotation, KYRTest::RotationErrorDegrees(state.mPose, seq.poses[k]));
    worstTranslation = std::max(worstTranslation, KYRTest::RelativeTranslationError(state.mPose, seq.poses[k]));
  }
  EXPECT_LT((offsetSum / inliers).norm(), 0.15);
  EXPECT_LT(worstRotation, kMaxRotationErrorDegrees);
  EXPECT_LT(worstTranslation, kMaxRelativeTranslationError);
  RecordProperty("worst_rotation_error_deg", std::to_string(worstRotation));
  RecordProperty("worst_translation_error_rel", std::to_string(worstTranslation));
  std::printf("lens %s: worst rotation error %.3f deg, translation error %.3f %%\n",
              GetParam() ? "distorted" : "pinhole", worstRotation, 100 * worstTranslation);
}

INSTANTIATE_TEST_SUITE_P(Lens, TrackerSequence, ::testing::Values(false, true));

TEST_F(TrackerScene, LostTargetReportsIdentityAndComesBackFromAHandedInPose) {
  const Sequence& seq = sequence();
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model(), FrameKey(0), seq.poses[0]);
  const std::unordered_set<std::string> names{"photo"};
  tracker->track(*seq.frames[0], FrameKey(0), names);
  ASSERT_TRUE(tracker->findTarget("photo")->mLevelTracked[0]);

  // The target leaves the view.
  const auto empty = Pyramid(KYRVision::ImageGray(640, 480, KYRVision::PixelGray{{128}}));
  tracker->track(*empty, FrameKey(1), names);
  const TargetRuntimeData& state = *tracker->findTarget("photo");
  EXPECT_FALSE(state.mLevelTracked[0]);
  EXPECT_EQ(state.mFrameKey, FrameKey(1));
  EXPECT_TRUE(state.mPose.mSO3.coeffs().isApprox(Eigen::Vector4d(0, 0, 0, 1)));
  EXPECT_TRUE(state.mPose.mTranslation.isZero());
  for (int l = 0; l < TargetRuntimeData::kLevels; ++l) EXPECT_EQ(state.mInlierCount[l], 0u);
  EXPECT_DOUBLE_EQ(state.mRMSE[0], 3.0 / 600);
  EXPECT_EQ(state.mRMSE[1], DBL_MAX);
  // The external pose of frame 0 stays, so without a new one the lost target
  // starts from it again.
  EXPECT_EQ(state.mExternalKey, FrameKey(0));

  tracker->setTargetPose("photo", FrameKey(2), Perturbed(seq.poses[2], 1.0, 0.003));
  tracker->track(*seq.frames[2], FrameKey(2), names);
  EXPECT_TRUE(state.mLevelTracked[0]);
  EXPECT_LT(KYRTest::RotationErrorDegrees(state.mPose, seq.poses[2]), kMaxRotationErrorDegrees);
}

// With search discs of radius 2, the target jumps 18 pixels sideways between
// two frames: 4.5 pixels at the coarse level and out of reach of every
// level's search from the last pose. Template alignment finds it again; the
// small discs leave the pose a little less accurate than the defaults do.
TEST_F(TrackerScene, AResetTargetStartsFromTheHandedInPoseAgain) {
  const Sequence& seq = sequence();
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model(), FrameKey(0), seq.poses[0]);
  const std::unordered_set<std::string> names{"photo"};
  tracker->track(*seq.frames[0], FrameKey(0), names);
  ASSERT_TRUE(tracker->findTarget("photo")->mLevelTracked[0]);

  tracker->resetTarget("photo");
  tracker->resetTarget("unknown");
  const TargetRuntimeData& state = *tracker->findTarget("photo");
  EXPECT_FALSE(state.mLevelTracked[0]);
  EXPECT_TRUE(state.mPose.mTranslation.isZero());
  for (const auto& [id, point] : state.mPoints) EXPECT_EQ(point.mState[0], TargetPointState::kNotTried) << id;

  // Tracked, it would start from frame 0's pose; reset, it starts from the one handed in.
  tracker->setTargetPose("photo", FrameKey(9), seq.poses[9]);
  tracker->track(*seq.frames[9], FrameKey(9), names);
  EXPECT_TRUE(tracker->findTarget("photo")->mLevelTracked[0]);
  EXPECT_LT(KYRTest::RotationErrorDegrees(tracker->findTarget("photo")->mPose, seq.poses[9]), kMaxRotationErrorDegrees);
}

// An 18-pixel jump of a still target, beyond the coarse search's 8-pixel
// reach: the prediction finds it, and so does the search around the last
// pose once the blind pass is refused; with neither the target stays lost.
// The frame is recorded under the start that tracked it.
TEST_F(TrackerScene, AJumpTooLargeForTheCoarseSearchIsKeptByThePredictionOrTheSearchAroundTheLastPose) {
  const Sequence& seq = sequence();
  const SE3 still = seq.poses[0];
  SE3 jumped = still;
  jumped.mTranslation.x() += 18.0 * still.mTranslation.z() / seq.camera.fx();
  const auto jumpedFrame = Pyramid(KYRTest::RenderView(model(), seq.camera, jumped));

  struct Case {
    bool prediction, searchAround, tracked;
    TrackingStart start;
  };
  const Case cases[] = {{true, false, true, TrackingStart::kPrediction},
                        {false, true, true, TrackingStart::kLastPose},
                        {false, false, false, TrackingStart::kCoarseFailed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "prediction " << c.prediction << ", search around " << c.searchAround);
    ImageTargetTrackerParameters parameters;
    parameters.mMotionPrediction = c.prediction;
    parameters.mSearchBeyondCoarseReach = c.searchAround;
    parameters.mSearchRadius = {2, 2, 2, 2, 0};
    auto tracker = KYRTest::MakeImageTracker(seq.camera, model(), FrameKey(0), still, parameters);
    tracker->track(*seq.frames[0], FrameKey(0), {"photo"});
    tracker->track(*seq.frames[0], FrameKey(1), {"photo"});
    ASSERT_TRUE(tracker->findTarget("photo")->mLevelTracked[0]);

    tracker->track(*jumpedFrame, FrameKey(2), {"photo"});
    const TargetRuntimeData& state = *tracker->findTarget("photo");
    EXPECT_EQ(state.mLevelTracked[0], c.tracked);
    EXPECT_EQ(state.mStart, c.start);
    if (c.tracked) {
      EXPECT_LT(KYRTest::RotationErrorDegrees(state.mPose, jumped), 2 * kMaxRotationErrorDegrees);
      EXPECT_LT(KYRTest::RelativeTranslationError(state.mPose, jumped), kMaxRelativeTranslationError);
    }
  }
}

TEST_F(TrackerScene, HandedInPosesAreNormalisedAndUnknownNamesIgnored) {
  const Sequence& seq = sequence();
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model());
  SE3 scaled = seq.poses[3];
  scaled.mSO3.coeffs() *= 2.0;
  tracker->setTargetPose("photo", FrameKey(3), scaled);
  tracker->setTargetPose("nobody", FrameKey(3), scaled);
  EXPECT_NEAR(tracker->findTarget("photo")->mExternalPose.mSO3.norm(), 1.0, 1e-12);
  EXPECT_EQ(tracker->findTarget("nobody"), nullptr);

  tracker->track(*seq.frames[3], FrameKey(3), {"photo", "nobody"});
  EXPECT_TRUE(tracker->findTarget("photo")->mLevelTracked[0]);
}

TEST_F(TrackerScene, TargetsNotAskedForKeepTheirPoseButLoseTheirResults) {
  const Sequence& seq = sequence();
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model(), FrameKey(0), seq.poses[0]);
  tracker->track(*seq.frames[0], FrameKey(0), {"photo"});
  const TargetRuntimeData& state = *tracker->findTarget("photo");
  const SE3 pose = state.mPose;
  tracker->track(*seq.frames[1], FrameKey(1), {});
  EXPECT_FALSE(state.mLevelTracked[0]);
  EXPECT_EQ(state.mInlierCount[0], 0u);
  EXPECT_EQ(state.mRMSE[0], DBL_MAX);
  EXPECT_EQ(state.mFrameKey, FrameKey(0));
  EXPECT_TRUE(state.mPose.mTranslation.isApprox(pose.mTranslation));
}

// Level 0 with the defaults: 200 points, attempt factor 3, at least 40 matches.
TEST_F(TrackerScene, BehindTheCameraStopsAfter201Points) {
  const Sequence& seq = sequence();
  // Behind the camera, and on the camera's plane (depth exactly 0, no finite pixel).
  SE3 behind = seq.poses[0];
  behind.mTranslation.z() = -behind.mTranslation.z();
  const SE3 onThePlane(Eigen::Quaterniond::Identity(), Eigen::Vector3d(0.01, 0.02, 0.0));
  for (const SE3& start : {behind, onThePlane}) {
    auto tracker = KYRTest::MakeImageTracker(seq.camera, model());
    TargetRuntimeData& state = *tracker->findTarget("photo");
    state.prepare(2);
    SE3 pose = start;
    EXPECT_FALSE(tracker->trackLevel(state, 0, tracker->levelCamera(0), seq.frames[0]->getImage(0), 3, pose));
    EXPECT_EQ(state.mCounters[0].mBehindCamera, 201);
    EXPECT_EQ(state.mCounters[0].mOutsideBorder, 0);
    EXPECT_EQ(state.mCounters[0].mNCCFailures, 0);
  }
}

TEST_F(TrackerScene, ALevelIsRefinedOnlyWithMoreMatchesThanItsMinimum) {
  const Sequence& seq = sequence();
  for (int maxPoints : {50, 51}) {
    SCOPED_TRACE(maxPoints);
    auto tracker = KYRTest::MakeImageTracker(seq.camera, model());
    tracker->mParameters.mMaxPoints[0] = maxPoints;  // the level stops at this many matches
    TargetRuntimeData& state = *tracker->findTarget("photo");
    state.prepare(2);
    SE3 pose = Perturbed(seq.poses[0], 0.3, 0.001);
    const SE3 start = pose;
    const bool accepted = tracker->trackLevel(state, 0, tracker->levelCamera(0), seq.frames[0]->getImage(0), 3, pose);
    std::int64_t refined = 0;
    for (const auto& [id, point] : state.mPoints)
      refined += point.mState[0] == TargetPointState::kInlier || point.mState[0] == TargetPointState::kOutlier;
    if (maxPoints == 50) {
      EXPECT_FALSE(accepted);
      EXPECT_EQ(refined, 0);
      EXPECT_EQ(state.mRMSE[0], DBL_MAX);
      EXPECT_TRUE(pose.mTranslation == start.mTranslation);
    } else {
      EXPECT_EQ(refined, 51);
      EXPECT_EQ(accepted, state.mInlierCount[0] > 50u);
      EXPECT_GE(state.mInlierCount[0], 48u);
    }
  }
}

// Of 70 matches, 10 lie 5 to 10 pixels off: outliers of the 3-pixel bound,
// left out of the inlier count and the RMSE.
TEST_F(TrackerScene, MatchesFiveToTenPixelsOffAreOutliers) {
  const Sequence& seq = sequence();
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model());
  TargetRuntimeData& state = *tracker->findTarget("photo");
  state.prepare(2);
  const KYRVision::Camera& camera = tracker->levelCamera(0);
  std::vector<std::uint64_t> ids;
  std::vector<Eigen::Vector2d> positions;
  for (const auto& [id, point] : model().mPoints) {
    const std::size_t i = ids.size();
    if (i == 70) break;
    const double off = i < 10 ? (5.0 + 0.5 * double(i)) * (i % 2 ? 1.0 : -1.0) : 0.0;
    ids.push_back(std::uint64_t(id.mId));
    positions.push_back(camera.project(seq.poses[0] * point.mObjectPoint) + Eigen::Vector2d(off, 0.0));
  }
  ASSERT_EQ(ids.size(), 70u);
  SE3 pose = seq.poses[0];
  EXPECT_TRUE(tracker->updatePose(state, ids, positions, 0, pose));
  EXPECT_EQ(state.mInlierCount[0], 60u);
  EXPECT_LT(state.mRMSE[0], 0.2 / camera.fx());
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(state.mPoints.at(ids[i]).mState[0], i < 10 ? TargetPointState::kOutlier : TargetPointState::kInlier) << i;
}

// One keypoint near the centre of the photograph, moved to chosen pixels.
class SingleKeypoint : public TrackerScene {
 protected:
  void SetUp() override {
    std::int64_t best = -1;
    double bestScore = -1;
    for (const auto& [id, point] : model().mPoints) {
      const Eigen::Vector2d offset = point.mLevelPositions[0] - Eigen::Vector2d(256, 300);
      if (offset.norm() < 60 && point.mScore > bestScore) best = id.mId, bestScore = point.mScore;
    }
    ASSERT_GE(best, 0);
    mModel = KYRTest::SubsetModel(model(), {best}, "one");
    mPoint = &mModel->mPoints.begin()->second;
    mTracker = KYRTest::MakeImageTracker(sequence().camera, *mModel);
    mState = mTracker->findTarget("one");
  }

  // The frame-0 pose shifted sideways so that the keypoint projects to x at level 0.
  SE3 PoseWithKeypointAt(double x) const {
    SE3 pose = sequence().poses[0];
    const Eigen::Vector3d inCamera = pose * mPoint->mObjectPoint;
    const double current = sequence().camera.project(inCamera).x();
    pose.mTranslation.x() += (x - current) * inCamera.z() / sequence().camera.fx();
    return pose;
  }

  bool TrackLevelZero(SE3 pose) {
    mState->prepare(2);
    return mTracker->trackLevel(*mState, 0, mTracker->levelCamera(0), sequence().frames[0]->getImage(0), 3, pose);
  }

  std::unique_ptr<ImageTargetTrackingModel> mModel;
  const TargetModelPoint* mPoint = nullptr;
  std::unique_ptr<ImageTargetTrackerImpl> mTracker;
  TargetRuntimeData* mState = nullptr;
};

TEST_F(SingleKeypoint, BorderMarginIsRadiusPlusFive) {
  struct Case {
    double x;
    bool outside;
  };
  const Case cases[] = {{7.5, true}, {8.2, false}, {631.5, false}, {632.2, true}, {-3.0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    TrackLevelZero(PoseWithKeypointAt(c.x));
    EXPECT_EQ(mState->mCounters[0].mOutsideBorder, c.outside ? 1 : 0);
  }
}

TEST_F(SingleKeypoint, AScoreEqualToTheThresholdIsAccepted) {
  const SE3 pose = sequence().poses[0];
  const Eigen::Vector2d pixel = sequence().camera.project(pose * mPoint->mObjectPoint);
  const ImageTargetTrackerImpl::Correspondence match = mTracker->findCorrespondence(
      *mState, 0, mTracker->levelCamera(0), sequence().frames[0]->getImage(0), *mPoint, pixel, pose);
  ASSERT_GT(match.mScore, 0.5);
  EXPECT_LT((match.mPosition - pixel).norm(), 1.5);

  mTracker->mParameters.mNCCThreshold = match.mScore;
  TrackLevelZero(pose);
  const TargetPointState& point = mState->mPoints.at(std::uint64_t(mPoint->mId.mId));
  EXPECT_EQ(mState->mCounters[0].mNCCFailures, 0);
  EXPECT_EQ(point.mNCCScore[0], match.mScore);

  mTracker->mParameters.mNCCThreshold = std::nextafter(match.mScore, 2.0);
  TrackLevelZero(pose);
  EXPECT_EQ(mState->mCounters[0].mNCCFailures, 1);
  EXPECT_EQ(mState->mPoints.at(std::uint64_t(mPoint->mId.mId)).mState[0], TargetPointState::kBelowNCCThreshold);
}

TEST_F(SingleKeypoint, AMirroredViewIsAnNCCFailureWithoutSearch) {
  // Seen from behind the plane: a half turn about the vertical axis keeps the
  // point in front of the camera but mirrors the target.
  SE3 pose = sequence().poses[0];
  pose.mSO3 = pose.mSO3 * Eigen::Quaterniond(Eigen::AngleAxisd(KYRTest::kPi, Eigen::Vector3d::UnitY()));
  const Eigen::Vector2d pixel = sequence().camera.project(pose * mPoint->mObjectPoint);
  const ImageTargetTrackerImpl::LocalWarp warp =
      mTracker->computeLocalWarp(*mState, mModel->mCamera, mTracker->levelCamera(0), *mPoint, pixel, pose);
  EXPECT_LT(warp.mDeterminant, 0);
  TrackLevelZero(pose);
  EXPECT_EQ(mState->mCounters[0].mNCCFailures, 1);
  EXPECT_EQ(mState->mCounters[0].mWarpFailures, 0);
}

TEST_F(SingleKeypoint, ADegenerateLocalWarpIsAWarpFailure) {
  // A target camera without focal length maps every pixel to one point, so
  // a target-pixel step moves nothing in the frame: determinant exactly 0.
  mModel->mCamera = KYRVision::Camera(512, 600, 0.0, 0.0, 256, 300);
  const SE3 pose = sequence().poses[0];
  const Eigen::Vector2d pixel = sequence().camera.project(pose * mPoint->mObjectPoint);
  EXPECT_EQ(
      mTracker->computeLocalWarp(*mState, mModel->mCamera, mTracker->levelCamera(0), *mPoint, pixel, pose).mDeterminant,
      0.0);
  TrackLevelZero(pose);
  EXPECT_EQ(mState->mCounters[0].mWarpFailures, 1);
  EXPECT_EQ(mState->mCounters[0].mNCCFailures, 1);  // the failure value is below any threshold
}

TEST_F(SingleKeypoint, LocalWarpMatchesTheViewScale) {
  // At frame 0 the photograph's 512 pixels span about 0.2 m at 0.42 m: about
  // 0.56 frame pixels per target pixel, an area scale near 0.3.
  const SE3 pose = sequence().poses[0];
  const Eigen::Vector2d pixel = sequence().camera.project(pose * mPoint->mObjectPoint);
  const ImageTargetTrackerImpl::LocalWarp warp =
      mTracker->computeLocalWarp(*mState, mModel->mCamera, mTracker->levelCamera(0), *mPoint, pixel, pose);
  const double expected = std::pow(600 * KYRTest::kTargetWidth / 512 / pose.mTranslation.z(), 2);
  EXPECT_NEAR(warp.mDeterminant, expected, 0.1 * expected);
  EXPECT_NEAR(warp.mInverse.determinant(), 1 / warp.mDeterminant, 1e-9 / warp.mDeterminant);
}

TEST_F(TrackerScene, TwoTargetsInOneCallStartAtTheirOwnLevels) {
  const Sequence& seq = sequence();
  auto first = KYRTest::SubsetModel(
      model(),
      [&] {
        std::vector<std::int64_t> ids;
        for (const auto& [id, point] : model().mPoints) ids.push_back(id.mId);
        return ids;
      }(),
      "a_fresh");
  auto second = KYRTest::SubsetModel(
      model(),
      [&] {
        std::vector<std::int64_t> ids;
        for (const auto& [id, point] : model().mPoints) ids.push_back(id.mId);
        return ids;
      }(),
      "b_tracked");
  ImageTargetTrackerImpl tracker(&seq.camera);
  tracker.addTarget(first.get());
  tracker.addTarget(second.get());
  tracker.initialize(0.5);

  // Frame 0 tracks only the second target; the first is then handed a pose.
  tracker.setTargetPose("b_tracked", FrameKey(0), seq.poses[0]);
  tracker.track(*seq.frames[0], FrameKey(0), {"b_tracked"});
  ASSERT_TRUE(tracker.findTarget("b_tracked")->mLevelTracked[0]);
  tracker.setTargetPose("a_fresh", FrameKey(1), seq.poses[1]);

  // No coarse budget: the tracked target's coarse step fails, so it starts
  // at the top level, while the fresh one, first in name order, starts below.
  tracker.mParameters.mCoarseAttemptFactor = 0;
  tracker.track(*seq.frames[1], FrameKey(1), {"a_fresh", "b_tracked"});
  const TargetRuntimeData& fresh = *tracker.findTarget("a_fresh");
  const TargetRuntimeData& tracked = *tracker.findTarget("b_tracked");
  EXPECT_TRUE(fresh.mLevelTracked[0]);
  EXPECT_TRUE(fresh.mLevelTracked[1]);
  EXPECT_FALSE(fresh.mLevelTracked[2]);
  EXPECT_EQ(fresh.mInlierCount[2], 0u);
  EXPECT_TRUE(tracked.mLevelTracked[0]);
  EXPECT_TRUE(tracked.mLevelTracked[2]);
  EXPECT_GT(tracked.mInlierCount[2], 20u);
}

TEST_F(TrackerScene, SeedPointsReplaceThePointMapOfTheTargetTracked) {
  const Sequence& seq = sequence();
  auto tracker = KYRTest::MakeImageTracker(seq.camera, model());
  const TargetRuntimeData& state = *tracker->findTarget("photo");
  // A point beyond the first 1000 of the spread order, unknown to the state so far.
  const std::uint64_t extra = state.mGrid.spreadOrder()[1200];
  ASSERT_EQ(state.mPoints.count(extra), 0u);
  tracker->mSeedPoints = state.mPoints;
  tracker->mSeedPoints[extra].mState[0] = TargetPointState::kInlier;

  tracker->setTargetPose("photo", FrameKey(0), seq.poses[0]);
  tracker->track(*seq.frames[0], FrameKey(0), {"photo"});
  EXPECT_TRUE(tracker->mSeedPoints.empty());
  EXPECT_EQ(state.mPoints.count(extra), 1u);
  EXPECT_TRUE(state.mLevelTracked[0]);
  // The seeded inlier was ordered first at level 0 and tried.
  EXPECT_NE(state.mPoints.at(extra).mState[0], TargetPointState::kNotTried);
}

TEST_F(TrackerScene, MissingLevelsFailWithoutThrowing) {
  const Sequence& seq = sequence();
  const auto twoLevels = Pyramid(KYRTest::RenderView(model(), seq.camera, seq.poses[0]), 2);
  for (std::uint8_t top : {std::uint8_t(2), std::uint8_t(9)}) {
    SCOPED_TRACE(int(top));
    auto tracker = KYRTest::MakeImageTracker(seq.camera, model());
    tracker->mParameters.mTopLevel = top;
    tracker->mParameters.mCoarseLevel = 7;
    tracker->setTargetPose("photo", FrameKey(0), seq.poses[0]);
    EXPECT_NO_THROW(tracker->track(*twoLevels, FrameKey(0), {"photo"}));
    const TargetRuntimeData& state = *tracker->findTarget("photo");
    EXPECT_TRUE(state.mLevelTracked[0]);
    EXPECT_FALSE(state.mLevelTracked[2]);
    // Tracked again from its own pose: the coarse level is missing too.
    EXPECT_NO_THROW(tracker->track(*twoLevels, FrameKey(1), {"photo"}));
    EXPECT_TRUE(state.mLevelTracked[0]);
  }
}

TEST(ImageTargetTrackerDrawing, JoinsPairsInsideBothImages) {
  ImageTargetTrackingModel model(1, 0.5);
  std::vector<TargetModelPoint> points(7);
  for (std::size_t i = 0; i < points.size(); ++i) points[i].mLevelPositions = {Eigen::Vector2d(10 + 5.0 * i, 20)};
  points[3].mLevelPositions = {Eigen::Vector2d(500, 20)};  // outside the right image: skipped
  std::vector<const TargetModelPoint*> entries;
  for (const auto& p : points) entries.push_back(&p);
  const std::vector<Eigen::Vector2i> framePoints{{30, 40}, {0, 0}, {0, 0}, {31, 41}, {0, 0}, {0, 0}, {-5, 40}};
  const KYRVision::ImageGray left(100, 80, KYRVision::PixelGray{{10}}), right(120, 90, KYRVision::PixelGray{{20}});
  KYRVision::ImageRGB output;
  ImageTargetTrackerImpl::drawCorrespondences(entries, framePoints, left, right, output);
  ASSERT_EQ(output.width(), 240);
  ASSERT_EQ(output.height(), 90);
  EXPECT_EQ(output.at(0, 85)[0], 0);      // below the left image
  EXPECT_EQ(output.at(50, 5)[0], 10);     // the left image, untouched
  EXPECT_EQ(output.at(200, 70)[0], 20);   // the right image
  EXPECT_EQ(output.at(30, 40)[1], 255);   // cyan cross at the first pair's frame point
  EXPECT_EQ(output.at(130, 20)[1], 255);  // and at its target point
  // The second drawn pair (index 3) points outside the right image, the third
  // (index 6) starts left of the canvas: neither is drawn.
  EXPECT_EQ(output.at(31, 41)[0], 10);
}
