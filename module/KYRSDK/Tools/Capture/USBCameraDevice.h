#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "KYRSDK/Tools/Capture/CaptureKit.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Image/Image.h"

namespace KYRSDK {

struct USBCameraSettings {
  bool mAutomatic = true;
  std::int32_t mFocus = 30;
  std::int32_t mExposure = -7;
  std::int32_t mGain = 0;
};

struct CapturedFrame {
  KYRVision::ImageRGB mImage;
  std::int32_t mFrameCount = 0;
};

// One USB camera opened in the video format of the calibration's size.
class USBCameraDevice {
 public:
  // Without a camera, open() reads one from the calibration file.
  USBCameraDevice(std::unique_ptr<CaptureKit> kit, int deviceIndex, std::shared_ptr<KYRVision::Camera> camera,
                  std::string calibrationPath = std::string());
  ~USBCameraDevice();
  USBCameraDevice(const USBCameraDevice&) = delete;
  USBCameraDevice& operator=(const USBCameraDevice&) = delete;

  // False when there is no calibration, no such device, no format of the
  // calibration's size, the stream does not open or no frame arrives in time.
  bool open(const USBCameraSettings& settings);
  // A copy of the newest frame; empty when the kit has none.
  CapturedFrame grabFrame();

  void setFirstFrameTimeout(std::chrono::milliseconds timeout) { mFirstFrameTimeout = timeout; }
  int width() const { return mWidth; }
  int height() const { return mHeight; }

 private:
  bool selectFormat();
  void applySettings(const USBCameraSettings& settings);
  bool waitForFirstFrame();
  void closeStream();

  std::unique_ptr<CaptureKit> mKit;
  std::string mCalibrationPath;
  std::uint32_t mFormatIndex = 0;
  std::int32_t mDeviceIndex;
  std::int32_t mStreamId = 0;
  bool mStreamOpen = false;
  std::shared_ptr<KYRVision::Camera> mCamera;
  std::int32_t mWidth = 640;
  std::int32_t mHeight = 360;
  KYRVision::ImageRGB mFrame;
  std::int32_t mFrameBytes = 0;
  std::chrono::milliseconds mFirstFrameTimeout{3000};
};

}  // namespace KYRSDK
