#pragma once

#include <memory>

#include "ImageSource.h"
#include "KYRSDK/Tools/Capture/USBCameraDevice.h"

namespace HALVORN {
namespace TOOLS {

// Frames from a USB camera in the calibration's format.
class USBCamera : public ImageSource {
 public:
  using KitFactory = std::unique_ptr<KYRSDK::CaptureKit> (*)();

  explicit USBCamera(std::shared_ptr<KYRVision::Camera> camera, KitFactory kitFactory = &KYRSDK::CreateSystemCaptureKit);
  bool open(int deviceIndex, bool automatic);
  KYRVision::ImageRGB getImage() override;

 private:
  KitFactory mKitFactory;
  std::unique_ptr<KYRSDK::USBCameraDevice> mDevice;
  KYRVision::ImageRGB mLastImage;
};

}  // namespace TOOLS
}  // namespace HALVORN
