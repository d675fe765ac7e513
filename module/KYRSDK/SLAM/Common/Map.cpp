/*
 * Holds a SLAM map's keyframes, map points and observations, with index maps linking them and
 * counters for new ids. Each add method draws the next id from its own counter, stores the element
 * and returns the id. Observations are also filed in three indexes: by keyframe, by point and
 * keyframe, and keyframe to points. Assignment merges rather than replaces. isReady reports when
 * the map is large enough.
 */
#include "KYRSDK/SLAM/Common/Map.h"

#include <utility>

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// Ids increase by one per call, so the first id is one more than the counter's starting value.
MapElementId NextId(MapElementId& generator) {
  ++generator.mId;
  return generator;
}

}  // namespace

Map::Map(const Map& other)
    : mIsActive(other.mIsActive),
      mName(other.mName),
      mKeyframes(other.mKeyframes),
      mMapPoints(other.mMapPoints),
      mObservations(other.mObservations),
      mMapPointKeyframeObservations(other.mMapPointKeyframeObservations),
      mKeyframeObservations(other.mKeyframeObservations),
      mKeyframeMapPoints(other.mKeyframeMapPoints),
      mMapPointIdGenerator(other.mMapPointIdGenerator),
      mKeyframeIdGenerator(other.mKeyframeIdGenerator),
      mObservationIdGenerator(other.mObservationIdGenerator),
      mVersion(other.mVersion.load()) {}

Map& Map::operator=(const Map& other) {
  KYR_PROFILE_SCOPE("SLAM::Map assign operation");
  if (this == &other) return *this;
  mIsActive = other.mIsActive;
  mName = other.mName;
  // A keyframe already held keeps its own data. Only its keypoints are taken from the other map,
  // and only when those are non-empty.
  for (const auto& [id, keyframe] : other.mKeyframes) {
    const auto [it, inserted] = mKeyframes.try_emplace(id, keyframe);
    if (!inserted && !keyframe.mKeypoints.empty()) it->second.mKeypoints = keyframe.mKeypoints;
  }
  // Points and observations already held keep this map's values. Elements missing from the other
  // map stay.
  for (const auto& [id, point] : other.mMapPoints) mMapPoints.try_emplace(id, point);
  for (const auto& [id, observation] : other.mObservations) mObservations.try_emplace(id, observation);
  // The indexes and id counters are replaced wholesale, so they can name elements only this map
  // still holds.
  mMapPointKeyframeObservations = other.mMapPointKeyframeObservations;
  mKeyframeObservations = other.mKeyframeObservations;
  mKeyframeMapPoints = other.mKeyframeMapPoints;
  mMapPointIdGenerator = other.mMapPointIdGenerator;
  mKeyframeIdGenerator = other.mKeyframeIdGenerator;
  mObservationIdGenerator = other.mObservationIdGenerator;
  mVersion.store(other.mVersion.load());
  return *this;
}

MapElementId Map::nextMapPointId() { return NextId(mMapPointIdGenerator); }
MapElementId Map::nextKeyframeId() { return NextId(mKeyframeIdGenerator); }
MapElementId Map::nextObservationId() { return NextId(mObservationIdGenerator); }

MapElementId Map::addMapPoint(const Eigen::Vector3d& position, bool constant) {
  MapPoint point;
  point.mID = nextMapPointId();
  point.mPos = position;
  point.mConstant = constant;
  mMapPoints.emplace(point.mID, point);
  return point.mID;
}

// Inserts the point when its id is absent, and overwrites it otherwise.
void Map::updateMapPoint(const MapPoint& point) { mMapPoints[point.mID] = point; }

MapElementId Map::addKeyframe(const KYRVision::SE3& worldToCamera,
                              std::shared_ptr<const KYRVision::ImagePyramid> pyramid) {
  Keyframe keyframe;
  keyframe.mID = nextKeyframeId();
  keyframe.mPoseWorldToCamera = worldToCamera;
  // Both directions are stored, so readers need not invert.
  keyframe.mPoseCameraToWorld = worldToCamera.inverse();
  keyframe.mImagePyramid = std::move(pyramid);
  // The id is copied before the keyframe is moved into the container.
  const MapElementId id = keyframe.mID;
  mKeyframes.emplace(id, std::move(keyframe));
  return id;
}

MapElementId Map::addObservation(const MapElementId& keyframeId, const MapElementId& mapPointId,
                                 const Eigen::Vector2d& posInImage, const Eigen::Vector2d& posInCam) {
  MapPointObservation observation;
  observation.mID = nextObservationId();
  observation.mMapPointID = mapPointId;
  observation.mKeyframeID = keyframeId;
  observation.mPosInImage = posInImage;
  observation.mPosInCam = posInCam;
  insertObservation(observation);
  return observation.mID;
}

void Map::insertObservation(const MapPointObservation& observation) {
  // An id already present keeps its first observation.
  mObservations.try_emplace(observation.mID, observation);
  mKeyframeObservations[observation.mKeyframeID].insert(observation.mID);
  // Only the first observation of a point in a keyframe enters this index. A later one is still
  // filed under the keyframe by the line above.
  mMapPointKeyframeObservations[observation.mMapPointID].try_emplace(observation.mKeyframeID, observation.mID);
  mKeyframeMapPoints[observation.mKeyframeID].insert(observation.mMapPointID);
}

// Needs at least 2 keyframes and more than 100 points, so exactly 100 points is not ready.
bool Map::isReady() const { return mKeyframes.size() >= 2 && mMapPoints.size() > 100; }

}  // namespace SLAM
}  // namespace KYRSDK
