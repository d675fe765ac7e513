// The map-point tracker on the rendered test scene: poses against the ground
// truth, and the boundaries of its rules on small hand-made inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "KYRSDK/SLAM/Tracker/MapPointTracker.h"
#include "SLAM/SlamMapBuilder.h"
#include "SLAM/SlamScene.h"
#include "support/TestSupport.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr double kRadiansToDegrees = 180.0 / KYRTest::kPi;
constexpr double kDistance = 1.0;  // the scene's viewing distance, metres
// Compared with the relative error from ErrorOf, so with kDistance at 1 metre a result passes only
// if its camera centre lies within 0.003 m, 3 millimetres, of the true one.
constexpr double kRelativeTranslationTolerance = 0.003;
// The perturbed start is about 1.7 degrees off, so passing means the rotation error shrank more
// than tenfold.
constexpr double kRotationToleranceDegrees = 0.1;

const KYRVision::SE3 kKeyframePose = KYRTest::SlamScenePose({0.0, 0.0, -1.0});
// Nearer the tracked frame than the first, so its own points are extracted too.
const KYRVision::SE3 kSecondKeyframePose = KYRTest::SlamScenePose({0.1, -0.05, -0.92}, 4.0, -2.0);
// The pose the tracked frame is rendered at; each pose test starts from PerturbedStart of it and
// measures against it.
const KYRVision::SE3 kTruePose = KYRTest::SlamScenePose({0.06, -0.03, -0.93}, 3.0, -2.0, 1.5);

// About 10 pixels of image motion and 1.7 degrees away from the true pose.
KYRVision::SE3 PerturbedStart(const KYRVision::SE3& truth) {
  KYRVision::PoseStep twist;
  twist << 0.012, -0.008, 0.02, 0.012, -0.02, 0.015;
  // Left-multiplying by the exponential applies the step after the pose's own transform, in the
  // camera's coordinates, and leaves truth unchanged.
  return KYRVision::ExpSE3(twist) * truth;
}

struct PoseError {
  double relativeTranslation;
  // Degrees, from the angle of the rotation that takes one estimate's rotation onto the other.
  double rotationDegrees;
};

PoseError ErrorOf(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  // The inverse's translation is the camera centre, so comparing centres keeps a rotation error
  // out of the position error; comparing the translations directly would mix the two.
  const double centre = (estimate.inverse().mTranslation - truth.inverse().mTranslation).norm();
  // Dividing by kDistance, 1.0 here, makes the centre error a fraction of the viewing distance: a
  // 2 mm miss gives 0.002, or 0.2 percent in the printed figures.
  return {centre / kDistance, KYRVision::RotationAngleBetween(estimate.mSO3, truth.mSO3) * kRadiansToDegrees};
}

// Keyframes, maps and the frame to track, for a pinhole and a barrel lens,
// rendered once per test program.
struct LensScene {
  // keyframe and secondKeyframe are rendered with the default options noise, frame with noiseSigma
  // 2.0.
  KYRTest::SlamFrame keyframe, secondKeyframe, frame;
  // One map built from the first keyframe and one from both, under the same name "Scene", which
  // the tests use as the key for results and states.
  std::shared_ptr<Map> oneKeyframeMap, twoKeyframeMap;
};

const LensScene& SceneWithLens(double k1) {
  // Keyed by the exact k1 value, so only repeated identical constants such as 0.0 and -0.25 hit
  // the cache. References into a std::map stay valid as later entries are inserted.
  static std::map<double, LensScene> scenes;
  auto found = scenes.find(k1);
  if (found != scenes.end()) return found->second;
  KYRTest::SlamFrameOptions options;
  options.k1 = k1;
  LensScene scene;
  scene.keyframe = KYRTest::RenderSlamFrame(kKeyframePose, options);
  scene.secondKeyframe = KYRTest::RenderSlamFrame(kSecondKeyframePose, options);
  // Set only after both keyframes are rendered, so only the tracked frame carries the noise.
  options.noiseSigma = 2.0;
  scene.frame = KYRTest::RenderSlamFrame(kTruePose, options);
  scene.oneKeyframeMap = KYRTest::BuildSlamMap("Scene", {&scene.keyframe});
  scene.twoKeyframeMap = KYRTest::BuildSlamMap("Scene", {&scene.keyframe, &scene.secondKeyframe});
  // The scene is moved into the cache, and the reference returned is to the stored copy, not the
  // local.
  return scenes.emplace(k1, std::move(scene)).first->second;
}

