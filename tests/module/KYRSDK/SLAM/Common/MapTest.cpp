/*
 * Tests the SLAM map container: how ids compare and hash, how ids are issued per element kind,
 * what add, update and insert store and index, when a map counts as ready, and what assignment
 * does. Assignment copies everything into an empty map, merges into a map that already holds
 * elements, and leaves a map unchanged on self-assignment. Maps are built either directly through
 * their public fields or with the MakeSyntheticMap fixture, and ExpectSameMap compares whole maps.
 */
#include <gtest/gtest.h>

#include <string>

#include "KYRSDK/SLAM/Common/Map.h"
#include "MapFixtures.h"

namespace {

using KYRSDK::MapElementId;
using KYRSDK::MapElementIdHash;
using KYRSDK::SLAM::Map;
using KYRSDK::SLAM::MapPoint;
using KYRSDK::SLAM::MapPointObservation;

// Bound for the product of the two keyframe poses: both the rotation coefficients and the
// translation norm must be this close to identity.
constexpr double kPoseTolerance = 1e-12;

// Tag defaults to 0, the tag a fresh map's generators carry, so these ids match the ones the map
// issues.
MapElementId Id(std::int64_t counter, std::uint8_t tag = 0) { return MapElementId{counter, tag}; }

// Both image coordinates take x, so a test can tell which of two inserts with one id was stored by
// reading x alone.
MapPointObservation Observation(std::int64_t id, std::int64_t point, std::int64_t keyframe, double x) {
  MapPointObservation observation;
  observation.mID = Id(id);
  observation.mMapPointID = Id(point);
  observation.mKeyframeID = Id(keyframe);
  observation.mPosInImage = Eigen::Vector2d(x, x);
  return observation;
}

// The default id holds the maximum counter and tag 255, and later tests compare reference fields
// against it as the unset value.
TEST(MapElementId, EqualityAndHashFollowTheCounterAlone) {
  EXPECT_EQ(Id(5, 7), Id(5, 0));
  EXPECT_NE(Id(5, 0), Id(6, 0));
  EXPECT_EQ(MapElementIdHash()(Id(5, 7)), MapElementIdHash()(Id(5, 0)));
  const MapElementId none;
  EXPECT_EQ(none.mId, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(none.mTag, 255);

  // A keyframe read with tag 7 is found through the tag-0 id the system builds.
  Map map;
  // operator[] creates the entry under the tag-7 key, and the tag-0 lookup still reaches it
  // because the key compares by counter only.
  map.mKeyframes[Id(3, 7)].mID = Id(3, 7);
  const auto it = map.mKeyframes.find(Id(3, 0));
  ASSERT_NE(it, map.mKeyframes.end());
  EXPECT_EQ(it->second.mID.mTag, 7) << "the stored tag is kept";
}

// Each kind has its own generator starting at counter 0, and each add advances it before use, so
// the first point, keyframe and observation are all numbered 1.
TEST(SLAMMap, NewMapIsEmptyAndIssuesCounterOneForEachKind) {
  Map map;
  EXPECT_TRUE(map.mIsActive);
  EXPECT_TRUE(map.mName.empty());
  EXPECT_TRUE(map.mKeyframes.empty() && map.mMapPoints.empty() && map.mObservations.empty());
  EXPECT_TRUE(map.mMapPointKeyframeObservations.empty() && map.mKeyframeObservations.empty() &&
              map.mKeyframeMapPoints.empty());
  EXPECT_EQ(map.mVersion.load(), 0u);
  for (const MapElementId* generator :
       {&map.mMapPointIdGenerator, &map.mKeyframeIdGenerator, &map.mObservationIdGenerator}) {
    EXPECT_EQ(generator->mId, 0);
    EXPECT_EQ(generator->mTag, 0);
  }

  const MapElementId point = map.addMapPoint(Eigen::Vector3d(1, 2, 3), true);
  const MapElementId keyframe = map.addKeyframe(KYRVision::SE3(), nullptr);
  // The observation names the point and keyframe issued just above, so all three share counter 1
  // but live in separate tables.
  const MapElementId observation =
      map.addObservation(keyframe, point, Eigen::Vector2d(4, 5), Eigen::Vector2d(0.1, 0.2));
  for (const MapElementId& id : {point, keyframe, observation}) {
    EXPECT_EQ(id.mId, 1);
    EXPECT_EQ(id.mTag, 0);
  }
  EXPECT_EQ(map.addMapPoint(Eigen::Vector3d::Zero(), false).mId, 2);
  EXPECT_EQ(map.mMapPointIdGenerator.mId, 2);
  // The keyframe generator stays at 1, showing the second point did not advance the other kinds.
  EXPECT_EQ(map.mKeyframeIdGenerator.mId, 1);
  EXPECT_EQ(map.mVersion.load(), 0u) << "no operation but assignment moves the version";
}

TEST(SLAMMap, IssuedIdsCarryTheGeneratorTag) {
  Map map;
  // The generator holds (41, 9), so the next id is counter 42 and keeps tag 9 unchanged.
  map.mKeyframeIdGenerator = Id(41, 9);
  const MapElementId id = map.nextKeyframeId();
  EXPECT_EQ(id.mId, 42);
  EXPECT_EQ(id.mTag, 9);
}

TEST(SLAMMap, AddedElementsHoldTheirDefaults) {
  Map map;
  const MapPoint& point = map.mMapPoints.at(map.addMapPoint(Eigen::Vector3d(1, 2, 3), true));
  EXPECT_EQ(point.mPos, Eigen::Vector3d(1, 2, 3));
  EXPECT_TRUE(point.mConstant);
  EXPECT_FALSE(point.mTrackable);
  EXPECT_EQ(point.mReferenceKfId, MapElementId());
  EXPECT_EQ(point.mReferenceObs, MapElementId());

  // Keyframe 8 and point 3 were never added; the observation is still stored and indexed under
  // them.
  const MapElementId observationId = map.addObservation(Id(8), Id(3), Eigen::Vector2d(4, 5), Eigen::Vector2d(0.1, 0.2));
  const MapPointObservation& observation = map.mObservations.at(observationId);
  EXPECT_EQ(observation.mKeyframeID, Id(8)) << "keyframe first in the call";
  EXPECT_EQ(observation.mMapPointID, Id(3));
  EXPECT_EQ(observation.mPosInImage, Eigen::Vector2d(4, 5));
  EXPECT_EQ(observation.mPosInCam, Eigen::Vector2d(0.1, 0.2));
  EXPECT_FALSE(observation.mConstant);
  EXPECT_TRUE(observation.mDescriptors.empty());
  EXPECT_EQ(map.mKeyframeMapPoints.at(Id(8)).count(Id(3)), 1u) << "absent keyframes and points are not checked";
}

TEST(SLAMMap, KeyframePosesAreInversesOfEachOther) {
  Map map;
  const auto pyramid = KYRTest::MakePyramid(32, 24, 2, 1);
  const KYRVision::SE3 worldToCamera(
      Eigen::Quaterniond(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized())),
      Eigen::Vector3d(0.3, -1.2, 2.5));
  const KYRSDK::SLAM::Keyframe& keyframe = map.mKeyframes.at(map.addKeyframe(worldToCamera, pyramid));
  // Multiplying camera-to-world by world-to-camera must give identity if addKeyframe stores the
  // inverse pose alongside the given one.
  const KYRVision::SE3 identity = keyframe.mPoseCameraToWorld * keyframe.mPoseWorldToCamera;
  EXPECT_TRUE(identity.mSO3.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs(), kPoseTolerance));
  EXPECT_LT(identity.mTranslation.norm(), kPoseTolerance);
  // Pointer equality: the keyframe holds the same pyramid object that was passed in.
  EXPECT_EQ(keyframe.mImagePyramid, pyramid) << "shared, not copied";
  EXPECT_TRUE(keyframe.mKeypoints.empty());
}

