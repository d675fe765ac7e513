#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "KYRVision/Image/Draw/ColorPalette.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "MapperScene.h"
#include "SLAM/SlamMapBuilder.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::KeyframeCreator;
using KYRSDK::SLAM::KnownPoint;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapTrackResult;
using KYRSDK::SLAM::SLAMFrameInput;
using KYRSDK::SLAM::TrackedMapPoint;

constexpr double kMaxReprojectionPixels = 2.0;
constexpr double kDepthTolerance = 0.05;  // metres: about a pixel of disparity over the 5 cm baselines

const KYRTest::SlamFrame& Frame(int index) { return KYRTest::GetMapperScene().frames[std::size_t(index)]; }

SLAMFrameInput InputOf(const KYRTest::SlamFrame& frame) {
  SLAMFrameInput input;
  input.mPyramid = frame.mPyramid;
  return input;
}

// A map of frames 0 and 1 with points at the true positions of their corners.
Map MakeTwoKeyframeMap() { return Map(*KYRTest::BuildSlamMap("mapper", {&Frame(0), &Frame(1)})); }

// The map points the frame sees, measured at their true pixels, as inliers.
MapTrackResult TrackTruth(const Map& map, const KYRTest::SlamFrame& frame, std::size_t count) {
  MapTrackResult track;
  track.mPose = frame.mCameraFromWorld;
  for (const auto& [id, point] : map.mMapPoints) {
    const Eigen::Vector3d inCamera = frame.mCameraFromWorld * point.mPos;
    const Eigen::Vector2d pixel = KYRTest::MapperCamera().project(inCamera);
    if (inCamera.z() <= 0.0 || pixel.x() < 30 || pixel.y() < 30 || pixel.x() > 610 || pixel.y() > 450) continue;
    TrackedMapPoint tracked;
    tracked.mMapPoint = point;
    tracked.mPosition = pixel;
    tracked.mPosInCam = inCamera.head<2>() / inCamera.z();
    tracked.mInlier = true;
    track.mPoints.push_back(tracked);
    if (track.mPoints.size() == count) break;
  }
  return track;
}

// The observation of the keyframe at exactly this normalised position, if any.
const KYRSDK::SLAM::MapPointObservation* ObservationAt(const Map& map, const MapElementId& keyframe,
                                                       const Eigen::Vector2d& posInCam) {
  for (const MapElementId& id : map.mKeyframeObservations.at(keyframe)) {
    const auto& observation = map.mObservations.at(id);
    if (observation.mPosInCam == posInCam) return &observation;
  }
  return nullptr;
}

class KeyframeCreatorTest : public ::testing::Test {
 protected:
  KeyframeCreatorTest() : creator(&KYRTest::MapperCamera(), &mutex) {}
  std::mutex mutex;
  KeyframeCreator creator;
};

