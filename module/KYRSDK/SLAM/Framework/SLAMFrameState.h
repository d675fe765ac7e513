#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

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

// The state the SLAM nodes share. The histories guard themselves; the maps
// table and the contents of its maps are guarded by mMapMutex; the current
// key is one atomic value because the mapper thread reads it.
struct SLAMFrameState {
  AtomicFrameKey mCurrentKey;
  std::shared_ptr<KYRVision::Camera> mCamera;
  FrameDataBuffer<SLAMFrameInput> mFrameInputs;
  std::map<std::string, std::shared_ptr<Map>> mMaps;  // by map name
  std::mutex mMapMutex;
};

}  // namespace SLAM
}  // namespace KYRSDK