// updateMapPoint keys the point by its own mID, so the second call replaces the first entry rather
// than adding one, and the generator stays untouched.
TEST(SLAMMap, UpdateInsertsOrOverwritesUnderThePointsOwnId) {
  Map map;
  MapPoint point;
  point.mID = Id(12);
  point.mPos = Eigen::Vector3d(1, 1, 1);
  map.updateMapPoint(point);
  point.mTrackable = true;
  point.mReferenceKfId = Id(2);
  map.updateMapPoint(point);
  ASSERT_EQ(map.mMapPoints.size(), 1u);
  EXPECT_TRUE(map.mMapPoints.at(Id(12)).mTrackable);
  EXPECT_EQ(map.mMapPoints.at(Id(12)).mReferenceKfId, Id(2));
  EXPECT_EQ(map.mMapPointIdGenerator.mId, 0) << "no id is issued";
}

// Ready needs at least 2 keyframes and more than 100 points: (2, 100) fails on points, (1, 500)
// fails on keyframes, (2, 101) passes.
TEST(SLAMMap, IsReadyNeedsTwoKeyframesAndMoreThanAHundredPoints) {
  struct Case {
    int keyframes, points;
    bool ready;
  };
  for (const Case& c :
       {Case{2, 101, true}, Case{2, 100, false}, Case{1, 500, false}, Case{0, 0, false}, Case{5, 101, true}}) {
    SCOPED_TRACE(std::to_string(c.keyframes) + " keyframes, " + std::to_string(c.points) + " points");
    Map map;
    for (int k = 0; k < c.keyframes; ++k) map.addKeyframe(KYRVision::SE3(), nullptr);
    for (int p = 0; p < c.points; ++p) map.addMapPoint(Eigen::Vector3d::Zero(), false);
    EXPECT_EQ(map.isReady(), c.ready);
  }
}

