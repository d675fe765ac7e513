#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "FrameIntake.h"
#include "FrameworkSettings.h"
#include "ImageSource.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {
class ObjectTrackerFramework;
}

namespace HALVORN {

// The one process-wide state behind the exported interface.
class FrameworkContext {
 public:
  // Never destroyed, so a TrackingFramework with static lifetime can still
  // reset it at process exit.
  static FrameworkContext& getInstance();

  // Back to the defaults; destroys a framework that was initialised.
  void reset();
  // Takes the process-wide framework. The framework's accessor deletes it at
  // process exit; from then on the context no longer refers to it, so a
  // TrackingFramework with static lifetime that outlives it resets nothing freed.
  void takeFramework();
  // The shared tail of the process() forms: an image source's frame, whose
  // grey image is made here, and a frame converted by the intake. A frame
  // the camera node could not use (too small for the pyramid) still counts
  // as processed; it logs 21201.
  bool processImage(const KYRVision::ImageRGB& rgb);
  bool processFrame(const KYRVision::ImageRGB& rgb, const KYRVision::ImageGray& gray);
  void dropLastProcessedImage();

  KYRSDK::ObjectTrackerFramework* mFramework = nullptr;
  FrameworkSettings mSettings;
  KYRSDK::FrameworkConfig mConfig;
  std::shared_ptr<KYRVision::Camera> mCamera;
  std::shared_ptr<ImageSource> mImageSource;
  FrameIntake mIntake;
  // Atomic: the result query reads it on a viewer's thread while frames are processed.
  std::atomic<std::int64_t> mLastFrameId{-1};
  std::optional<KYRVision::ImageRGB> mLastProcessedImage;
  std::mutex mLastImageMutex;

 private:
  FrameworkContext() = default;
};

// True when the framework exists and is initialised; otherwise logs 10001 or
// 10002 when asked to.
bool checkFrameworkReady(FrameworkContext& context, bool logErrors);

}  // namespace HALVORN