TEST_F(KeyframeCreatorTest, CreateFromFrameAddsTheKeyframeItsObservationsAndNewPoints) {
  Map map = MakeTwoKeyframeMap();
  MapTrackResult track = TrackTruth(map, Frame(2), 60);
  ASSERT_EQ(track.mPoints.size(), 60u);
  for (int i = 0; i < 5; ++i) track.mPoints[std::size_t(i)].mInlier = false;
  const std::size_t pointsBefore = map.mMapPoints.size();

  ASSERT_TRUE(creator.createFromFrame(map, InputOf(Frame(2)), track));
  EXPECT_FALSE(creator.isBusy());

  const MapElementId id = map.mKeyframeIdGenerator;
  const auto& keyframe = map.mKeyframes.at(id);
  EXPECT_EQ(keyframe.mPoseWorldToCamera.mSO3.coeffs(), track.mPose.mSO3.coeffs());
  EXPECT_EQ(keyframe.mPoseWorldToCamera.mTranslation, track.mPose.mTranslation);
  EXPECT_EQ(keyframe.mImagePyramid.get(), Frame(2).mPyramid.get());

  // Keypoints are the detector's corners, in order.
  std::mutex otherMutex;
  KeyframeCreator other(&KYRTest::MapperCamera(), &otherMutex);
  const auto& corners = other.detectCorners(*Frame(2).mPyramid);
  ASSERT_EQ(keyframe.mKeypoints.size(), corners.size());
  for (std::size_t i = 0; i < corners.size(); ++i) {
    EXPECT_EQ(keyframe.mKeypoints[i].mPos, Eigen::Vector2d(corners[i].x, corners[i].y));
    EXPECT_EQ(keyframe.mKeypoints[i].mScore, corners[i].score);
    EXPECT_FALSE(keyframe.mKeypoints[i].mIsObservation);
  }

  // Inliers are observed where the tracker measured them, outliers are not.
  for (const TrackedMapPoint& tracked : track.mPoints) {
    const auto* observation = ObservationAt(map, id, tracked.mPosInCam);
    if (!tracked.mInlier) {
      EXPECT_EQ(observation, nullptr);
      continue;
    }
    ASSERT_NE(observation, nullptr);
    EXPECT_EQ(observation->mMapPointID, tracked.mMapPoint.mID);
    EXPECT_EQ(observation->mPosInImage, tracked.mPosition);
    EXPECT_EQ(observation->mDescriptors.size(), 1u);
  }

  // New points: two observations each, reprojecting within 2 pixels, on the scene's surfaces.
  const std::size_t added = map.mMapPoints.size() - pointsBefore;
  RecordProperty("newPoints", int(added));
  EXPECT_GT(added, 20u);
  std::vector<double> depthErrors;
  for (const auto& [pointId, point] : map.mMapPoints) {
    if (point.mReferenceKfId != id) continue;
    const auto& views = map.mMapPointKeyframeObservations.at(pointId);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_FALSE(point.mConstant);
    EXPECT_EQ(map.mObservations.at(point.mReferenceObs).mKeyframeID, id);
    double errorSum = 0.0;
    for (const auto& [keyframeId, observationId] : views) {
      const auto& observation = map.mObservations.at(observationId);
      const Eigen::Vector3d inCamera = map.mKeyframes.at(keyframeId).mPoseWorldToCamera * point.mPos;
      errorSum += (KYRTest::MapperCamera().project(inCamera) - observation.mPosInImage).norm();
      // The new keyframe's keeps the corner's descriptors (one per level), the neighbour's gets one of its own.
      EXPECT_FALSE(observation.mDescriptors.empty());
      if (keyframeId != id) {
        EXPECT_EQ(observation.mDescriptors.size(), 1u);
      }
    }
    EXPECT_LE(errorSum / 2.0, kMaxReprojectionPixels + 1e-9);
    const Eigen::Vector2d pixel = map.mObservations.at(point.mReferenceObs).mPosInImage;
    const Eigen::Vector3d truth = Frame(2).worldPoint(int(pixel.x()), int(pixel.y()));
    if (truth.allFinite()) depthErrors.push_back((point.mPos - truth).norm());
  }
  ASSERT_FALSE(depthErrors.empty());
  std::sort(depthErrors.begin(), depthErrors.end());
  RecordProperty("medianPointErrorMm", int(1000 * depthErrors[depthErrors.size() / 2]));
  EXPECT_LT(depthErrors[depthErrors.size() / 2], kDepthTolerance);
}

// A map of the strongest corners only, each tracked as an inlier, so the
// points the observation pass would search are all among them: they are not
// searched again, and each map point is observed once in the keyframe
// (bundle adjustment would count a second view twice).
TEST_F(KeyframeCreatorTest, TrackedInliersAreObservedOnceInTheNewKeyframe) {
  KYRTest::SlamMapOptions strongest;
  strongest.cornerBudget = 10;
  Map map(*KYRTest::BuildSlamMap("mapper", {&Frame(0), &Frame(1)}, strongest));
  const MapTrackResult track = TrackTruth(map, Frame(2), map.mMapPoints.size());
  ASSERT_GE(track.mPoints.size(), 10u);
  ASSERT_TRUE(creator.createFromFrame(map, InputOf(Frame(2)), track));
  const MapElementId id = map.mKeyframeIdGenerator;
  KYRSDK::SLAM::MapElementIdSet observedPoints;
  for (const MapElementId& observationId : map.mKeyframeObservations.at(id)) {
    const MapElementId& pointId = map.mObservations.at(observationId).mMapPointID;
    EXPECT_TRUE(observedPoints.insert(pointId).second) << "map point " << pointId.mId << " observed twice";
  }
  EXPECT_GE(observedPoints.size(), track.mPoints.size());
}

