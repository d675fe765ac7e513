#pragma once

#include <memory>

#include "KYRSDK/ObjectTracker/Framework/CameraNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/DetectorNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameDataBuffer.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/FrameRecord.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class Camera;
}

namespace KYRSDK {

class TargetManager;

// The state all nodes of the object tracker share: the current frame key,
// the last frames and each node's output per frame, the targets and the
// camera. Each buffer guards itself; the key is one atomic 16-byte value.
struct TargetFrameState {
  FrameDataBuffer<FrameRecord> mFrames;
  FrameDataBuffer<CameraNodeData> mCameraOutput;
  FrameDataBuffer<DetectorNodeData> mDetectorOutput;
  FrameDataBuffer<TrackerNodeData> mTrackerOutput;
  // {-1, 255}, so the first frame pushed gets id 0.
  AtomicFrameKey mCurrentKey{FrameKey(-1, 255)};
  std::shared_ptr<TargetManager> mTargetManager;
  std::shared_ptr<KYRVision::Camera> mCamera;
  // Written by the camera node when debugging is on; nothing reads it.
  KYRVision::ImageRGB mDebugImage;
};

}  // namespace KYRSDK
