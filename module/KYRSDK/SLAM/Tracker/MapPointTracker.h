#pragma once

#include <Eigen/Core>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Tracker/Patch8x8Matcher.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/MapHelper.h"
#include "KYRSDK/SLAM/Common/PatchWarp.h"
#include "KYRSDK/SLAM/Framework/SLAMFrameState.h"
#include "KYRSDK/SLAM/Tracker/PyramidScaleTable.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Estimator/PoseRefiner.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {

// What the tracker keeps of one map between frames. Poses are world to camera.
struct MapTrackingState {
  std::string mName;
  std::shared_ptr<Map> mMap;
  KYRVision::SE3 mPriorPose;  // from relocalisation or the map's creation
  FrameKey mPriorKey;
  KYRVision::SE3 mLastTrackedPose;
  FrameKey mLastTrackedKey;
};

// A patch search for one map point: position in pixels of the searched level
// and NCC score. Failures: (-1, -1) with -1 (no match), -2 (no patch warp),
// -3 (reference level beyond the pyramid), -4 (no reference patch).
struct PointCorrespondence {
  Eigen::Vector2d mPosition = Eigen::Vector2d(-1.0, -1.0);
  double mScore = -1.0;
};

struct PoseUpdateResult {
  bool mOk = false;
  std::uint64_t mInlierCount = 0;
  double mErrorSum = 0.0;  // squared normalised errors of the inliers
};

// Finds the camera pose of a frame relative to each SLAM map it knows: coarse
// to fine over pyramid levels 2, 1 and 0, each map point near the start pose
// is searched with an 8 x 8 patch warped from its reference keyframe to the
// current view, then the pose is refined by Huber-weighted Gauss-Newton on the
// matches. A map is tracked in a frame when the level-0 update succeeds.
//
// Owned and called by the SLAM tracker node on the caller's thread. The map
// is read only through a copy taken under the map mutex, so matching never
// holds it; everything else is private to the tracker.
class MapPointTracker {
 public:
  static constexpr int kLevels = 4;
  static constexpr int kTopTrackingLevel = 2;
  static constexpr double kNeighbourAngleDegrees = 90.0;
  static constexpr double kNeighbourDistance = 5.0;  // map units
  static constexpr std::size_t kMaxTrackDataPoints = 750;
  static constexpr std::array<std::uint8_t, kLevels> kSearchRadius{5, 5, 5, 5};
  static constexpr std::array<std::size_t, kLevels> kMaxPointsPerLevel{300, 250, 150, 50};
  static constexpr std::array<std::size_t, kLevels> kMinPointsPerLevel{30, 15, 10, 10};
  static constexpr double kMinScore = 0.75;  // a match needs more
  static constexpr double kMaxReprojectionErrorPixels = 3.0;
  static constexpr std::int64_t kMinPatchVariance = 10;
  static constexpr int kImageBorder = 12;  // pixels a prediction keeps from every edge

  // The camera is the calibration of the frames; the mutex guards the maps.
  MapPointTracker(std::shared_ptr<const KYRVision::Camera> camera, std::mutex* mapMutex);

  // Scale table and level cameras (scaled intrinsics, the calibration's lens)
  // for `levels` levels of factor `factor`; matcher radii and refiner settings.
  void initialize(std::uint8_t levels, double factor);

  // Registers a map under its name; a map added again replaces the stored one
  // and keeps its poses and keys.
  void addMap(std::shared_ptr<Map> map);
  // The pose prior of the map (created when unknown), used when the map was
  // not tracked in the frame before.
  void setPose(const std::string& mapName, const FrameKey& key, const KYRVision::SE3& pose);

  // Tracks each named map known to the tracker in the frame's pyramid and
  // stores its result; unknown names are skipped.
  void track(const std::vector<std::string>& mapNames, const FrameKey& key,
             const std::shared_ptr<const KYRVision::ImagePyramid>& pyramid);

  // Tracks one map from `startPose` on a copy of its points; stores and returns the result.
  MapTrackResult trackSingleMapImpl(const std::string& mapName, const MapPointTrackDataTable& trackData,
                                    const KYRVision::SE3& startPose, const KYRVision::ImagePyramid& pyramid);

  // Searches one point around `predicted` in `levelImage` (tracking level
  // `level`, camera `levelCamera`) with the patch of its reference keyframe
  // warped to the view at `pose`.
  PointCorrespondence findCorrespondence(const MapPointTrackData& record, const KYRVision::Camera& levelCamera,
                                         const KYRVision::ImageGray& levelImage, const Eigen::Vector2d& predicted,
                                         const KYRVision::SE3& pose, int level);

  // Refines `pose` on the level's points and marks their inliers (error below
  // 3 pixels of the level); the pose changes only when more than the level's
  // minimum are inliers.
  PoseUpdateResult updatePose(std::vector<TrackedMapPoint>& points, int level, KYRVision::SE3& pose);

  static PatchWarp computePatchWarp(const MapPointTrackData& record, const KYRVision::SE3& referencePose,
                                    const KYRVision::Camera& levelCamera, const KYRVision::SE3& pose);

  // By map name: the last result of every map tracked at least once.
  const std::map<std::string, MapTrackResult>& results() const { return mResults; }
  const std::map<std::string, MapTrackingState>& states() const { return mStates; }
  const KYRVision::Camera& levelCamera(int level) const { return mLevelCameras[level]; }
  const PyramidScaleTable* scaleTable() const { return mScaleTable.get(); }

 private:
  std::shared_ptr<const KYRVision::Camera> mCamera;
  std::map<std::string, MapTrackingState> mStates;
  std::unique_ptr<PyramidScaleTable> mScaleTable;
  std::array<KYRVision::Camera, kLevels> mLevelCameras;
  Patch8x8 mPatch{};
  std::array<Patch8x8Matcher, kLevels> mMatchers;
  std::array<KYRVision::PoseRefiner, kLevels> mRefiners;
  std::map<std::string, MapTrackResult> mResults;
  std::mutex* mMapMutex;  // not owned
  // Per-update lists, kept so that an update allocates nothing.
  std::vector<Eigen::Vector3d> mWorldPoints;
  std::vector<Eigen::Vector2d> mObservations;
};

// The level whose area scale is nearest to `ratio` (the lower of two equally
// near): 0 above the first scale, the last level only below its own scale.
std::uint8_t findNearestLevel(const std::vector<double>& areaScales, double ratio);

// The keyframe observing the map point whose camera centre is nearest to the
// pose's, with that observation: (keyframe id, observation id); nothing when
// no observation of the point has both its keyframe and itself in the map.
std::optional<std::pair<MapElementId, MapElementId>> findNearestObservingKeyframe(const Map& map,
                                                                                  const MapElementId& mapPointId,
                                                                                  const KYRVision::SE3& pose);

}  // namespace SLAM
}  // namespace KYRSDK
