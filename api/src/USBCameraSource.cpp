/*
 * Wraps a USB capture device as an image source. open creates the device from the capture kit that
 * the factory supplies and applies the chosen settings. getImage then grabs one frame per call and
 * keeps a copy of each non-empty frame.
 */
#include "USBCameraSource.h"

#include "KYRSDK/Config/FrameworkConfig.h"
#include "Logger.h"
#include "Messages.h"

namespace HALVORN {
namespace TOOLS {

USBCamera::USBCamera(std::shared_ptr<KYRVision::Camera> camera, KitFactory kitFactory)
    : ImageSource(std::move(camera)), mKitFactory(kitFactory) {}

bool USBCamera::open(int deviceIndex, bool automatic) {
  mDevice = std::make_unique<KYRSDK::USBCameraDevice>(mKitFactory(), deviceIndex, mCamera);
  // The built-in defaults, not the context's configuration.
  const KYRSDK::FrameworkConfig defaults;
  KYRSDK::USBCameraSettings settings;
  settings.mAutomatic = automatic;
  settings.mFocus = defaults.mUSBCameraFocus.mValue;
  settings.mExposure = defaults.mUSBCameraExposure.mValue;
  // Gain starts at 0 whatever the automatic flag is.
  settings.mGain = 0;
  return mDevice->open(settings);
}

KYRVision::ImageRGB USBCamera::getImage() {
  // Without a device an empty frame is used, so the call logs and returns an empty image, which
  // process treats as the source failing.
  KYRSDK::CapturedFrame frame = mDevice ? mDevice->grabFrame() : KYRSDK::CapturedFrame();
  if (frame.mImage.empty()) {
    Logger::getInstance().log(Messages::kUSBCameraNoImage);
    return KYRVision::ImageRGB();
  }
  mLastImage = frame.mImage;
  return frame.mImage;
}

}  // namespace TOOLS
}  // namespace HALVORN
