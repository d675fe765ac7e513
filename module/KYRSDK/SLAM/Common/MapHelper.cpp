/*
 * Answers which part of a map lies near a camera pose: keyframes close in position and viewing
 * direction, the map points they see, and copies of those points with their reference keyframe's
 * pose and pyramid for tracking. It also gives a keyframe's median point depth, checks every
 * observation's reprojection and refines one point by multi-view triangulation. All lookups go
 * through Find, which yields null for ids an index table names but the element tables lack, so
 * such entries are skipped. Only extractTrackDataFromMap takes the map mutex.
 */
#include "KYRSDK/SLAM/Common/MapHelper.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KYRSDK/SLAM/Common/Triangulation.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {
namespace MapHelper {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Third column of the rotation of a camera-to-world pose: the camera's z axis in world coordinates.
Eigen::Vector3d ViewingAxis(const KYRVision::SE3& cameraToWorld) {
  return KYRVision::NormalisedRotationMatrix(cameraToWorld.mSO3).col(2);
}

template <typename Table, typename Key>
const typename Table::mapped_type* Find(const Table& table, const Key& key) {
  // The pointer stays valid only while the table is not modified.
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<MapElementId> findNeighborKeyframes(const Map& map, const KYRVision::SE3& pose, double maxAngleDegrees,
                                                double maxDistance) {
  KYR_PROFILE_SCOPE("findNeighborKeyframes");
  // 30° gives a minimum |cos| of 0.866; any angle of 90° or more gives a minimum of 0 or less,
  // which every keyframe passes.
  const double minCosine = std::cos(maxAngleDegrees * kPi / 180.0);
  const double maxSquaredDistance = maxDistance * maxDistance;
  // Inverting gives the camera-to-world pose, whose translation is the camera centre in world
  // coordinates.
  const KYRVision::SE3 cameraToWorld = pose.inverse();
  const Eigen::Vector3d centre = cameraToWorld.mTranslation;
  const Eigen::Vector3d axis = ViewingAxis(cameraToWorld);

  std::vector<std::pair<double, MapElementId>> neighbours;
  for (const auto& [id, keyframe] : map.mKeyframes) {
    const double squaredDistance = (keyframe.mPoseCameraToWorld.mTranslation - centre).squaredNorm();
    if (squaredDistance >= maxSquaredDistance) continue;
    if (std::abs(axis.dot(ViewingAxis(keyframe.mPoseCameraToWorld))) < minCosine) continue;
    neighbours.emplace_back(squaredDistance, id);
  }
  // std::sort is not stable, so keyframes at equal distance come out in no fixed order.
  std::sort(neighbours.begin(), neighbours.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MapElementId> ids;
  ids.reserve(neighbours.size());
  for (const auto& neighbour : neighbours) ids.push_back(neighbour.second);
  return ids;
}

MapElementIdSet findNeighborMapPoints(const Map& map, const std::vector<MapElementId>& keyframeIds,
                                      std::size_t maxCount) {
  KYR_PROFILE_SCOPE("findNeighborMapPoints");
  MapElementIdSet points;
  if (map.mMapPoints.empty() || keyframeIds.empty()) return points;
  for (const MapElementId& keyframeId : keyframeIds) {
    const MapElementIdSet* seen = Find(map.mKeyframeMapPoints, keyframeId);
    if (!seen) continue;
    for (const MapElementId& pointId : *seen) {
      // Tested before each insert, so maxCount 0 returns an empty set and a duplicate id can still
      // trigger the return.
      if (points.size() >= maxCount) return points;
      points.insert(pointId);
    }
  }
  return points;
}

MapPointTrackDataTable extractTrackDataFromMap(const Map& map, std::mutex& mapMutex, const KYRVision::SE3& pose,
                                               std::size_t maxCount, double maxAngleDegrees, double maxDistance) {
  KYR_PROFILE_SCOPE("extractTrackDataFromMap");
  // Held for the whole call, neighbour search included, so the copies come from one consistent
  // state of the map.
  std::lock_guard<std::mutex> lock(mapMutex);
  std::vector<MapElementId> keyframeIds;
  {
    KYR_PROFILE_SCOPE("FindingNeighbor");
    keyframeIds = findNeighborKeyframes(map, pose, maxAngleDegrees, maxDistance);
  }
  KYR_PROFILE_SCOPE("CopyNeighbor");
  MapPointTrackDataTable result;
  for (const MapElementId& keyframeId : keyframeIds) {
    const MapElementIdSet* seen = Find(map.mKeyframeMapPoints, keyframeId);
    if (!seen) continue;
    for (const MapElementId& pointId : *seen) {
      const MapPoint* point = Find(map.mMapPoints, pointId);
      if (!point) continue;
      // A point seen from several neighbours is copied once, on the first, nearest keyframe that
      // lists it.
      const auto [entry, inserted] = result.try_emplace(pointId);
      if (!inserted) continue;
      MapPointTrackData& data = entry->second;
      data.mMapPoint = *point;
      const Keyframe* reference = Find(map.mKeyframes, point->mReferenceKfId);
      // A missing reference keyframe leaves the entry with its map point but the defaults for
      // pose, pyramid and pixel.
      if (!reference) continue;
      data.mReferencePoseWorldToCamera = reference->mPoseWorldToCamera;
      data.mReferenceImagePyramid = reference->mImagePyramid;
      if (const MapPointObservation* observation = Find(map.mObservations, point->mReferenceObs))
        data.mReferencePosInImage = observation->mPosInImage;
    }
    // With maxCount 100, keyframes adding 80 and then 50 points return 130; reaching exactly 100
    // still lets the next keyframe add.
    if (result.size() > maxCount) break;
  }
  return result;
}

std::optional<double> medianObservedDepth(const Map& map, const Keyframe& keyframe) {
  const MapElementIdSet* seen = Find(map.mKeyframeMapPoints, keyframe.mID);
  if (!seen) return std::nullopt;
  std::vector<double> depths;
  depths.reserve(seen->size());
  for (const MapElementId& pointId : *seen) {
    const MapPoint* point = Find(map.mMapPoints, pointId);
    if (!point) continue;
    const double depth = (keyframe.mPoseWorldToCamera * point->mPos).z();
    if (depth > 0.0) depths.push_back(depth);
  }
  if (depths.empty()) return std::nullopt;
  // For an even count this takes the upper middle, e.g. depths 1, 2, 3, 4 give 3, not 2.5.
  const auto middle = depths.begin() + std::ptrdiff_t(depths.size() / 2);
  std::nth_element(depths.begin(), middle, depths.end());
  return *middle;
}

bool checkReprojection(const Map& map, double threshold) {
  if (map.mKeyframes.empty()) return false;
  for (const auto& [keyframeId, keyframe] : map.mKeyframes) {
    const MapElementIdSet* observations = Find(map.mKeyframeObservations, keyframeId);
    if (!observations) continue;
    for (const MapElementId& observationId : *observations) {
      const MapPointObservation* observation = Find(map.mObservations, observationId);
      const MapPoint* point = observation ? Find(map.mMapPoints, observation->mMapPointID) : nullptr;
      if (!point) continue;
      const Eigen::Vector3d inCamera = keyframe.mPoseWorldToCamera * point->mPos;
      // A point at or behind the camera has no image position to compare.
      if (!(inCamera.z() > 0.0)) return false;
      // Projects onto the normalised image plane, the same space as mPosInCam.
      const Eigen::Vector2d error = inCamera.head<2>() / inCamera.z() - observation->mPosInCam;
      // The negated test also fails on a NaN error; the first failing observation ends the check.
      if (!(error.norm() <= threshold)) return false;
    }
  }
  return true;
}

bool refineMapPoint(Map& map, const MapElementId& mapPointId) {
  const auto point = map.mMapPoints.find(mapPointId);
  if (point == map.mMapPoints.end() || point->second.mConstant) {
    return false;
  }
  const auto views = map.mMapPointKeyframeObservations.find(mapPointId);
  if (views == map.mMapPointKeyframeObservations.end() || views->second.size() < 3) {
    return false;
  }
  std::vector<KYRVision::SE3> poses;
  std::vector<Eigen::Vector2d> observations;
  for (const auto& [keyframeId, observationId] : views->second) {
    const Keyframe* keyframe = Find(map.mKeyframes, keyframeId);
    const MapPointObservation* observation = Find(map.mObservations, observationId);
    // Missing ids shrink the lists below the 3 views counted above; refinePointMultiView then
    // decides with what remains.
    if (keyframe != nullptr && observation != nullptr) {
      poses.push_back(keyframe->mPoseWorldToCamera);
      observations.push_back(observation->mPosInCam);
    }
  }
  constexpr std::int8_t kIterations = 3;
  // Refined in a copy so the stored point changes only on success.
  Eigen::Vector3d position = point->second.mPos;
  if (!refinePointMultiView(TriangulationParameters(), poses, observations, position, kIterations, 0.0)) {
    return false;
  }
  point->second.mPos = position;
  return true;
}

}  // namespace MapHelper
}  // namespace SLAM
}  // namespace KYRSDK