// Three views half as far from the back wall as the mapper scene's, with
// baselines of a few centimetres, rendered once.
const std::vector<KYRTest::SlamFrame>& NearFrames() {
  static const std::vector<KYRTest::SlamFrame> frames = {
      KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.0, 0.0, -0.5})),
      KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({0.04, 0.0, -0.5}, -2.0)),
      KYRTest::RenderSlamFrame(KYRTest::SlamScenePose({-0.03, -0.02, -0.48}, 2.0, 1.0)),
  };
  return frames;
}

// Distances (metres) of the new keyframe's new points to the scene point
// seen at their pixel there, sorted.
std::vector<double> NewPointErrors(const Map& map, const MapElementId& keyframe, const KYRTest::SlamFrame& frame) {
  std::vector<double> errors;
  for (const auto& [pointId, point] : map.mMapPoints) {
    if (point.mReferenceKfId != keyframe) continue;
    const Eigen::Vector2d pixel = map.mObservations.at(point.mReferenceObs).mPosInImage;
    const Eigen::Vector3d truth = frame.worldPoint(int(pixel.x() + 0.5), int(pixel.y() + 0.5));
    if (truth.allFinite()) errors.push_back((point.mPos - truth).norm());
  }
  std::sort(errors.begin(), errors.end());
  return errors;
}