struct TrackerSetup {
  // Declared before tracker so it is constructed first; the tracker is given its address during
  // construction.
  std::mutex mapMutex;
  MapPointTracker tracker;

  explicit TrackerSetup(const KYRVision::Camera& camera)
      : tracker(std::make_shared<KYRVision::Camera>(camera), &mapMutex) {
    // kLevels levels, each at 0.5 of the one above; LevelCamerasScaleTheIntrinsicsAndKeepTheLens
    // checks the resulting cameras.
    tracker.initialize(MapPointTracker::kLevels, 0.5);
  }
};

// Registers the map, seeds its pose for frameId, and tracks one frame. results().at throws if the
// map's name is absent after tracking.
MapTrackResult TrackOnce(MapPointTracker& tracker, const std::shared_ptr<Map>& map, const KYRVision::SE3& start,
                         const KYRTest::SlamFrame& frame, std::int64_t frameId = 10) {
  tracker.addMap(map);
  tracker.setPose(map->mName, FrameKey(frameId), start);
  tracker.track({map->mName}, FrameKey(frameId), frame.mPyramid);
  return tracker.results().at(map->mName);
}

TEST(MapPointTracker, ConvergesToTheTruePoseAtLevelZero) {
  const struct {
    const char* name;
    double k1;
    bool twoKeyframes;
  } cases[] = {
      {"one keyframe, pinhole", 0.0, false},
      {"two keyframes, pinhole", 0.0, true},
      {"one keyframe, barrel lens", -0.25, false},
      {"two keyframes, barrel lens", -0.25, true},
  };
  // Each case uses a fresh tracker, so no pose or last-tracked key carries over between cases. The
  // scenes are shared between cases with the same k1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LensScene& scene = SceneWithLens(c.k1);
    TrackerSetup setup(scene.frame.mCamera);
    const KYRVision::SE3 start = PerturbedStart(kTruePose);
    const PoseError before = ErrorOf(start, kTruePose);
    const MapTrackResult result =
        TrackOnce(setup.tracker, c.twoKeyframes ? scene.twoKeyframeMap : scene.oneKeyframeMap, start, scene.frame);
    // An ASSERT failure returns from the whole test, so the remaining cases are not run.
    ASSERT_TRUE(result.mTracked);
    const PoseError after = ErrorOf(result.mPose, kTruePose);
    // Prints before and after figures alongside the pass or fail, for reading the margin left to
    // the tolerances.
    std::printf(
        "[ figures  ] %s: start %.2f%% %.2f deg -> %.3f%% of the distance, %.3f deg; %zu points, %llu inliers\n",
        c.name, 100 * before.relativeTranslation, before.rotationDegrees, 100 * after.relativeTranslation,
        after.rotationDegrees, result.mPoints.size(), (unsigned long long)result.mInlierCount);
    EXPECT_LT(after.relativeTranslation, kRelativeTranslationTolerance);
    EXPECT_LT(after.rotationDegrees, kRotationToleranceDegrees);
    // Over 150 matched points agreeing with the pose, not merely a pose near the truth.
    EXPECT_GT(result.mInlierCount, 150u);
    // A successful track records frame 10 as the map's last tracked key.
    EXPECT_TRUE(setup.tracker.states().at("Scene").mLastTrackedKey == FrameKey(10));
  }
}

