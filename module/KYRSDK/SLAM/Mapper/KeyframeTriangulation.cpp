/*
 * Creates new map points from a keyframe's corners that no existing observation covers.
 * collectCandidates uses the mask built by markObservations to pick those keypoints.
 * addNewMapPointsFast and addNewMapPoints then search neighbouring keyframes for each candidate by
 * patch matching, assuming the median depth the keyframe observes. They triangulate the matches
 * and reject points by baseline, parallax and reprojection error. Only after that do they take the
 * map mutex to insert points and observations. The fast variant also requires a confirming third
 * view when one exists, and it stores descriptors for both observations.
 */
#include <cmath>
#include <vector>

#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "KYRSDK/SLAM/Mapper/KeyframeCreator.h"
#include "KYRSDK/SLAM/Mapper/PixelRounding.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Minimum correlation score for every corner search here; addNewMapPoints also applies it as a
// strict bound on the returned score.
constexpr double kNewPointMinScore = 0.7;
// Reprojection bound in pixels, applied to an average over views rather than to each view alone.
constexpr double kMaxMeanReprojectionPixels = 2.0;
// The map's unit, for a keyframe that observes no map point yet.
constexpr double kDefaultCornerDepth = 1.0;

// Gives normalised image coordinates, which callers compare with unprojected pixels; multiplying
// the difference by fx turns it into pixels. A point at z = 0 yields non-finite values, and the
// !(x <= bound) tests below reject those.
Eigen::Vector2d ProjectNormalised(const KYRVision::SE3& worldToCamera, const Eigen::Vector3d& point) {
  const Eigen::Vector3d p = worldToCamera * point;
  return p.head<2>() / p.z();
}

// A triangulated point with what its insertion needs.
struct NewPoint {
  Eigen::Vector3d position;
  // Points into the local matches vector, which is complete before any pointer is taken and is not
  // changed while newPoints is in use.
  const MapPointMatch* match;
  Eigen::Vector2d sourceNormalised;
  Eigen::Vector2d targetNormalised;
  // Descriptors at the target pixel, computed during filtering so that the insertion under the
  // lock does no image work.
  std::vector<KYRVision::BinaryDescriptor> targetDescriptors;
};

}  // namespace

// Runs the cheap rejections first: the baseline between the camera centres, then the parallax
// angle, then two-view triangulation, then optional multi-view refinement that starts from the
// triangulated point.
bool KeyframeCreator::checkTriangulation(const TriangulationParameters& parameters, const KYRVision::SE3& pose1,
                                         const Eigen::Vector2d& observation1, const KYRVision::SE3& pose2,
                                         const Eigen::Vector2d& observation2, Eigen::Vector3d& point, bool refine) {
  const Eigen::Quaterniond cameraToWorld1 = KYRVision::InverseRotation(pose1.mSO3);
  const Eigen::Quaterniond cameraToWorld2 = KYRVision::InverseRotation(pose2.mSO3);
  if (parameters.minBaselineSq > 0.0) {
    // A world-to-camera pose has its camera centre at -R^T t. Comparing squared distances avoids a
    // square root; for example, minBaselineSq 0.01 rejects centres closer than 0.1 apart.
    const Eigen::Vector3d centre1 = -KYRVision::RotatePoint(cameraToWorld1, pose1.mTranslation);
    const Eigen::Vector3d centre2 = -KYRVision::RotatePoint(cameraToWorld2, pose2.mTranslation);
    if (parameters.minBaselineSq > (centre1 - centre2).squaredNorm()) {
      return false;
    }
  }
  if (parameters.minAngleDeg > 0.0) {
    // The parallax itself: the angle between the two viewing rays in world
    // coordinates. Seen from the world origin instead, the angle follows the
    // baseline and would let far, poorly conditioned points through.
    const Eigen::Vector3d ray1 =
        KYRVision::RotatePoint(cameraToWorld1, Eigen::Vector3d(observation1.x(), observation1.y(), 1.0)).normalized();
    const Eigen::Vector3d ray2 =
        KYRVision::RotatePoint(cameraToWorld2, Eigen::Vector3d(observation2.x(), observation2.y(), 1.0)).normalized();
    // A dot product above cos(minAngle) means the rays are closer together than the minimum angle.
    // For example, minAngleDeg 1 requires a dot product of at most about 0.99985. The !(<=) form
    // also rejects NaN rays.
    if (!(ray1.dot(ray2) <= std::cos(parameters.minAngleDeg * kPi / 180.0))) {
      return false;
    }
  }
  if (!triangulateTwoView(parameters, pose1, observation1, pose2, observation2, point)) {
    return false;
  }
  if (!refine) {
    return true;
  }
  return refinePointMultiView(parameters, {pose1, pose2}, {observation1, observation2}, point, parameters.maxIterations,
                              0.0);
}

