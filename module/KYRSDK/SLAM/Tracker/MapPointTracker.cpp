/*
 * Tracks each registered map in a new frame, coarse pyramid level to fine. At each level it
 * predicts where the map points fall, matches warped reference patches around those predictions
 * and refines the camera pose. initialize must run first: it builds the scale table and, for each
 * level, the level camera, matcher radius and pose-refiner settings. addMap and setPose fill a
 * per-map state keyed by name. track picks a start pose from the last tracked frame or the prior,
 * then runs trackSingleMapImpl, which calls findCorrespondence and updatePose per level and leaves
 * the outcome in mResults under the map's name.
 */
#include "KYRSDK/SLAM/Tracker/MapPointTracker.h"

#include <cmath>
#include <limits>
#include <utility>

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {

MapPointTracker::MapPointTracker(std::shared_ptr<const KYRVision::Camera> camera, std::mutex* mapMutex)
    : mCamera(std::move(camera)), mMapMutex(mapMutex) {}

void MapPointTracker::initialize(std::uint8_t levels, double factor) {
  KYR_PROFILE_SCOPE("initialize");
  // Built on the first call only; later calls keep its levels and factor but still rebuild the
  // level cameras and settings.
  if (!mScaleTable) mScaleTable = std::make_unique<PyramidScaleTable>(levels, factor);
  if (!mCamera) return;
  const KYRVision::Camera& camera = *mCamera;
  for (int level = kTopTrackingLevel; level >= 0; --level) {
    const double scale = level < int(mScaleTable->mScales.size()) ? mScaleTable->mScales[level] : 1.0;
    // Example: width 641 at scale 0.5 truncates to 320, so fx and cx scale by 320/641, about
    // 0.4992, not 0.5.
    const int width = int(scale * camera.width());
    const int height = int(scale * camera.height());
    // The pyramid truncates its sizes, so the level's intrinsics scale by the
    // true size ratio, not by the nominal factor.
    Eigen::Vector2d ratio = Eigen::Vector2d::Ones();
    if (width != camera.width() || height != camera.height())
      ratio = Eigen::Vector2d(double(width) / camera.width(), double(height) / camera.height());
    const Eigen::Vector2d focal = ratio.cwiseProduct(camera.focalLength());
    const Eigen::Vector2d principal = ratio.cwiseProduct(camera.principalPoint());
    // The lens model works on normalised coordinates, so the calibration's
    // coefficients hold at every level: the pyramids are of distorted frames.
    mLevelCameras[level] =
        KYRVision::Camera(width, height, focal.x(), focal.y(), principal.x(), principal.y(), camera.distortion());
    mMatchers[level].setSearchRadius(kSearchRadius[level]);
    KYRVision::PoseRefinerParameters& parameters = mRefiners[level].parameters;
    parameters.minIterations = 5;
    parameters.maxIterations = 10;
    // In normalised units: a tenth of the pixel error limit over the level's fx, so coarser
    // levels, with smaller fx, get a larger tolerance.
    parameters.costTolerance = 0.1 * kMaxReprojectionErrorPixels / focal.x();
    parameters.stepTolerance = 1e-9;
    parameters.robust = true;
  }
}

void MapPointTracker::addMap(std::shared_ptr<Map> map) {
  if (!map) return;
  // operator[] keeps an existing state, so re-adding a map by name replaces only the map and keeps
  // its prior and last tracked pose.
  MapTrackingState& state = mStates[map->mName];
  state.mName = map->mName;
  state.mMap = std::move(map);
}

void MapPointTracker::setPose(const std::string& mapName, const FrameKey& key, const KYRVision::SE3& pose) {
  // May create a state with no map yet; track skips it until addMap supplies one.
  MapTrackingState& state = mStates[mapName];
  state.mName = mapName;
  state.mPriorPose = pose;
  state.mPriorKey = key;
}

void MapPointTracker::track(const std::vector<std::string>& mapNames, const FrameKey& key,
                            const std::shared_ptr<const KYRVision::ImagePyramid>& pyramid) {
  KYR_PROFILE_SCOPE("track");
  if (!pyramid || !mMapMutex) return;
  for (const std::string& name : mapNames) {
    KYR_PROFILE_SCOPE("PerMap");
    auto found = mStates.find(name);
    if (found == mStates.end() || !found->second.mMap) continue;
    MapTrackingState& state = found->second;
    // Continuity only across consecutive frames; otherwise the prior.
    const bool trackedBefore = state.mLastTrackedKey.mFrameId != FrameKey::kNoFrame &&
                               key.mFrameId != std::numeric_limits<std::int64_t>::min() &&
                               state.mLastTrackedKey.mFrameId == key.mFrameId - 1 && state.mLastTrackedKey.mFlag == 255;
    // The minimum-id test keeps mFrameId - 1 from overflowing. Example: last tracked frame 41 and
    // key 42 start from the last tracked pose; key 43 after a failure at 42 starts from the prior.
    const KYRVision::SE3 startPose = trackedBefore ? state.mLastTrackedPose : state.mPriorPose;
    const MapPointTrackDataTable trackData = MapHelper::extractTrackDataFromMap(
        *state.mMap, *mMapMutex, startPose, kMaxTrackDataPoints, kNeighbourAngleDegrees, kNeighbourDistance);
    // The returned copy is unused; the result is read back from mResults, which trackSingleMapImpl
    // fills in place.
    trackSingleMapImpl(name, trackData, startPose, *pyramid);
    MapTrackResult& result = mResults[name];
    result.mKey = key;
    // mKey is set even on failure, but the last tracked key only on success, so one failed frame
    // breaks continuity for the next.
    if (result.mTracked) {
      state.mLastTrackedKey = key;
      state.mLastTrackedPose = result.mPose;
    }
  }
}

MapTrackResult MapPointTracker::trackSingleMapImpl(const std::string& mapName, const MapPointTrackDataTable& trackData,
                                                   const KYRVision::SE3& startPose,
                                                   const KYRVision::ImagePyramid& pyramid) {
  KYR_PROFILE_SCOPE("trackSingleMapImpl");
  // Reuses the map's entry in mResults; mError and mInlierCount are assigned only on a successful
  // level, so otherwise they keep earlier values.
  MapTrackResult& result = mResults[mapName];
  result.mMapName = mapName;

  std::vector<const MapPointTrackData*> records;
  records.reserve(trackData.size());
  for (const auto& entry : trackData) records.push_back(&entry.second);

  KYRVision::SE3 pose = startPose;
  std::vector<TrackedMapPoint> points;
  points.reserve(records.size());
  bool levelZeroTracked = false;
  // Each level starts from the pose refined at the coarser levels; a level that fails leaves the
  // pose as it was.
  for (int level = kTopTrackingLevel; level >= 0; --level) {
    // Cleared at every level, so the points returned are those matched at level 0.
    points.clear();
    const KYRVision::ImageGray& image = pyramid.getImage(level);
    const KYRVision::Camera& camera = mLevelCameras[level];
    // A missing level, or one of another size than the calibration's, is not read.
    const bool usable = !image.empty() && image.width() == camera.width() && image.height() == camera.height();
    for (std::size_t i = 0; usable && i < records.size(); ++i) {
      const MapPointTrackData& record = *records[i];
      const Eigen::Vector3d inCamera = pose * record.mMapPoint.mPos;
      if (!(inCamera.z() > 0.0)) continue;
      const Eigen::Vector2d pixel = camera.project(inCamera);
      if (!pixel.allFinite()) continue;
      // Compared as doubles: a far-off prediction never goes through an integer.
      const double u = std::trunc(pixel.x() + 0.5);
      const double w = std::trunc(pixel.y() + 0.5);
      if (!(u >= kImageBorder && w >= kImageBorder && u < image.width() - kImageBorder &&
            w < image.height() - kImageBorder))
        continue;
      const PointCorrespondence match = findCorrespondence(record, camera, image, pixel, pose, level);
      if (!(match.mScore > kMinScore)) continue;
      TrackedMapPoint point;
      point.mMapPoint = record.mMapPoint;
      point.mPosition = match.mPosition;
      point.mScore = match.mScore;
      points.push_back(point);
      // The check follows push_back, so a level keeps at most its maximum plus one points, chosen
      // by the table's order.
      if (points.size() > kMaxPointsPerLevel[level]) break;
    }
    // Too few matches skip refinement at this level only; finer levels are still tried.
    if (points.size() < kMinPointsPerLevel[level]) continue;
    const PoseUpdateResult update = updatePose(points, level, pose);
    if (!update.mOk) continue;
    result.mError = update.mErrorSum;
    result.mInlierCount = update.mInlierCount;
    // mTracked needs a successful update at level 0; coarser levels only improve the starting
    // pose.
    if (level == 0) levelZeroTracked = true;
  }
  result.mPoints = std::move(points);
  result.mPose = pose;
  result.mTracked = levelZeroTracked;
  return result;
}

PointCorrespondence MapPointTracker::findCorrespondence(const MapPointTrackData& record,
                                                        const KYRVision::Camera& levelCamera,
                                                        const KYRVision::ImageGray& levelImage,
                                                        const Eigen::Vector2d& predicted, const KYRVision::SE3& pose,
                                                        int level) {
  KYR_PROFILE_SCOPE("findCorrespondence");
  PointCorrespondence result;
  if (!mScaleTable) return result;
  const PatchWarp warp = computePatchWarp(record, record.mReferencePoseWorldToCamera, levelCamera, pose);
  if (!warp.valid()) {
    // Negative scores name the failed step: -2 no valid warp, -3 a sampling level past the scale
    // table, -4 no reference image or patch.
    result.mScore = -2.0;
    return result;
  }
  const std::vector<double>& scales = mScaleTable->mScales;
  const int referenceLevel = findNearestLevel(mScaleTable->mAreaScales, warp.mAreaRatio);
  if (level + referenceLevel >= int(scales.size())) {
    result.mScore = -3.0;
    return result;
  }
  Eigen::Matrix<double, 2, 3> patchWarp;
  // The linear part is the warp scaled by the reference level's factor; the offset is the
  // reference pixel scaled to level + referenceLevel, the image the patch is sampled from.
  patchWarp << scales[referenceLevel] * warp.mWarp, scales[level + referenceLevel] * record.mReferencePosInImage;
  const KYRVision::ImagePyramid* reference = record.mReferenceImagePyramid.get();
  if (!reference || !Patch8x8Matcher::warpPatch(mPatch, reference->getImage(level + referenceLevel), patchWarp)) {
    result.mScore = -4.0;
    return result;
  }
  const PatchMatchResult match =
      mMatchers[level].run(mPatch, levelImage, predicted.x(), predicted.y(), kMinPatchVariance);
  result.mPosition = Eigen::Vector2d(match.x, match.y);
  result.mScore = match.score;
  return result;
}

PoseUpdateResult MapPointTracker::updatePose(std::vector<TrackedMapPoint>& points, int level, KYRVision::SE3& pose) {
  KYR_PROFILE_SCOPE("updatePose");
  PoseUpdateResult result;
  if (points.empty()) return result;
  const KYRVision::Camera& camera = mLevelCameras[level];
  mWorldPoints.clear();
  mObservations.clear();
  for (TrackedMapPoint& point : points) {
    // The refiner and the inlier test both work on the normalised plane of the level camera.
    point.mPosInCam = camera.unproject(point.mPosition);
    mWorldPoints.push_back(point.mMapPoint.mPos);
    mObservations.push_back(point.mPosInCam);
  }
  KYRVision::PoseRefiner& refiner = mRefiners[level];
  refiner.refine(mWorldPoints, mObservations, pose);
  const KYRVision::SE3 refined = refiner.pose;

  // Example: a 4-pixel limit at a level fx of 400 gives 0.01, squared 1e-4, which is compared with
  // the squared normalised error.
  const double threshold = kMaxReprojectionErrorPixels / camera.fx();
  const double squaredThreshold = threshold * threshold;
  for (TrackedMapPoint& point : points) {
    const Eigen::Vector3d p = refined * point.mMapPoint.mPos;
    const double squaredError = (Eigen::Vector2d(p.x() / p.z(), p.y() / p.z()) - point.mPosInCam).squaredNorm();
    point.mError = squaredError;
    // The error is recorded for every point; only points in front of the camera and under the
    // threshold count as inliers and add to the sum.
    if (p.z() > 0.0 && squaredError < squaredThreshold) {
      point.mInlier = true;
      ++result.mInlierCount;
      result.mErrorSum += squaredError;
    }
  }
  // Needs strictly more inliers than the level minimum; otherwise the caller's pose is left
  // unchanged.
  result.mOk = result.mInlierCount > kMinPointsPerLevel[level];
  if (result.mOk) pose = refined;
  return result;
}

PatchWarp MapPointTracker::computePatchWarp(const MapPointTrackData& record, const KYRVision::SE3& referencePose,
                                            const KYRVision::Camera& levelCamera, const KYRVision::SE3& pose) {
  return ComputePatchWarp(record.mMapPoint.mPos, referencePose, pose, levelCamera);
}

std::uint8_t findNearestLevel(const std::vector<double>& areaScales, double ratio) {
  const std::size_t n = areaScales.size();
  // The area scales are read as descending: a ratio above the first gives 0 and a ratio below the
  // last gives the last index. An empty table gives 0, and so does a NaN ratio, since every
  // comparison fails.
  if (n == 0 || ratio > areaScales.front()) return 0;
  if (ratio < areaScales.back()) return std::uint8_t(n - 1);
  std::size_t best = 0;
  // Only entries before the last are compared: with {1, 0.25, 0.0625}, a ratio of 0.3 gives 1
  // (0.05 beats 0.7), and so does 0.0625, since the last entry is chosen only below it.
  for (std::size_t i = 1; i + 1 < n; ++i)
    if (std::abs(areaScales[i] - ratio) < std::abs(areaScales[best] - ratio)) best = i;
  return std::uint8_t(best);
}

std::optional<std::pair<MapElementId, MapElementId>> findNearestObservingKeyframe(const Map& map,
                                                                                  const MapElementId& mapPointId,
                                                                                  const KYRVision::SE3& pose) {
  std::optional<std::pair<MapElementId, MapElementId>> nearest;
  const auto observations = map.mMapPointKeyframeObservations.find(mapPointId);
  if (observations == map.mMapPointKeyframeObservations.end()) return nearest;
  // The current camera centre in world coordinates, taken from the inverse of the world-to-camera
  // pose.
  const Eigen::Vector3d centre = pose.inverse().mTranslation;
  double nearestDistance = std::numeric_limits<double>::infinity();
  for (const auto& [keyframeId, observationId] : observations->second) {
    const auto keyframe = map.mKeyframes.find(keyframeId);
    if (keyframe == map.mKeyframes.end() || !map.mObservations.count(observationId)) continue;
    const double distance = (keyframe->second.mPoseCameraToWorld.mTranslation - centre).squaredNorm();
    // The first valid keyframe is always taken, even at an infinite distance; ties keep the
    // earlier one in table order.
    if (!nearest || distance < nearestDistance) {
      nearest.emplace(keyframeId, observationId);
      nearestDistance = distance;
    }
  }
  return nearest;
}

}  // namespace SLAM
}  // namespace KYRSDK