TEST(MapPointTracker, ZeroDistortionCamerasOnALensAreBiased) {
  // The frames and keyframes come through a barrel lens; a tracker whose
  // level cameras ignore it predicts points off by up to tens of pixels.
  const LensScene& scene = SceneWithLens(-0.25);
  // Same barrel-lens frame and map for both; only the tracker's camera differs, k1 -0.25 against
  // 0.0.
  TrackerSetup withLens(scene.frame.mCamera);
  TrackerSetup pinhole(KYRTest::SlamSceneCamera(0.0));
  const KYRVision::SE3 start = PerturbedStart(kTruePose);
  const MapTrackResult good = TrackOnce(withLens.tracker, scene.oneKeyframeMap, start, scene.frame);
  const MapTrackResult biased = TrackOnce(pinhole.tracker, scene.oneKeyframeMap, start, scene.frame);
  // Only the lens-aware tracker must succeed; the other's success flag is printed, not checked.
  ASSERT_TRUE(good.mTracked);
  const PoseError goodError = ErrorOf(good.mPose, kTruePose);
  const PoseError biasedError = ErrorOf(biased.mPose, kTruePose);
  std::printf("[ figures  ] lens ignored: %.3f%% %.3f deg (tracked %d, %llu inliers); with lens %.3f%% %.3f deg\n",
              100 * biasedError.relativeTranslation, biasedError.rotationDegrees, int(biased.mTracked),
              (unsigned long long)biased.mInlierCount, 100 * goodError.relativeTranslation, goodError.rotationDegrees);
  // The ignored lens must cost at least five times the position error of the matching camera.
  EXPECT_GT(biasedError.relativeTranslation, 5 * goodError.relativeTranslation);
  EXPECT_LT(biased.mInlierCount, good.mInlierCount);
}