// Returns true when a neighbour other than the two matched keyframes re-finds the point near its
// projection. It also returns true when no such third keyframe exists in the map, so it only
// rejects points that had a third view to confirm them and failed.
bool KeyframeCreator::isSeenInAThirdView(const Map& map, const Keyframe& keyframe,
                                         const std::vector<MapElementId>& neighbours, const MapPointMatch& match,
                                         const Eigen::Vector3d& position) {
  bool thirdViewExists = false;
  for (const MapElementId& id : neighbours) {
    if (id == keyframe.mID || id == match.mTargetKeyframeId) {
      continue;
    }
    const auto third = map.mKeyframes.find(id);
    if (third == map.mKeyframes.end()) {
      continue;
    }
    thirdViewExists = true;
    const Eigen::Vector3d inCamera = third->second.mPoseWorldToCamera * position;
    // A third view with the point behind or on its camera plane is skipped, but it still counts as
    // existing.
    if (!(inCamera.z() > 0.0)) {
      continue;
    }
    // The new keyframe is the source again, with the original source pixel, so the patch is taken
    // from the same corner.
    const MapPointMatch found =
        mMatcher.searchMapPoint(third->second, keyframe, position, match.mSourcePixel, kNewPointMinScore);
    // The found pixel must also land within the pixel bound of the point's projection; a good
    // correlation elsewhere is not enough.
    if (found.mScore > 0.0 &&
        (found.mTargetPixel - mCamera->project(inCamera)).norm() <= kMaxMeanReprojectionPixels) {
      return true;
    }
  }
  return !thirdViewExists;
}

// Returns nothing until markObservations has sized the mask. Keypoints are taken in keyframe
// order, so once kMaxNewPointCandidates is reached, later keypoints are never considered.
std::vector<NewPointCandidate> KeyframeCreator::collectCandidates(const Keyframe& keyframe) const {
  std::vector<NewPointCandidate> candidates;
  if (mObservationMask.empty() || !keyframe.mImagePyramid) {
    return candidates;
  }
  const double factor = keyframe.mImagePyramid->getDownSamplingFactor();
  for (const Keypoint& keypoint : keyframe.mKeypoints) {
    std::int32_t u = 0, v = 0;
    if (!RoundToPixel(factor * keypoint.mPos.x(), u) || !RoundToPixel(factor * keypoint.mPos.y(), v) || u < 0 ||
        v < 0 || u >= mObservationMask.width() || v >= mObservationMask.height() ||
        mObservationMask.at(u, v)[0] == 255) {
      continue;
    }
    NewPointCandidate candidate;
    candidate.mPosition = keypoint.mPos;
    candidate.mDescriptors = keypoint.mDescriptors;
    candidates.push_back(std::move(candidate));
    if (candidates.size() >= kMaxNewPointCandidates) {
      break;
    }
  }
  return candidates;
}

