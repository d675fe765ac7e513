#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KYRSDK/ObjectTracker/Framework/FrameDataBuffer.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Geometry/SE3.h"

namespace KYRVision {
class Camera;
class ImagePyramid;
}  // namespace KYRVision

namespace KYRSDK {
namespace SLAM {

// One frame as handed to the SLAM graph.
struct SLAMFrameInput {
  FrameKey mKey;
  std::shared_ptr<const KYRVision::ImagePyramid> mPyramid;
  KYRVision::SE3 mPosePrior;  // the map in the camera frame; identity when nothing better is known
};

// One map point measured in one pyramid level of a frame.
struct TrackedMapPoint {
  MapPoint mMapPoint;
  Eigen::Vector2d mPosition = Eigen::Vector2d(-1.0, -1.0);  // pixels of the level that measured it
  Eigen::Vector2d mPosInCam = Eigen::Vector2d::Zero();      // undistorted normalised, set by the pose update
  bool mInlier = false;                                     // set by the pose update
  double mScore = -1.0;                                     // NCC of the patch match
  double mError = std::numeric_limits<double>::max();       // squared normalised reprojection error
};

// The result of tracking one map in one frame; also the record of a relocalisation.
struct MapTrackResult {
  std::string mMapName;
  FrameKey mKey;
  KYRVision::SE3 mPose;                  // world to camera
  std::vector<TrackedMapPoint> mPoints;  // measured at level 0
  // Sum (not a root mean square) of the inliers' squared normalised
  // reprojection errors in the last successful pose update.
  double mError = std::numeric_limits<double>::max();
  std::uint64_t mInlierCount = 0;
  bool mTracked = false;  // the level-0 pose update succeeded
};

// Frames that should become keyframes, by map name; guarded by the map mutex.
using KeyframeRequestQueue = std::multimap<std::string, FrameKey>;

// The most requests kept per map: older ones fall out of the 5-frame
// histories the mapper reads them from.
inline constexpr std::size_t kMaxKeyframeRequestsPerMap = 5;

// Queues a request for the map, dropping that map's oldest request when it
// has kMaxKeyframeRequestsPerMap already. The caller holds the map mutex.
void QueueKeyframeRequest(KeyframeRequestQueue& queue, const std::string& mapName, const FrameKey& key);

// The state the SLAM nodes share. The histories guard themselves; the maps
// table, the request queue and the contents of the maps are guarded by
// mMapMutex; the current key is one atomic value because the mapper thread
// reads it.
struct SLAMFrameState {
  AtomicFrameKey mCurrentKey;
  std::shared_ptr<KYRVision::Camera> mCamera;
  FrameDataBuffer<SLAMFrameInput> mFrameInputs;
  // One result per frame: of several maps tracked in a frame, the first by name.
  FrameDataBuffer<MapTrackResult> mTrackResults;
  // Written by the mapper's relocalisation, read by the SLAM tracker node.
  FrameDataBuffer<MapTrackResult> mRelocalisationResults;
  std::map<std::string, std::shared_ptr<Map>> mMaps;  // by map name
  KeyframeRequestQueue mKeyframeRequests;
  std::mutex mMapMutex;
};

}  // namespace SLAM
}  // namespace KYRSDK