// Each level halves width, height, focal length and principal point: at level 2, 640 / 4 = 160
// wide and 500 / 4 = 125 focal. The radial coefficient is expected unchanged at every level.
TEST(MapPointTracker, LevelCamerasScaleTheIntrinsicsAndKeepTheLens) {
  TrackerSetup setup(KYRTest::SlamSceneCamera(-0.25));
  const struct {
    int level, width, height;
    double focal, cx;
  } cases[] = {{0, 640, 480, 500, 320}, {1, 320, 240, 250, 160}, {2, 160, 120, 125, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const KYRVision::Camera& camera = setup.tracker.levelCamera(c.level);
    EXPECT_EQ(camera.width(), c.width);
    EXPECT_EQ(camera.height(), c.height);
    EXPECT_DOUBLE_EQ(camera.fx(), c.focal);
    EXPECT_DOUBLE_EQ(camera.cx(), c.cx);
    EXPECT_DOUBLE_EQ(camera.distortion().mK1, -0.25);
  }
  // Level 3 is expected to be an empty camera of width 0, although the scale table below has a
  // fourth entry.
  EXPECT_EQ(setup.tracker.levelCamera(3).width(), 0);
  const PyramidScaleTable& table = *setup.tracker.scaleTable();
  EXPECT_EQ(table.mScales, (std::vector<double>{1, 0.5, 0.25, 0.125}));
  EXPECT_EQ(table.mInverseScales, (std::vector<double>{1, 2, 4, 8}));
  // Area scales are the squares of the scales, for example 0.125 squared is 0.015625; inverse
  // scales are their reciprocals.
  EXPECT_EQ(table.mAreaScales, (std::vector<double>{1, 0.25, 0.0625, 0.015625}));
}

TEST(MapPointTracker, FindNearestLevel) {
  // The same values as the tracker's area scale table.
  const std::vector<double> areaScales{1, 0.25, 0.0625, 0.015625};
  // The boundary between levels 0 and 1 is their midpoint, (1 + 0.25) / 2 = 0.625, with the tie
  // going to level 0. Ratios above 1 stay at level 0. Level 3 is chosen only strictly below its
  // own area scale: 0.015625 still gives 2, and 0.01 gives 3.
  const struct {
    double ratio;
    int level;
  } cases[] = {
      {2.0, 0},
      {1.0, 0},
      {0.7, 0},
      {0.625, 0} /* tie keeps the lower */,
      {0.6, 1},
      {0.2, 1},
      {0.02, 2} /* not 3, although 1/64 is nearer */,
      {0.015625, 2},
      {0.01, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(findNearestLevel(areaScales, c.ratio), c.level);
  }
}

// A map point seen by a keyframe at the current pose itself, at a chosen
// pixel of the scene frame: warp identity, area ratio 1, patch from level 0.
MapPointTrackData RecordAt(const KYRTest::SlamFrame& frame, const Eigen::Vector2d& pixel, double depth = 1.0) {
  MapPointTrackData record;
  record.mMapPoint.mID = MapElementId{1, 0};
  // homogeneous() turns the unprojected point into (x, y, 1), so depth is the point's z in the
  // camera: -1 puts it behind, 0 at the centre.
  const Eigen::Vector3d inCamera = depth * frame.mCamera.unproject(pixel).homogeneous();
  // Inverting camera-from-world takes the camera-space point into world coordinates.
  record.mMapPoint.mPos = frame.mCameraFromWorld.inverse() * inCamera;
  // A whole reference pixel, so the patch is the frame's own pixels.
  record.mReferencePosInImage = pixel.array().round().matrix();
  // The reference pose equals the frame's own pose, so the predicted pixel is the one passed in
  // and the warp is the identity.
  record.mReferencePoseWorldToCamera = frame.mCameraFromWorld;
  record.mReferenceImagePyramid = frame.mPyramid;
  return record;
}

// A frame of random pixels: every patch is textured and found only where it was taken.
const KYRTest::SlamFrame& NoiseFrame() {
  // The lambda runs once, on the first call; later calls return the same frame and pyramid.
  static const KYRTest::SlamFrame frame = [] {
    KYRTest::SlamFrame noise;
    noise.mCamera = KYRTest::SlamSceneCamera();
    // Seed 7, so the image and its matches are the same on every run.
    noise.mImage = KYRTest::RandomImage<KYRVision::PixelGray>(640, 480, 7);
    auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
    pyramid->build(noise.mImage);
    noise.mPyramid = pyramid;
    return noise;
  }();
  return frame;
}

// Predictions at x from 12 to 627 and y from 12 to 467 are expected to be used: 640 - 12 = 628 is
// the first rejected column and 480 - 12 = 468 the first rejected row.
TEST(MapPointTracker, UsesOnlyPredictionsTwelvePixelsInside) {
  const KYRTest::SlamFrame& frame = NoiseFrame();
  TrackerSetup setup(frame.mCamera);
  const struct {
    Eigen::Vector2d pixel;
    bool used;
  } cases[] = {
      {{11, 240}, false},    {{12, 240}, true},   {{627, 240}, true}, {{628, 240}, false},
      {{320, 11}, false},    {{320, 12}, true},   {{320, 467}, true}, {{320, 468}, false},
      {{11.49, 240}, false}, {{11.5, 240}, true},  // rounded to the nearest pixel
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixel.transpose());
    // A fresh table with one record per case, tracked directly at the frame's own pose.
    MapPointTrackDataTable data;
    data.emplace(MapElementId{1, 0}, RecordAt(frame, c.pixel));
    const MapTrackResult result =
        setup.tracker.trackSingleMapImpl("Edge", data, frame.mCameraFromWorld, *frame.mPyramid);
    ASSERT_EQ(result.mPoints.size(), c.used ? 1u : 0u);
    if (c.used) {
      EXPECT_EQ(result.mPoints[0].mPosition, Eigen::Vector2d(std::round(c.pixel.x()), c.pixel.y()));
      // A score of exactly 1.0, because the patch is compared with the very pixels it was taken
      // from.
      EXPECT_DOUBLE_EQ(result.mPoints[0].mScore, 1.0);
    }
  }
}

TEST(MapPointTracker, PointsOnOrBehindTheCameraOrNotFiniteAreSkipped) {
  const KYRTest::SlamFrame& frame = SceneWithLens(0.0).keyframe;
  TrackerSetup setup(frame.mCamera);
  MapPointTrackDataTable data;
  MapPointTrackData behind = RecordAt(frame, {320, 240}, -1.0);
  MapPointTrackData atCentre = RecordAt(frame, {320, 240}, 0.0);
  MapPointTrackData notFinite = RecordAt(frame, {320, 240});
  notFinite.mMapPoint.mPos.x() = std::numeric_limits<double>::quiet_NaN();
  MapPointTrackData farOff = RecordAt(frame, {320, 240});
  // In camera space, x = 1e300 over z = 1e-300 overflows any projection to infinity, while the
  // point is still in front of the camera.
  farOff.mMapPoint.mPos = frame.mCameraFromWorld.inverse() * Eigen::Vector3d(1e300, 0.0, 1e-300);
  data.emplace(MapElementId{1, 0}, behind);
  data.emplace(MapElementId{2, 0}, atCentre);
  data.emplace(MapElementId{3, 0}, notFinite);
  data.emplace(MapElementId{4, 0}, farOff);
  const MapTrackResult result = setup.tracker.trackSingleMapImpl("Odd", data, frame.mCameraFromWorld, *frame.mPyramid);
  // All four are dropped before matching, and with no points the map is not tracked.
  EXPECT_TRUE(result.mPoints.empty());
  EXPECT_FALSE(result.mTracked);
}

// Points on the scene's back wall observed exactly through level L's camera.
std::vector<TrackedMapPoint> ExactPoints(const KYRVision::Camera& camera, const KYRVision::SE3& pose, int count) {
  std::vector<TrackedMapPoint> points;
  for (int i = 0; i < count; ++i) {
    TrackedMapPoint point;
    // A 7-column grid, x stepping 0.1 from -0.3 to 0.3 and y stepping 0.4 / 6 per row, with z
    // cycling through 0, 0.02 and 0.04 by i % 3.
    point.mMapPoint.mPos = Eigen::Vector3d(-0.3 + 0.6 * (i % 7) / 6.0, -0.2 + 0.4 * (i / 7) / 6.0, 0.02 * (i % 3));
    // Projected through the given level's camera, so each position is exact in that level's pixels
    // and every residual is zero.
    point.mPosition = camera.project(pose * point.mMapPoint.mPos);
    points.push_back(point);
  }
  return points;
}

TEST(MapPointTracker, UpdatePoseNeedsMoreInliersThanTheLevelMinimum) {
  TrackerSetup setup(KYRTest::SlamSceneCamera(-0.25));
  const struct {
    int level, count;
    bool ok;
  } cases[] = {{0, 30, false}, {0, 31, true}, {1, 15, false}, {1, 16, true}, {2, 10, false}, {2, 11, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", " << c.count << " points");
    std::vector<TrackedMapPoint> points = ExactPoints(setup.tracker.levelCamera(c.level), kTruePose, c.count);
    KYRVision::SE3 pose = PerturbedStart(kTruePose);
    const KYRVision::SE3 start = pose;
    const PoseUpdateResult update = setup.tracker.updatePose(points, c.level, pose);
    EXPECT_EQ(update.mOk, c.ok);
    // The inlier count is reported whether or not the update is accepted.
    EXPECT_EQ(update.mInlierCount, std::uint64_t(c.count));
    EXPECT_LT(update.mErrorSum, 1e-12);
    if (c.ok) {
      EXPECT_LT(ErrorOf(pose, kTruePose).relativeTranslation, 1e-6);
    } else {
      // A rejected update leaves the caller's pose translation untouched.
      EXPECT_EQ(pose.mTranslation, start.mTranslation);
    }
    for (const TrackedMapPoint& point : points) {
      EXPECT_TRUE(point.mInlier);
      EXPECT_LT(point.mError, 1e-12);
    }
  }
  // With no points the update fails, and both the inlier count and the error sum stay at zero.
  std::vector<TrackedMapPoint> none;
  KYRVision::SE3 pose;
  const PoseUpdateResult empty = setup.tracker.updatePose(none, 0, pose);
  EXPECT_FALSE(empty.mOk);
  EXPECT_EQ(empty.mInlierCount, 0u);
  EXPECT_EQ(empty.mErrorSum, 0.0);
}

// The inlier bound is 3 pixels of the level refined: at level 1, points 2
// level pixels off are inliers and points 4.5 off are not.
TEST(MapPointTracker, InlierBoundIsInPixelsOfTheLevel) {
  TrackerSetup setup(KYRTest::SlamSceneCamera(-0.25));
  std::vector<TrackedMapPoint> points = ExactPoints(setup.tracker.levelCamera(1), kTruePose, 40);
  for (int i = 30; i < 40; ++i) {
    // Points 30 to 35 are moved by 2 and points 36 to 39 by 4.5; odd indices move positively, even
    // indices negatively. Point 37, for instance, moves by +4.5.
    const double offset = (i < 36 ? 2.0 : 4.5) * (i % 2 ? 1.0 : -1.0);
    // i % 4 below 2 moves the point along x, otherwise along y: point 31 moves by +2 in y.
    points[std::size_t(i)].mPosition += i % 4 < 2 ? Eigen::Vector2d(offset, 0.0) : Eigen::Vector2d(0.0, offset);
  }
  // Starting at the truth, the 30 exact points hold the pose, so the offsets alone decide which
  // points are inliers.
  KYRVision::SE3 pose = kTruePose;
  const PoseUpdateResult update = setup.tracker.updatePose(points, 1, pose);
  EXPECT_TRUE(update.mOk);
  EXPECT_EQ(update.mInlierCount, 36u);
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(points[i].mInlier, i < 36) << "point " << i;
}

TEST(MapPointTracker, StartsFromTheLastPoseOnlyAfterAConsecutiveTrackedFrame) {
  const LensScene& scene = SceneWithLens(0.0);
  // A prior far from the scene: nothing is in view from it.
  const KYRVision::SE3 uselessPrior = KYRTest::SlamScenePose({0.0, 0.0, 3.0});
  // Frame 11 follows the tracked frame 10 and frame 12 skips one. The expected results show the
  // prior is ignored for 11 and used for 12.
  for (std::int64_t nextFrame : {11, 12}) {
    SCOPED_TRACE(nextFrame);
    TrackerSetup setup(scene.frame.mCamera);
    ASSERT_TRUE(TrackOnce(setup.tracker, scene.oneKeyframeMap, PerturbedStart(kTruePose), scene.frame, 10).mTracked);
    // The useless prior is seeded for both frames; only frame 12 must fail from it.
    setup.tracker.setPose("Scene", FrameKey(nextFrame), uselessPrior);
    setup.tracker.track({"Scene"}, FrameKey(nextFrame), scene.frame.mPyramid);
    const MapTrackResult& result = setup.tracker.results().at("Scene");
    EXPECT_EQ(result.mKey, FrameKey(nextFrame));
    if (nextFrame == 11) {
      EXPECT_TRUE(result.mTracked);
      EXPECT_LT(ErrorOf(result.mPose, kTruePose).relativeTranslation, kRelativeTranslationTolerance);
    } else {
      EXPECT_FALSE(result.mTracked);
      EXPECT_TRUE(result.mPoints.empty());
      // The failed frame reports the prior it was given as its pose.
      EXPECT_EQ(result.mPose.mTranslation, uselessPrior.mTranslation);
      // The last successful update's figures stay.
      EXPECT_GT(result.mInlierCount, 0u);
    }
  }
}

TEST(MapPointTracker, LevelZeroFailingKeepsTheCoarserLevelsPoseAndFigures) {
  const LensScene& scene = SceneWithLens(0.0);
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
  // Building from a clone keeps the fill off scene.frame.mImage, which other tests reuse, in case
  // the pyramid's level 0 shares its input's pixels.
  ASSERT_TRUE(pyramid->build(scene.frame.mImage.clone()));
  KYRVision::ImageGray levelZero = pyramid->getImage(0);  // shares the pyramid's pixels
  levelZero.fill(KYRVision::PixelGray{128});              // nothing to match at level 0
  // A copy of the shared frame, given the doctored pyramid so the cached one stays intact.
  KYRTest::SlamFrame frame = scene.frame;
  frame.mPyramid = pyramid;
  TrackerSetup setup(frame.mCamera);
  const KYRVision::SE3 start = PerturbedStart(kTruePose);
  const MapTrackResult result = TrackOnce(setup.tracker, scene.oneKeyframeMap, start, frame);
  EXPECT_FALSE(result.mTracked);
  EXPECT_TRUE(result.mPoints.empty());
  // The level-1 update moved the pose most of the way and set the figures.
  EXPECT_LT(ErrorOf(result.mPose, kTruePose).relativeTranslation, 0.5 * ErrorOf(start, kTruePose).relativeTranslation);
  // More than level 1's minimum and at most its maximum plus one inliers, the counts left by the
  // level-1 update.
  EXPECT_GT(result.mInlierCount, MapPointTracker::kMinPointsPerLevel[1]);
  EXPECT_LE(result.mInlierCount, MapPointTracker::kMaxPointsPerLevel[1] + 1);
  EXPECT_LT(result.mError, std::numeric_limits<double>::max());
  // A failed frame leaves the last tracked key at its default.
  EXPECT_EQ(setup.tracker.states().at("Scene").mLastTrackedKey, FrameKey());
}

TEST(MapPointTracker, AMapWithoutPointsIsNotTracked) {
  const LensScene& scene = SceneWithLens(0.0);
  TrackerSetup setup(scene.frame.mCamera);
  auto empty = std::make_shared<Map>();
  empty->mName = "Empty";
  // Starting at the truth, so a failure here comes from the empty map, not from the start pose.
  const MapTrackResult result = TrackOnce(setup.tracker, empty, kTruePose, scene.frame);
  EXPECT_FALSE(result.mTracked);
  EXPECT_TRUE(result.mPoints.empty());
  EXPECT_EQ(result.mPose.mTranslation, kTruePose.mTranslation);
  // With no points, the error stays at the largest double and the inlier count at zero.
  EXPECT_EQ(result.mError, std::numeric_limits<double>::max());
  EXPECT_EQ(result.mInlierCount, 0u);
  // Unknown names are skipped; a map enters the results only once tracked.
  setup.tracker.track({"Unknown"}, FrameKey(11), scene.frame.mPyramid);
  // Only the count is checked, because at() would throw for an unknown name.
  EXPECT_EQ(setup.tracker.results().count("Unknown"), 0u);
}

TEST(MapPointTracker, MissingOrMisSizedLevelsFailWithoutBeingRead) {
  const LensScene& scene = SceneWithLens(0.0);
  const KYRVision::SE3 start = PerturbedStart(kTruePose);
  {
    SCOPED_TRACE("level 0 only: levels 2 and 1 fail, level 0 still converges from near");
    auto levelZero = std::make_shared<KYRVision::ImagePyramid>(1, 0.5);
    ASSERT_TRUE(levelZero->build(scene.frame.mImage));
    KYRTest::SlamFrame frame = scene.frame;
    frame.mPyramid = levelZero;
    TrackerSetup setup(scene.frame.mCamera);
    // Starts at the true pose, because the coarser levels contribute nothing here.
    const MapTrackResult result = TrackOnce(setup.tracker, scene.oneKeyframeMap, kTruePose, frame);
    EXPECT_TRUE(result.mTracked);
  }
  {
    SCOPED_TRACE("a frame of another size than the calibration");
    KYRTest::SlamFrame frame = scene.frame;
    auto small = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
    // Level 1 of the real frame, 320 by 240, set against a 640 by 480 calibration.
    ASSERT_TRUE(small->build(scene.frame.mPyramid->getImage(1)));
    frame.mPyramid = small;
    TrackerSetup setup(scene.frame.mCamera);
    const MapTrackResult result = TrackOnce(setup.tracker, scene.oneKeyframeMap, start, frame);
    EXPECT_FALSE(result.mTracked);
    EXPECT_TRUE(result.mPoints.empty());
  }
  {
    SCOPED_TRACE("an empty pyramid");
    KYRTest::SlamFrame frame = scene.frame;
    // Never built, so it has no levels to read.
    frame.mPyramid = std::make_shared<KYRVision::ImagePyramid>(4, 0.5);
    TrackerSetup setup(scene.frame.mCamera);
    EXPECT_FALSE(TrackOnce(setup.tracker, scene.oneKeyframeMap, start, frame).mTracked);
  }
}

TEST(MapPointTracker, FindCorrespondenceFailureScores) {
  const KYRTest::SlamFrame& frame = SceneWithLens(0.0).keyframe;
  TrackerSetup setup(frame.mCamera);
  const KYRVision::Camera& camera = setup.tracker.levelCamera(1);
  const KYRVision::ImageGray& image = frame.mPyramid->getImage(1);
  // Level-1 pixel of the level-0 pixel (320, 240), halved by the 0.5 scale.
  const Eigen::Vector2d predicted(160, 120);
  {
    SCOPED_TRACE("no warp: the point at the reference camera's centre");
    MapPointTrackData record = RecordAt(frame, {320, 240});
    // The point sits on the reference camera's centre, so it has no direction to warp along.
    record.mMapPoint.mPos = frame.mCameraFromWorld.inverse().mTranslation;
    EXPECT_EQ(setup.tracker.findCorrespondence(record, camera, image, predicted, frame.mCameraFromWorld, 1).mScore,
              -2.0);
  }
  {
    SCOPED_TRACE("area ratio 0.01 at level 1: reference level 3, beyond the table");
    const MapPointTrackData record = RecordAt(frame, {320, 240}, 0.1);
    // The point lies 0.1 in front of the reference camera and 1.0 from this pose, so its area
    // ratio is 0.1 squared, 0.01, matching the FindNearestLevel case for 0.01 that gives level 3.
    const KYRVision::SE3 farther = KYRTest::SlamScenePose({0, 0, -1.9});  // ten times the point's distance
    const PointCorrespondence match = setup.tracker.findCorrespondence(record, camera, image, predicted, farther, 1);
    EXPECT_EQ(match.mScore, -3.0);
    // This failure also reports the position (-1, -1).
    EXPECT_EQ(match.mPosition, Eigen::Vector2d(-1, -1));
  }
  {
    SCOPED_TRACE("no reference pyramid");
    MapPointTrackData record = RecordAt(frame, {320, 240});
    record.mReferenceImagePyramid.reset();
    EXPECT_EQ(setup.tracker.findCorrespondence(record, camera, image, predicted, frame.mCameraFromWorld, 1).mScore,
              -4.0);
  }
  {
    SCOPED_TRACE("found: level 1 at its own pose");
    const MapPointTrackData record = RecordAt(frame, {320, 240});
    const PointCorrespondence match =
        setup.tracker.findCorrespondence(record, camera, image, predicted, frame.mCameraFromWorld, 1);
    // The frame is matched against its own pyramid at its own pose, so the score is close to 1 and
    // within a pixel of the prediction.
    EXPECT_GT(match.mScore, 0.95);
    EXPECT_LE((match.mPosition - predicted).norm(), 1.0);
  }
}

TEST(MapPointTracker, FindNearestObservingKeyframe) {
  const LensScene& scene = SceneWithLens(0.0);
  // A copy, so the erasures below leave the cached scene map unchanged.
  Map map(*scene.twoKeyframeMap);
  // The test takes the id generator's value as the second keyframe's id, and any other keyframe id
  // as the first.
  const MapElementId first = [&] {
    for (const auto& [id, keyframe] : map.mKeyframes)
      if (id != map.mKeyframeIdGenerator) return id;
    return MapElementId();
  }();
  const MapElementId second = map.mKeyframeIdGenerator;
  // A point of the first keyframe that the second sees too.
  MapElementId shared;
  // The last point with exactly two observations, one for each keyframe.
  for (const auto& [pointId, observations] : map.mMapPointKeyframeObservations)
    if (observations.size() == 2) shared = pointId;
  ASSERT_NE(shared, MapElementId());
  // A pose near the second keyframe must pick it and return that keyframe's own observation id for
  // the point.
  const auto nearSecond = findNearestObservingKeyframe(map, shared, KYRTest::SlamScenePose({0.12, 0, -1.0}));
  ASSERT_TRUE(nearSecond);
  EXPECT_EQ(nearSecond->first, second);
  EXPECT_EQ(nearSecond->second, map.mMapPointKeyframeObservations.at(shared).at(second));
  const auto nearFirst = findNearestObservingKeyframe(map, shared, KYRTest::SlamScenePose({-0.05, 0, -1.0}));
  ASSERT_TRUE(nearFirst);
  EXPECT_EQ(nearFirst->first, first);
  // A missing keyframe or observation is passed over; no entry gives nothing.
  map.mKeyframes.erase(first);
  // With the first keyframe gone, the second is returned even from a pose near the first.
  EXPECT_EQ(findNearestObservingKeyframe(map, shared, KYRTest::SlamScenePose({-0.05, 0, -1.0}))->first, second);
  map.mObservations.erase(map.mMapPointKeyframeObservations.at(shared).at(second));
  // Once the second keyframe's observation is also erased, no entry is usable and the lookup gives
  // nothing.
  EXPECT_FALSE(findNearestObservingKeyframe(map, shared, KYRVision::SE3()));
  // A point id with no entry in the observation table gives nothing.
  EXPECT_FALSE(findNearestObservingKeyframe(map, MapElementId{999999, 0}, KYRVision::SE3()));
}

}  // namespace
}  // namespace SLAM
}  // namespace KYRSDK