std::vector<MapElementId> KeyframeCreator::addNewMapPointsFast(Map& map, const Keyframe& keyframe) {
  KYR_PROFILE_SCOPE("addNewMapPointsFast");
  std::vector<MapElementId> added;
  std::vector<MapElementId> neighbours =
      MapHelper::findNeighborKeyframes(map, keyframe.mPoseWorldToCamera, kNeighbourAngleDegrees, kNeighbourDistance);
  // Too few neighbours means no new points at all for this keyframe.
  if (neighbours.size() < kMinNewPointNeighbours) {
    return added;
  }
  if (neighbours.size() > kMaxNeighbourKeyframes) {
    neighbours.resize(kMaxNeighbourKeyframes);
  }
  std::vector<NewPointCandidate> candidates = collectCandidates(keyframe);
  // Corners are looked for where the scene the keyframe sees lies: at a fixed
  // depth, a map of a scene half as far puts the predictions tens of pixels
  // off, past the search radius, where look-alikes along the epipolar line win.
  const double depth = MapHelper::medianObservedDepth(map, keyframe).value_or(kDefaultCornerDepth);

  std::vector<MapPointMatch> matches;
  {
    KYR_PROFILE_SCOPE("NewMapPointMatches");
    for (const MapElementId& neighbourId : neighbours) {
      const auto neighbour = map.mKeyframes.find(neighbourId);
      if (neighbour == map.mKeyframes.end() || neighbourId == keyframe.mID) {
        continue;
      }
      // A candidate is matched in the first neighbour that has it only.
      for (NewPointCandidate& candidate : candidates) {
        // Here mMatches acts as a found flag, set to 1 by the first neighbour that matches.
        if (candidate.mMatches == 1) {
          continue;
        }
        MapPointMatch match =
            mMatcher.searchRawCornerFast(neighbour->second, candidate.mPosition, keyframe, kNewPointMinScore, depth);
        if (match.mScore > 0.0) {
          // The source keypoint's descriptors travel with the match and become the source
          // observation's descriptors on insertion.
          match.mDescriptors = candidate.mDescriptors;
          matches.push_back(std::move(match));
          candidate.mMatches = 1;
        }
        ++candidate.mTries;
      }
    }
  }

  std::vector<NewPoint> newPoints;
  {
    KYR_PROFILE_SCOPE("NewMapPointTriangulation");
    for (const MapPointMatch& match : matches) {
      const auto target = map.mKeyframes.find(match.mTargetKeyframeId);
      if (target == map.mKeyframes.end()) {
        continue;
      }
      // The pixels are unprojected once here and reused for triangulation, the error check and
      // insertion.
      NewPoint point{Eigen::Vector3d::Zero(),
                     &match,
                     mCamera->unproject(match.mSourcePixel),
                     mCamera->unproject(match.mTargetPixel),
                     {}};
      const KYRVision::SE3& targetPose = target->second.mPoseWorldToCamera;
      if (!checkTriangulation(mTriangulationParameters, keyframe.mPoseWorldToCamera, point.sourceNormalised, targetPose,
                              point.targetNormalised, point.position, true)) {
        continue;
      }
      const double sourceError =
          (ProjectNormalised(keyframe.mPoseWorldToCamera, point.position) - point.sourceNormalised).norm();
      const double targetError = (ProjectNormalised(targetPose, point.position) - point.targetNormalised).norm();
      // Mean normalised error of the two views, scaled to pixels by fx. For example, errors 0.002
      // and 0.004 with fx 500 give 1.5 pixels, which passes the bound of 2.
      if (!((sourceError + targetError) * 0.5 * mCamera->fx() <= kMaxMeanReprojectionPixels)) {
        continue;
      }
      // The third-view search is the most expensive test, so it runs only for points that passed
      // the geometric checks.
      if (!isSeenInAThirdView(map, keyframe, neighbours, match, point.position)) {
        continue;
      }
      std::int32_t x = 0, y = 0;
      // A point whose target descriptor cannot be computed is dropped, so each inserted
      // observation carries descriptors.
      if (!RoundToPixel(match.mTargetPixel.x(), x) || !RoundToPixel(match.mTargetPixel.y(), y) ||
          !appendDescriptor(target->second, *mDescriptorPattern, x, y, point.targetDescriptors)) {
        continue;
      }
      newPoints.push_back(std::move(point));
    }
  }

  // All insertions happen under one lock after all matching and triangulation, so the map is
  // locked once per call.
  std::lock_guard<std::mutex> lock(*mMapMutex);
  for (NewPoint& point : newPoints) {
    const MapPointMatch& match = *point.match;
    const MapElementId pointId = map.addMapPoint(point.position, false);
    const MapElementId sourceObservation =
        map.addObservation(match.mSourceKeyframeId, pointId, match.mSourcePixel, point.sourceNormalised);
    // The descriptors are copied because the match is const; the target's descriptors belong to
    // point and are moved.
    map.mObservations.at(sourceObservation).mDescriptors = match.mDescriptors;
    MapPoint& mapPoint = map.mMapPoints.at(pointId);
    // The source keyframe, which is the new keyframe, becomes the point's reference together with
    // its observation there.
    mapPoint.mReferenceKfId = match.mSourceKeyframeId;
    mapPoint.mReferenceObs = sourceObservation;
    const MapElementId targetObservation =
        map.addObservation(match.mTargetKeyframeId, pointId, match.mTargetPixel, point.targetNormalised);
    map.mObservations.at(targetObservation).mDescriptors = std::move(point.targetDescriptors);
    added.push_back(pointId);
  }
  return added;
}