TEST(SLAMMap, InsertObservationKeepsStoredEntriesAndIndexesEveryCall) {
  Map map;
  map.insertObservation(Observation(1, 10, 20, 1.0));
  // Same id again, naming another point and keyframe: stored entry kept, indexes still updated.
  map.insertObservation(Observation(1, 11, 21, 2.0));
  // The second insert reused id 1, so the table still holds one entry, the first, with x equal to
  // 1.0 and point 10.
  EXPECT_EQ(map.mObservations.size(), 1u);
  EXPECT_EQ(map.mObservations.at(Id(1)).mPosInImage.x(), 1.0);
  EXPECT_EQ(map.mObservations.at(Id(1)).mMapPointID, Id(10));
  EXPECT_EQ(map.mKeyframeObservations.at(Id(21)).count(Id(1)), 1u);
  EXPECT_EQ(map.mKeyframeMapPoints.at(Id(21)).count(Id(11)), 1u);
  EXPECT_EQ(map.mMapPointKeyframeObservations.at(Id(11)).at(Id(21)), Id(1));

  // Two observations of one point in one keyframe: both listed, the first kept for the pair.
  map.insertObservation(Observation(2, 10, 20, 3.0));
  EXPECT_EQ(map.mKeyframeObservations.at(Id(20)), (KYRSDK::SLAM::MapElementIdSet{Id(1), Id(2)}));
  // The point-keyframe pair table keeps the first observation, id 1, even though id 2 was inserted
  // for the same pair later.
  EXPECT_EQ(map.mMapPointKeyframeObservations.at(Id(10)).at(Id(20)), Id(1));
  // The keyframe's point index is a set, so point 10 appears once despite two observations.
  EXPECT_EQ(map.mKeyframeMapPoints.at(Id(20)).size(), 1u);
}

// An empty target takes every field, including mIsActive; pyramids are compared as pointers, so
// they are shared between the two maps.
TEST(SLAMMap, AssigningIntoAnEmptyMapCopiesEverythingAndSharesPyramids) {
  Map source = KYRTest::MakeSyntheticMap({});
  source.mIsActive = false;
  Map target;
  target = source;
  EXPECT_FALSE(target.mIsActive);
  KYRTest::ExpectSameMap(target, source);
  for (const auto& [id, keyframe] : source.mKeyframes)
    EXPECT_EQ(target.mKeyframes.at(id).mImagePyramid, keyframe.mImagePyramid) << id.mId;

  // The copy constructor gives the same result as assignment into an empty map.
  const Map copy(source);
  KYRTest::ExpectSameMap(copy, source);
}