// Corners of a new keyframe are searched where the scene it sees lies, and a
// match must be confirmed by the third keyframe, so new points land on the
// scene's surfaces whatever its distance in map units. Errors are judged
// against the depth precision of half a pixel of disparity, z^2 / (f B) / 2:
// 20 mm at one metre over 5 cm, 6 mm at half a metre over 4 cm. Searched at
// depth 1, the near views found fewer than 20 points; unconfirmed, a tenth of
// the points were look-alikes along the epipolar line, 9 precisions off.
TEST_F(KeyframeCreatorTest, NewPointsLieOnTheSceneAtEveryDistance) {
  struct Case {
    const char* name;
    const KYRTest::SlamFrame* frames[3];
    double precision;  // metres
  };
  const Case cases[] = {
      {"one metre", {&Frame(0), &Frame(1), &Frame(2)}, 0.020},
      {"half a metre", {&NearFrames()[0], &NearFrames()[1], &NearFrames()[2]}, 0.006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex caseMutex;
    KeyframeCreator caseCreator(&KYRTest::MapperCamera(), &caseMutex);
    Map map(*KYRTest::BuildSlamMap("mapper", {c.frames[0], c.frames[1]}));
    ASSERT_TRUE(caseCreator.createFromFrame(map, InputOf(*c.frames[2]), TrackTruth(map, *c.frames[2], 60)));
    const std::vector<double> errors = NewPointErrors(map, map.mKeyframeIdGenerator, *c.frames[2]);
    ASSERT_GT(errors.size(), 15u);
    RecordProperty(std::string(c.name) + " medianErrorMm", int(1000 * errors[errors.size() / 2]));
    EXPECT_LT(errors[errors.size() / 2], 1.0 * c.precision);
    EXPECT_LT(errors[errors.size() * 9 / 10], 3.0 * c.precision);
  }
}

TEST_F(KeyframeCreatorTest, TrackedPointsWithinTheDescriptorBorderAreNotObservedAndTheMaskMarksObservations) {
  Map map = MakeTwoKeyframeMap();
  const MapElementId id = map.addKeyframe(Frame(2).mCameraFromWorld, Frame(2).mPyramid);
  MapTrackResult track;
  track.mPose = Frame(2).mCameraFromWorld;
  const struct {
    Eigen::Vector2d pixel;
    bool observed;
  } cases[] = {{{17.4, 100.0}, false}, {{17.5, 100.0}, true}, {{100.0, 60.0}, true}};
  auto point = map.mMapPoints.begin();
  for (const auto& c : cases) {
    TrackedMapPoint tracked;
    tracked.mMapPoint = (point++)->second;
    tracked.mPosition = c.pixel;
    tracked.mPosInCam =
        KYRTest::MapperCamera().unproject(c.pixel) + Eigen::Vector2d(1e-3, 0.0);  // not the unprojection
    tracked.mInlier = true;
    track.mPoints.push_back(tracked);
  }
  creator.addObservation(map, map.mKeyframes.at(id), track);
  for (std::size_t i = 0; i < track.mPoints.size(); ++i) {
    SCOPED_TRACE(cases[i].pixel.transpose());
    const auto* observation = ObservationAt(map, id, track.mPoints[i].mPosInCam);
    EXPECT_EQ(observation != nullptr, cases[i].observed);
    if (observation != nullptr) {
      EXPECT_EQ(observation->mPosInImage, cases[i].pixel);
    }
  }

  const KYRVision::ImageGray& mask = creator.observationMask();
  ASSERT_EQ(mask.size(), Frame(2).mPyramid->getImage(1).size());
  for (int y = 27; y <= 33; ++y) {
    for (int x = 47; x <= 53; ++x) {
      const bool inBlock = x >= 49 && x <= 51 && y >= 29 && y <= 31;
      EXPECT_EQ(mask.at(x, y)[0], inBlock ? 255 : 0) << x << ", " << y;
    }
  }

  // A map without map points adds nothing and leaves the mask as it was.
  Map empty;
  const MapElementId lone = empty.addKeyframe(Frame(2).mCameraFromWorld, Frame(2).mPyramid);
  const KYRVision::ImageGray before = mask.clone();
  EXPECT_TRUE(creator.addObservation(empty, empty.mKeyframes.at(lone), track).empty());
  EXPECT_EQ(creator.observationMask().at(50, 30)[0], 255);
  EXPECT_EQ(std::count_if(&before.at(0, 0), &before.at(0, 0) + before.width() * before.height(),
                          [](const KYRVision::PixelGray& p) { return p[0] == 255; }),
            std::count_if(&creator.observationMask().at(0, 0),
                          &creator.observationMask().at(0, 0) + before.width() * before.height(),
                          [](const KYRVision::PixelGray& p) { return p[0] == 255; }));
}

TEST_F(KeyframeCreatorTest, KnownPointsInFrontAndInsideBecomeConstantObservedPoints) {
  const KYRVision::SE3& pose = Frame(0).mCameraFromWorld;
  const auto worldAt = [&](const Eigen::Vector2d& pixel, double depth) {
    const Eigen::Vector2d n = KYRTest::MapperCamera().unproject(pixel);
    return Eigen::Vector3d(pose.inverse() * Eigen::Vector3d(depth * n.x(), depth * n.y(), depth));
  };
  const struct {
    const char* name;
    Eigen::Vector3d world;
    bool kept;
  } cases[] = {
      {"depth -0.01", worldAt({320, 240}, -0.01), false},
      {"depth 0", pose.inverse() * Eigen::Vector3d(0.1, 0.1, 0.0), false},
      {"x 639.4", worldAt({639.4, 10}, 1.0), true},
      {"x 639.5", worldAt({639.5, 10}, 1.0), false},
      {"centre", worldAt({320, 240}, 0.8), true},
  };
  std::vector<KnownPoint> points;
  for (const auto& c : cases) points.push_back({c.world, {KYRVision::BinaryDescriptor{}}});

  Map map;
  const MapElementId id = creator.createAndAddFromKnownPoints(map, InputOf(Frame(0)), pose, points);
  EXPECT_EQ(id, map.mKeyframeIdGenerator);
  const auto& keyframe = map.mKeyframes.at(id);
  const std::size_t corners = creator.detectCorners(*Frame(0).mPyramid).size();
  ASSERT_EQ(keyframe.mKeypoints.size(), corners + 2);
  ASSERT_EQ(map.mMapPoints.size(), 2u);
  for (const auto& [pointId, point] : map.mMapPoints) {
    EXPECT_TRUE(point.mConstant);
    EXPECT_EQ(point.mReferenceKfId, id);
    const auto& observation = map.mObservations.at(point.mReferenceObs);
    EXPECT_EQ(observation.mMapPointID, pointId);
    EXPECT_EQ(observation.mKeyframeID, id);
    EXPECT_EQ(observation.mDescriptors.size(), 1u);
    EXPECT_EQ(observation.mPosInCam, KYRTest::MapperCamera().unproject(observation.mPosInImage));
  }
  for (std::size_t i = corners; i < keyframe.mKeypoints.size(); ++i) {
    EXPECT_EQ(keyframe.mKeypoints[i].mScore, 1.0);
    EXPECT_TRUE(keyframe.mKeypoints[i].mIsObservation);
  }
  EXPECT_NEAR(keyframe.mKeypoints[corners].mPos.x(), 639.4, 1e-6);
}

TEST_F(KeyframeCreatorTest, NewPointPassNeedsANeighbourKeyframe) {
  Map map = MakeTwoKeyframeMap();
  const MapElementId id = map.addKeyframe(Frame(2).mCameraFromWorld, Frame(2).mPyramid);
  // No observation pass yet: no mask, so no candidate.
  EXPECT_TRUE(creator.addNewMapPointsFast(map, map.mKeyframes.at(id)).empty());

  creator.addObservation(map, map.mKeyframes.at(id), TrackTruth(map, Frame(2), 10));
  Map alone;
  const MapElementId lone = alone.addKeyframe(Frame(2).mCameraFromWorld, Frame(2).mPyramid);
  alone.mKeyframes.at(lone).mKeypoints = map.mKeyframes.at(id).mKeypoints;
  EXPECT_TRUE(creator.addNewMapPointsFast(alone, alone.mKeyframes.at(lone)).empty());
}

TEST_F(KeyframeCreatorTest, MultiViewPassAddsPointsSeenFromTheNearestOtherKeyframe) {
  Map map = MakeTwoKeyframeMap();
  MapTrackResult track = TrackTruth(map, Frame(2), 40);
  const MapElementId id = map.addKeyframe(track.mPose, Frame(2).mPyramid);
  auto& keyframe = map.mKeyframes.at(id);
  for (const auto& corner : creator.detectCorners(*Frame(2).mPyramid)) {
    KYRSDK::SLAM::Keypoint keypoint;
    keypoint.mPos = Eigen::Vector2d(corner.x, corner.y);
    keyframe.mKeypoints.push_back(keypoint);
  }
  creator.addObservation(map, keyframe, track);
  const std::vector<MapElementId> added = creator.addNewMapPoints(map, keyframe);
  EXPECT_GT(added.size(), 10u);
  for (const MapElementId& pointId : added) {
    const auto& views = map.mMapPointKeyframeObservations.at(pointId);
    EXPECT_EQ(views.size(), 2u);
    for (const auto& [keyframeId, observationId] : views) {
      const auto& observation = map.mObservations.at(observationId);
      EXPECT_TRUE(observation.mDescriptors.empty());
      const Eigen::Vector3d inCamera =
          map.mKeyframes.at(keyframeId).mPoseWorldToCamera * map.mMapPoints.at(pointId).mPos;
      EXPECT_LE((KYRTest::MapperCamera().project(inCamera) - observation.mPosInImage).norm(),
                2 * kMaxReprojectionPixels);
    }
  }
}

// Frame 1's keyframe turned about its x axis by a few pixels' worth puts
// the fast pass's matches about that far off their epipolar lines (the
// baseline is horizontal), so a triangulated point reprojects about half as
// far off in each view: at 1.5 pixels mean most matches are kept, at 2.5 only
// the few that landed nearer their lines. The map's one point is seen by no
// keyframe: it only lets the observation pass make the mask.
TEST_F(KeyframeCreatorTest, FastPassKeepsMatchesUpToTwoPixelsMeanReprojectionError) {
  const struct {
    const char* name;
    double offLinePixels;
    bool kept;
  } cases[] = {{"1.5 pixels mean", 3.0, true}, {"2.5 pixels mean", 5.0, false}};
  const double fx = KYRTest::MapperCamera().fx();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex caseMutex;
    KeyframeCreator caseCreator(&KYRTest::MapperCamera(), &caseMutex);
    Map map;
    map.addKeyframe(Frame(0).mCameraFromWorld, Frame(0).mPyramid);
    const KYRVision::SE3 turn(Eigen::Quaterniond(Eigen::AngleAxisd(c.offLinePixels / fx, Eigen::Vector3d::UnitX())),
                              Eigen::Vector3d::Zero());
    const MapElementId id = map.addKeyframe(turn * Frame(1).mCameraFromWorld, Frame(1).mPyramid);
    auto& keyframe = map.mKeyframes.at(id);
    for (const auto& corner : caseCreator.detectCorners(*Frame(1).mPyramid)) {
      KYRSDK::SLAM::Keypoint keypoint;
      keypoint.mPos = Eigen::Vector2d(corner.x, corner.y);
      keyframe.mKeypoints.push_back(keypoint);
    }
    map.addMapPoint(Eigen::Vector3d(0.0, 0.0, -100.0), false);
    caseCreator.addObservation(map, keyframe, MapTrackResult());
    std::vector<double> meanErrors;
    for (const MapElementId& pointId : caseCreator.addNewMapPointsFast(map, keyframe)) {
      double errorSum = 0.0;
      for (const auto& [keyframeId, observationId] : map.mMapPointKeyframeObservations.at(pointId)) {
        const Eigen::Vector3d inCamera =
            map.mKeyframes.at(keyframeId).mPoseWorldToCamera * map.mMapPoints.at(pointId).mPos;
        errorSum +=
            (KYRTest::MapperCamera().project(inCamera) - map.mObservations.at(observationId).mPosInImage).norm();
      }
      meanErrors.push_back(errorSum / 2.0);
      EXPECT_LE(meanErrors.back(), kMaxReprojectionPixels + 1e-9);
    }
    RecordProperty(std::string(c.name) + " points", int(meanErrors.size()));
    if (!c.kept) {
      EXPECT_LT(meanErrors.size(), 10u);
      continue;
    }
    ASSERT_GT(meanErrors.size(), 20u);
    std::sort(meanErrors.begin(), meanErrors.end());
    EXPECT_NEAR(meanErrors[meanErrors.size() / 2], 1.5, 0.25);
  }
}