// Unlike the fast variant, this one needs three neighbours and searches only one neighbour. It
// takes scores strictly above kNewPointMinScore, inserts without descriptors and skips the
// third-view test. It also locks once per point.
std::vector<MapElementId> KeyframeCreator::addNewMapPoints(Map& map, const Keyframe& keyframe) {
  KYR_PROFILE_SCOPE("addNewMapPoints");
  std::vector<MapElementId> added;
  const std::vector<MapElementId> neighbours =
      MapHelper::findNeighborKeyframes(map, keyframe.mPoseWorldToCamera, kNeighbourAngleDegrees, kNeighbourDistance);
  constexpr std::size_t kMinNeighbours = 3;
  if (neighbours.size() < kMinNeighbours) {
    return added;
  }
  std::vector<NewPointCandidate> candidates = collectCandidates(keyframe);
  const double depth = MapHelper::medianObservedDepth(map, keyframe).value_or(kDefaultCornerDepth);

  // Matches of each candidate, by candidate index; only the nearest other keyframe is searched.
  std::vector<std::vector<MapPointMatch>> matches(candidates.size());
  {
    KYR_PROFILE_SCOPE("NewMapPointMatches");
    for (const MapElementId& neighbourId : neighbours) {
      const auto neighbour = map.mKeyframes.find(neighbourId);
      if (neighbour == map.mKeyframes.end() || neighbourId == keyframe.mID) {
        continue;
      }
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        NewPointCandidate& candidate = candidates[i];
        // A candidate that was tried and got no match is not searched again.
        if (candidate.mTries != 0 && candidate.mMatches == 0) {
          continue;
        }
        MapPointMatch match =
            mMatcher.searchRawCornerFast(neighbour->second, candidate.mPosition, keyframe, kNewPointMinScore, depth);
        if (match.mScore > kNewPointMinScore) {
          matches[i].push_back(std::move(match));
          ++candidate.mMatches;
        }
        ++candidate.mTries;
      }
      // Leaving after the first usable neighbour gives each candidate at most one match.
      break;
    }
  }

  KYR_PROFILE_SCOPE("NewMapPointTriangulation");
  for (const std::vector<MapPointMatch>& candidateMatches : matches) {
    if (candidateMatches.empty()) {
      continue;
    }
    std::vector<KYRVision::SE3> poses = {keyframe.mPoseWorldToCamera};
    // Every match of a candidate shares the same source pixel, so the first one provides the
    // source view.
    std::vector<Eigen::Vector2d> observations = {mCamera->unproject(candidateMatches.front().mSourcePixel)};
    std::vector<const MapPointMatch*> usedMatches;
    for (const MapPointMatch& match : candidateMatches) {
      const auto target = map.mKeyframes.find(match.mTargetKeyframeId);
      if (target != map.mKeyframes.end()) {
        poses.push_back(target->second.mPoseWorldToCamera);
        observations.push_back(mCamera->unproject(match.mTargetPixel));
        usedMatches.push_back(&match);
      }
    }
    Eigen::Vector3d position;
    // Only the first two views are triangulated and refined; any further views enter only the
    // error sum below.
    if (poses.size() < 2 || !checkTriangulation(mTriangulationParameters, poses[0], observations[0], poses[1],
                                                observations[1], position, true)) {
      continue;
    }
    double errorPixels = 0.0;
    for (std::size_t i = 0; i < poses.size(); ++i) {
      // The sum of per-view pixel errors is compared with the bound times the view count. With 2
      // views, a total of 3.5 pixels passes against 4.
      errorPixels += mCamera->fx() * (ProjectNormalised(poses[i], position) - observations[i]).norm();
    }
    if (!(errorPixels <= kMaxMeanReprojectionPixels * static_cast<double>(poses.size()))) {
      continue;
    }

    // Taken per point, so other threads can reach the map between insertions.
    std::lock_guard<std::mutex> lock(*mMapMutex);
    const MapElementId pointId = map.addMapPoint(position, false);
    const MapPointMatch& first = *usedMatches.front();
    const MapElementId sourceObservation =
        map.addObservation(keyframe.mID, pointId, first.mSourcePixel, observations[0]);
    MapPoint& mapPoint = map.mMapPoints.at(pointId);
    mapPoint.mReferenceKfId = keyframe.mID;
    mapPoint.mReferenceObs = sourceObservation;
    for (std::size_t i = 0; i < usedMatches.size(); ++i) {
      // observations[i + 1] lines up with usedMatches[i] because observations[0] is the source
      // view.
      map.addObservation(usedMatches[i]->mTargetKeyframeId, pointId, usedMatches[i]->mTargetPixel, observations[i + 1]);
    }
    added.push_back(pointId);
  }
  return added;
}

}  // namespace SLAM
}  // namespace KYRSDK