// When the target already holds elements, assignment merges instead of replacing, and this test
// checks each part of that rule.
TEST(SLAMMap, AssigningMergesIntoAMapThatHoldsElements) {
  const Map source = KYRTest::MakeSyntheticMap({});
  const MapElementId k1 = Id(1), k2 = Id(2);
  ASSERT_FALSE(source.mKeyframes.at(k1).mKeypoints.empty());

  Map target;
  target.mName = "old";
  // Keyframe 1 with its own pose and pyramid and no keypoints; keyframe 2 with keypoints.
  const auto ownPyramid = KYRTest::MakePyramid(16, 16, 1, 99);
  KYRSDK::SLAM::Keyframe own;
  own.mID = k1;
  own.mPoseWorldToCamera.mTranslation = Eigen::Vector3d(9, 9, 9);
  own.mImagePyramid = ownPyramid;
  target.mKeyframes.emplace(k1, own);
  own.mID = k2;
  own.mKeypoints.resize(7);
  target.mKeyframes.emplace(k2, own);
  MapPoint point;
  point.mID = Id(1);
  point.mPos = Eigen::Vector3d(-5, -5, -5);
  target.mMapPoints.emplace(point.mID, point);
  point.mID = Id(999);
  target.mMapPoints.emplace(point.mID, point);
  target.mObservations.emplace(Id(1), Observation(1, 77, 88, -1.0));
  target.mKeyframeMapPoints[Id(555)].insert(Id(1));

  Map empty;
  // This map holds only keyframe 2 with its keypoints cleared; it is assigned later to show that
  // empty keypoints do not overwrite.
  empty.mKeyframes.emplace(k2, source.mKeyframes.at(k2));
  empty.mKeyframes.at(k2).mKeypoints.clear();

  target = source;
  EXPECT_EQ(target.mName, source.mName);
  const KYRSDK::SLAM::Keyframe& merged = target.mKeyframes.at(k1);
  // Keyframe 1 existed in the target, so it keeps its own pose and pyramid; only its keypoints are
  // taken from the source.
  EXPECT_EQ(merged.mPoseWorldToCamera.mTranslation, Eigen::Vector3d(9, 9, 9)) << "existing keyframe keeps its pose";
  EXPECT_EQ(merged.mImagePyramid, ownPyramid) << "and its pyramid";
  EXPECT_EQ(merged.mKeypoints.size(), source.mKeyframes.at(k1).mKeypoints.size()) << "keypoints come from the source";
  EXPECT_EQ(target.mMapPoints.at(Id(1)).mPos, Eigen::Vector3d(-5, -5, -5)) << "existing point keeps its fields";
  EXPECT_EQ(target.mMapPoints.count(Id(999)), 1u) << "elements the source lacks stay";
  // Point 1 is in both maps and point 999 only in the target, so the result holds one more point
  // than the source.
  EXPECT_EQ(target.mMapPoints.size(), source.mMapPoints.size() + 1);
  EXPECT_EQ(target.mObservations.at(Id(1)).mMapPointID, Id(77)) << "existing observation kept";
  // Key 555 was in the target's index and is gone: index tables are replaced whole, while element
  // tables are merged.
  EXPECT_EQ(target.mKeyframeMapPoints.count(Id(555)), 0u) << "index tables are replaced";
  EXPECT_EQ(target.mKeyframeMapPoints, source.mKeyframeMapPoints);
  EXPECT_EQ(target.mObservationIdGenerator, source.mObservationIdGenerator);
  EXPECT_EQ(target.mVersion.load(), source.mVersion.load());

  // A source keyframe without keypoints leaves the target's keypoints alone.
  target = empty;
  // The count still equals the one left by the first assignment, because a source keyframe with no
  // keypoints does not overwrite the target's.
  EXPECT_EQ(target.mKeyframes.at(k2).mKeypoints.size(), source.mKeyframes.at(k2).mKeypoints.size());
}

TEST(SLAMMap, SelfAssignmentLeavesTheMapUnchanged) {
  Map map = KYRTest::MakeSyntheticMap({});
  const Map before(map);
  Map& alias = map;
  // Assigning through the reference makes this a real self-assignment; the result is checked
  // against the copy taken before it.
  map = alias;
  KYRTest::ExpectSameMap(map, before);
}

}  // namespace
