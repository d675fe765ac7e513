#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRSDK {
namespace SLAM {

// One map point near a pose with what tracking needs of its reference
// keyframe, copied out of the map so that tracking runs without the map mutex.
struct MapPointTrackData {
  MapPoint mMapPoint;
  // mPosInImage of the reference observation (level-0 pixels); zero when it is missing.
  Eigen::Vector2d mReferencePosInImage = Eigen::Vector2d::Zero();
  // Identity and no pyramid when the reference keyframe is missing.
  KYRVision::SE3 mReferencePoseWorldToCamera;
  std::shared_ptr<const KYRVision::ImagePyramid> mReferenceImagePyramid;
};

using MapPointTrackDataTable = MapElementTable<MapPointTrackData>;

// Which part of a map matters near a camera pose. Poses are world-to-camera
// transforms. Ids an index table names but the element tables lack are skipped.
namespace MapHelper {

// Keyframes whose viewing axis is within maxAngleDegrees of the pose's, either
// way round (|cos| is compared, so opposite-facing keyframes pass), and whose
// centre lies closer than maxDistance to the pose's centre; nearest first.
// Takes no lock.
std::vector<MapElementId> findNeighborKeyframes(const Map& map, const KYRVision::SE3& pose, double maxAngleDegrees,
                                                double maxDistance);

// The map points seen from the keyframes, in list order, until maxCount are
// collected. The ids are not checked against the map-point table. Takes no lock.
MapElementIdSet findNeighborMapPoints(const Map& map, const std::vector<MapElementId>& keyframeIds,
                                      std::size_t maxCount);

// Under mapMutex: the map points seen from the neighbour keyframes of the
// pose, nearest keyframe first, each with its reference keyframe's pose and
// pyramid (shared) and its reference pixel. The count is tested after each
// keyframe, so the result can pass maxCount by part of one keyframe's points.
MapPointTrackDataTable extractTrackDataFromMap(const Map& map, std::mutex& mapMutex, const KYRVision::SE3& pose,
                                               std::size_t maxCount, double maxAngleDegrees, double maxDistance);

// The median depth, in the keyframe's camera, of the map points it observes
// (points at or behind the camera left out); nothing when none is in front.
// Takes no lock.
std::optional<double> medianObservedDepth(const Map& map, const Keyframe& keyframe);

// True when every observation whose keyframe and map point exist reprojects
// within `threshold` (normalised image units) of its mPosInCam; a point at or
// behind its keyframe's camera fails. False for a map without keyframes.
bool checkReprojection(const Map& map, double threshold);

// Refines the position of a map point seen from at least 3 keyframes by a
// robust multi-view Gauss-Newton step (3 iterations, default triangulation
// parameters). False, leaving the point as it was, for an unknown or
// constant point, fewer than 3 keyframes, or a failed refinement. Takes no
// lock: the caller owns the map or holds its mutex.
bool refineMapPoint(Map& map, const MapElementId& mapPointId);

}  // namespace MapHelper
}  // namespace SLAM
}  // namespace KYRSDK
