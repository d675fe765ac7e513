/*
 * Tests the map helper queries on small hand-built maps and on synthetic ones: neighbour keyframes
 * by viewing angle and distance, neighbour map points from keyframe indexes, track-data extraction
 * under the map mutex, reprojection checks and median observed depth. AddKeyframe and
 * AddSeenPoints write straight into the map's tables rather than through its add methods. This
 * lets the tests choose every id and make indexes name keyframes, points or observations that the
 * map lacks. Table-driven cases carry a label that SCOPED_TRACE shows on failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "MapFixtures.h"
#include "support/TestSupport.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapElementIdSet;
namespace MapHelper = KYRSDK::SLAM::MapHelper;

// The tag is 0 throughout, so ids built from the same counter compare equal.
MapElementId Id(std::int64_t counter) { return MapElementId{counter, 0}; }

// Rotations whose viewing axes are exact: the camera's z axis in world coordinates.
const Eigen::Quaterniond kFacingZ = Eigen::Quaterniond::Identity();
const Eigen::Quaterniond kFacingMinusZ(0.0, 0.0, 1.0, 0.0);  // w, x, y, z: 180 degrees about y
// This quaternion is a 120-degree turn about (1, 1, 1), which cycles x to y, y to z and z to x, so
// the camera's z axis lands on world x.
const Eigen::Quaterniond kFacingX(0.5, 0.5, 0.5, 0.5);       // axis (1, 0, 0), perpendicular to z

// A keyframe with the given camera-to-world pose.
void AddKeyframe(Map& map, std::int64_t id, const Eigen::Quaterniond& rotation, const Eigen::Vector3d& centre) {
  KYRSDK::SLAM::Keyframe keyframe;
  keyframe.mID = Id(id);
  // Both poses are set, consistent with each other, and the 16 × 16 single-level pyramid is seeded
  // by the id.
  keyframe.mPoseCameraToWorld = KYRVision::SE3(rotation, centre);
  keyframe.mPoseWorldToCamera = keyframe.mPoseCameraToWorld.inverse();
  keyframe.mImagePyramid = KYRTest::MakePyramid(16, 16, 1, std::uint32_t(id));
  // emplace leaves an existing keyframe with the same id untouched.
  map.mKeyframes.emplace(keyframe.mID, keyframe);
}

// Points firstPoint .. firstPoint + count - 1 seen from the keyframe, referenced to it.
void AddSeenPoints(Map& map, std::int64_t keyframe, std::int64_t firstPoint, int count) {
  for (std::int64_t p = firstPoint; p < firstPoint + count; ++p) {
    KYRSDK::SLAM::MapPoint point;
    point.mID = Id(p);
    // Point p sits at (0, 0, p), so its depth from a camera on the z axis at height h facing +z is
    // p − h.
    point.mPos = Eigen::Vector3d(0.0, 0.0, double(p));
    point.mReferenceKfId = Id(keyframe);
    map.mMapPoints.emplace(point.mID, point);
    // Only the keyframe-to-points index is filled: no observations are added, and the keyframe
    // need not exist in mKeyframes.
    map.mKeyframeMapPoints[Id(keyframe)].insert(point.mID);
  }
}

// Reduces ids to counters so that a whole ordered list compares in one EXPECT_EQ.
std::vector<std::int64_t> Counters(const std::vector<MapElementId>& ids) {
  std::vector<std::int64_t> counters;
  for (const MapElementId& id : ids) counters.push_back(id.mId);
  return counters;
}

TEST(MapNeighbourKeyframes, AngleAndDistanceTestsNearestFirst) {
  Map map;
  // The query is the identity pose, a camera at the origin facing +z. Each keyframe's distance is
  // therefore the norm of its centre: 4.9, 2, 0.5, 5, 1 and 1.5.
  AddKeyframe(map, 1, kFacingZ, Eigen::Vector3d(0, 4.9, 0));
  AddKeyframe(map, 2, kFacingMinusZ, Eigen::Vector3d(2, 0, 0));  // looks the opposite way
  AddKeyframe(map, 3, kFacingX, Eigen::Vector3d(0.5, 0, 0));     // exactly perpendicular
  AddKeyframe(map, 4, kFacingZ, Eigen::Vector3d(3, 4, 0));       // exactly at the maximum distance
  AddKeyframe(map, 5, kFacingZ, Eigen::Vector3d(0, 0, -1));
  AddKeyframe(map, 6, Eigen::Quaterniond(Eigen::AngleAxisd(0.25 * KYRTest::kPi, Eigen::Vector3d::UnitY())),
              Eigen::Vector3d(0, 0, 1.5));  // 45 degrees off
  struct Case {
    const char* label;
    double maxAngle, maxDistance;
    std::vector<std::int64_t> expected;
  };
  // The expected lists are ordered nearest first, and both bounds are strict. Keyframe 4 at
  // exactly 5 and keyframe 3 at exactly 90 degrees never appear, and keyframe 2 at distance 2
  // drops out when the maximum is 2. Keyframe 2, facing the opposite way, passes even at 30
  // degrees.
  const Case cases[] = {
      {"90 degrees admits all but the perpendicular", 90.0, 5.0, {5, 6, 2, 1}},
      {"30 degrees drops the tilted one, not the opposite one", 30.0, 5.0, {5, 2, 1}},
      {"distance 2 is exclusive", 90.0, 2.0, {5, 6}},
      {"zero distance admits nothing", 90.0, 0.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Counters(MapHelper::findNeighborKeyframes(map, KYRVision::SE3(), c.maxAngle, c.maxDistance)), c.expected);
  }
  // An empty map gives an empty list.
  EXPECT_TRUE(MapHelper::findNeighborKeyframes(Map(), KYRVision::SE3(), 90.0, 5.0).empty());
}

TEST(MapNeighbourKeyframes, QueryPoseIsWorldToCamera) {
  Map map;
  const Eigen::Quaterniond tilt(Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 0).normalized()));
  AddKeyframe(map, 1, tilt, Eigen::Vector3d(10, -3, 7));
  AddKeyframe(map, 2, tilt, Eigen::Vector3d(0, 0, 0));
  // The query is the world-to-camera form of a camera 0.5 from keyframe 1 with the same rotation.
  // Only reading it as world-to-camera puts keyframe 1 within distance 1; keyframe 2, at the
  // origin, is far away either way.
  const KYRVision::SE3 query = KYRVision::SE3(tilt, Eigen::Vector3d(10.5, -3, 7)).inverse();
  EXPECT_EQ(Counters(MapHelper::findNeighborKeyframes(map, query, 1.0, 1.0)), std::vector<std::int64_t>{1});
}

TEST(MapNeighbourPoints, CollectsUpToTheLimitOnceEach) {
  Map map;
  AddSeenPoints(map, 1, 1, 5);
  // Together the two keyframes see 8 distinct points, and Id(77) has no index entry.
  AddSeenPoints(map, 2, 4, 5);  // points 4 and 5 also seen from keyframe 1
  const std::vector<MapElementId> both = {Id(1), Id(2), Id(77)};
  struct Case {
    const char* label;
    std::vector<MapElementId> keyframes;
    std::size_t maxCount, expectedSize;
  };
  // With limit 6, the first keyframe gives 5 points and the second adds one new point before
  // stopping. With limit 3, the first keyframe is cut short, so here the limit is checked per
  // point.
  const Case cases[] = {
      {"limit 0", both, 0, 0},
      {"shared points counted once", both, 100, 8},
      {"limit stops inside the second keyframe", both, 6, 6},
      {"limit stops inside the first keyframe", both, 3, 3},
      {"no keyframes", {}, 100, 0},
      {"unknown keyframe", {Id(77)}, 100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(MapHelper::findNeighborMapPoints(map, c.keyframes, c.maxCount).size(), c.expectedSize);
  }
  // Keyframes are visited in list order, so a limit of 5 is filled entirely by keyframe 1's points
  // 1 to 5.
  const MapElementIdSet firstOnly = MapHelper::findNeighborMapPoints(map, both, 5);
  for (std::int64_t p = 1; p <= 5; ++p) EXPECT_EQ(firstOnly.count(Id(p)), 1u) << "list order: " << p;

  Map withoutPoints;
  // An index entry whose point is absent from mMapPoints is skipped, so nothing is returned.
  withoutPoints.mKeyframeMapPoints[Id(1)].insert(Id(1));
  EXPECT_TRUE(MapHelper::findNeighborMapPoints(withoutPoints, {Id(1)}, 10).empty());
}

TEST(MapTrackData, LimitIsTestedPerKeyframe) {
  Map map;
  // Both keyframes lie on the query's viewing axis within distance 5, and keyframe 1 is nearer.
  AddKeyframe(map, 1, kFacingZ, Eigen::Vector3d(0, 0, 0.1));
  AddKeyframe(map, 2, kFacingZ, Eigen::Vector3d(0, 0, 0.2));
  AddSeenPoints(map, 1, 1, 800);
  AddSeenPoints(map, 2, 1001, 10);
  std::mutex mutex;
  // This limit is tested only after a whole keyframe. With 750, keyframe 1's 800 points already
  // exceed it, so keyframe 2 is skipped. With 800, the count equals the limit but does not exceed
  // it, so keyframe 2's 10 points are added, giving 810.
  EXPECT_EQ(MapHelper::extractTrackDataFromMap(map, mutex, KYRVision::SE3(), 750, 90.0, 5.0).size(), 800u)
      << "the nearest keyframe's 800 points, then stop";
  EXPECT_EQ(MapHelper::extractTrackDataFromMap(map, mutex, KYRVision::SE3(), 800, 90.0, 5.0).size(), 810u);
  // try_lock succeeding shows that both extractions released the mutex.
  EXPECT_TRUE(mutex.try_lock()) << "released";
  mutex.unlock();
}

TEST(MapTrackData, RecordsCarryTheReferenceKeyframeOrDefaults) {
  Map map;
  AddKeyframe(map, 1, kFacingZ, Eigen::Vector3d(0, 0, 0.1));
  AddSeenPoints(map, 1, 1, 3);
  const MapElementId observation = map.addObservation(Id(1), Id(1), Eigen::Vector2d(12, 34), Eigen::Vector2d(0, 0));
  map.mMapPoints.at(Id(1)).mReferenceObs = observation;  // full reference
  map.mMapPoints.at(Id(2)).mReferenceObs = Id(999);      // observation missing
  map.mMapPoints.at(Id(3)).mReferenceKfId = Id(42);      // keyframe missing
  map.mKeyframeMapPoints[Id(1)].insert(Id(500));         // index names an absent point

  std::mutex mutex;
  // Each record takes its reference observation's pixel and its reference keyframe's pose and
  // pyramid. A missing observation leaves the pixel zero but keeps the keyframe data; a missing
  // keyframe leaves an identity pose, a zero pixel and a null pyramid. The absent point 500 gives
  // no record, hence 3.
  const auto data = MapHelper::extractTrackDataFromMap(map, mutex, KYRVision::SE3(), 750, 90.0, 5.0);
  ASSERT_EQ(data.size(), 3u);
  const KYRSDK::SLAM::Keyframe& keyframe = map.mKeyframes.at(Id(1));
  const auto& full = data.at(Id(1));
  EXPECT_EQ(full.mMapPoint.mPos, map.mMapPoints.at(Id(1)).mPos);
  EXPECT_EQ(full.mReferencePosInImage, Eigen::Vector2d(12, 34));
  EXPECT_EQ(full.mReferencePoseWorldToCamera.mTranslation, keyframe.mPoseWorldToCamera.mTranslation);
  // Compared as pointers: the record holds the keyframe's own pyramid object.
  EXPECT_EQ(full.mReferenceImagePyramid, keyframe.mImagePyramid) << "shared";
  EXPECT_EQ(data.at(Id(2)).mReferencePosInImage, Eigen::Vector2d::Zero());
  EXPECT_EQ(data.at(Id(2)).mReferenceImagePyramid, keyframe.mImagePyramid);
  const auto& orphan = data.at(Id(3));
  EXPECT_EQ(orphan.mReferenceImagePyramid, nullptr);
  EXPECT_EQ(orphan.mReferencePoseWorldToCamera.mSO3.coeffs(), Eigen::Quaterniond::Identity().coeffs());
  EXPECT_EQ(orphan.mReferencePoseWorldToCamera.mTranslation, Eigen::Vector3d::Zero());
  EXPECT_EQ(orphan.mReferencePosInImage, Eigen::Vector2d::Zero());

  // A default-constructed record starts with a default id and both flags false.
  const KYRSDK::SLAM::MapPointTrackData empty;
  EXPECT_EQ(empty.mMapPoint.mID, MapElementId());
  EXPECT_FALSE(empty.mMapPoint.mConstant || empty.mMapPoint.mTrackable);
}

// The mapper grows the map under the mutex while the tracker extracts.
TEST(MapTrackData, ExtractionRunsUnderTheMapMutex) {
  Map map = KYRTest::MakeSyntheticMap({});
  std::mutex mutex;
  std::atomic<bool> done{false};
  std::thread mapper([&] {
    for (int i = 0; i < 50; ++i) {
      std::lock_guard<std::mutex> lock(mutex);
      // Each step adds, under the lock, a keyframe at the first keyframe's pose with no pyramid, a
      // point at the origin and an observation linking them.
      const MapElementId keyframe = map.addKeyframe(map.mKeyframes.begin()->second.mPoseWorldToCamera, nullptr);
      const MapElementId point = map.addMapPoint(Eigen::Vector3d(0, 0, 0), false);
      map.addObservation(keyframe, point, Eigen::Vector2d(1, 1), Eigen::Vector2d(0, 0));
    }
    done = true;
  });
  // Extraction repeats concurrently until the mapper finishes, and it may run zero times, leaving
  // 0.
  std::size_t extracted = 0;
  while (!done) extracted = MapHelper::extractTrackDataFromMap(map, mutex, KYRVision::SE3(), 750, 90.0, 5.0).size();
  mapper.join();
  // The map only grows, so any extraction's count is bounded by the final number of points.
  EXPECT_LE(extracted, map.mMapPoints.size());
}

TEST(MapReprojection, ChecksEveryObservationAgainstItsKeyframe) {
  // A map with no keyframes fails, while a keyframe with no observations passes even at a tight
  // tolerance.
  EXPECT_FALSE(MapHelper::checkReprojection(Map(), 1.0)) << "no keyframes";
  Map bare;
  AddKeyframe(bare, 1, kFacingZ, Eigen::Vector3d::Zero());
  EXPECT_TRUE(MapHelper::checkReprojection(bare, 1e-9)) << "nothing to check";

  Map map = KYRTest::MakeSyntheticMap({});
  // The synthetic map's normalised coordinates were computed by projection, so they match to
  // 1e-12.
  EXPECT_TRUE(MapHelper::checkReprojection(map, 1e-12)) << "observations made by projection";

  auto& observation = map.mObservations.begin()->second;
  // Shifting one normalised x by 0.01 fails a tolerance of 0.005 and passes 0.02, so the tolerance
  // applies to the error in normalised coordinates. The shift is undone afterwards.
  observation.mPosInCam.x() += 0.01;
  EXPECT_FALSE(MapHelper::checkReprojection(map, 0.005));
  EXPECT_TRUE(MapHelper::checkReprojection(map, 0.02));
  observation.mPosInCam.x() -= 0.01;

  const KYRSDK::SLAM::Keyframe& seenFrom = map.mKeyframes.at(observation.mKeyframeID);
  // The point is placed at depth −1 in the observing camera, and a point behind the camera fails
  // whatever the tolerance.
  map.mMapPoints.at(observation.mMapPointID).mPos = seenFrom.mPoseCameraToWorld * Eigen::Vector3d(0.1, 0.1, -1.0);
  EXPECT_FALSE(MapHelper::checkReprojection(map, 1e6)) << "behind the camera";

  // Observations whose point or keyframe is missing are skipped.
  Map partial = KYRTest::MakeSyntheticMap({});
  // partial is built with the same layout and seed as map, so `erased` names the same point in
  // both. An observation id missing from mObservations is added to a keyframe's index, then the
  // observed point is removed; both missing pieces are skipped.
  partial.mKeyframeObservations.begin()->second.insert(Id(123456));
  const MapElementId erased = observation.mMapPointID;
  partial.mMapPoints.erase(erased);
  EXPECT_TRUE(MapHelper::checkReprojection(partial, 1e-12));
  // Restoring the point at its moved position, behind the camera, makes the check fail again, so
  // that observation is still checked once its point exists.
  partial.mMapPoints.emplace(erased, map.mMapPoints.at(erased));  // the point moved behind its camera
  EXPECT_FALSE(MapHelper::checkReprojection(partial, 1e6));
}

}  // namespace

namespace {

// Points at z = 1 .. 5 seen from a camera at z = 2.5 facing +z have depths
// -1.5, -0.5, 0.5, 1.5, 2.5: the two behind are left out, so the median is 1.5.
TEST(MapObservedDepth, MedianOfThePointsInFront) {
  Map map;
  AddKeyframe(map, 1, kFacingZ, Eigen::Vector3d(0.0, 0.0, 2.5));
  AddSeenPoints(map, 1, 1, 5);
  ASSERT_TRUE(MapHelper::medianObservedDepth(map, map.mKeyframes.at(Id(1))).has_value());
  EXPECT_DOUBLE_EQ(*MapHelper::medianObservedDepth(map, map.mKeyframes.at(Id(1))), 1.5);

  // Facing away from z = 3: depths 2 and 1 in front, the one at depth 0 and
  // the two behind dropped; of an even count the upper median.
  AddKeyframe(map, 2, kFacingMinusZ, Eigen::Vector3d(0.0, 0.0, 3.0));
  // Keyframe 2 lists the same five points as keyframe 1.
  map.mKeyframeMapPoints[Id(2)] = map.mKeyframeMapPoints.at(Id(1));
  EXPECT_DOUBLE_EQ(*MapHelper::medianObservedDepth(map, map.mKeyframes.at(Id(2))), 2.0);
}

TEST(MapObservedDepth, NothingWithoutPointsInFront) {
  Map map;
  AddKeyframe(map, 1, kFacingZ, Eigen::Vector3d(0.0, 0.0, 10.0));
  // A keyframe with no listed points gives no median.
  EXPECT_FALSE(MapHelper::medianObservedDepth(map, map.mKeyframes.at(Id(1))).has_value());
  AddSeenPoints(map, 1, 1, 3);  // all behind the camera
  EXPECT_FALSE(MapHelper::medianObservedDepth(map, map.mKeyframes.at(Id(1))).has_value());
  // A listed point the map lacks is skipped.
  map.mKeyframeMapPoints[Id(1)].insert(Id(99));
  EXPECT_FALSE(MapHelper::medianObservedDepth(map, map.mKeyframes.at(Id(1))).has_value());
}

}  // namespace