TEST_F(KeyframeCreatorTest, DetectorKeepsTheSizeOfTheFirstPyramid) {
  EXPECT_FALSE(creator.detectCorners(*Frame(0).mPyramid).empty());
  KYRVision::ImagePyramid smaller(2, 0.5);
  ASSERT_TRUE(smaller.build(Frame(0).mPyramid->getImage(1)));
  EXPECT_TRUE(creator.detectCorners(smaller).empty());
  EXPECT_FALSE(creator.detectCorners(*Frame(1).mPyramid).empty());
}

TEST_F(KeyframeCreatorTest, DrawingSkipsObservationsTheMapLacks) {
  Map map = MakeTwoKeyframeMap();
  const MapElementId first = map.mKeyframes.begin()->first;
  auto& keyframe = map.mKeyframes.at(first);
  map.mKeyframeObservations[first].insert(MapElementId{999999, 0});
  const KYRVision::ImageRGB image = creator.drawKeyframe(map, keyframe);
  ASSERT_EQ(image.size(), Frame(0).mImage.size());
  const Eigen::Vector2d keypoint = keyframe.mKeypoints.front().mPos;
  const auto& observation = map.mObservations.at(*map.mKeyframeObservations.at(first).begin() == MapElementId{999999, 0}
                                                     ? *std::next(map.mKeyframeObservations.at(first).begin())
                                                     : *map.mKeyframeObservations.at(first).begin());
  const auto colourAt = [&](const Eigen::Vector2d& p) { return image.at(int(p.x() + 0.5), int(p.y() + 0.5)); };
  const auto isCyanOrRed = [](const KYRVision::PixelRGB& p) {
    return p == KYRVision::ColorPalette::Cyan.mRGB || p == KYRVision::ColorPalette::Red.mRGB;
  };
  EXPECT_TRUE(isCyanOrRed(colourAt(keypoint)));
  EXPECT_EQ(colourAt(observation.mPosInImage), KYRVision::ColorPalette::Red.mRGB);
}

}  // namespace
