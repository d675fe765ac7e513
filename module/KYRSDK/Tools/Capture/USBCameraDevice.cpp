/*
 * Opens one USB camera through a CaptureKit at exactly the size of its calibration, which is
 * either given or loaded from the calibration file on the first open. It then applies the capture
 * settings and waits for the first frame. grabFrame copies the kit's newest RGB frame into mFrame
 * and returns a clone with the kit's frame count. open must succeed before grabFrame returns an
 * image, and a later open closes the stream of the earlier one.
 */
#include "KYRSDK/Tools/Capture/USBCameraDevice.h"

#include <thread>

#include "KYRSDK/Config/CalibrationFile.h"

namespace KYRSDK {

USBCameraDevice::USBCameraDevice(std::unique_ptr<CaptureKit> kit, int deviceIndex,
                                 std::shared_ptr<KYRVision::Camera> camera, std::string calibrationPath)
    : mKit(std::move(kit)), mCalibrationPath(std::move(calibrationPath)), mDeviceIndex(deviceIndex),
      mCamera(std::move(camera)) {}

USBCameraDevice::~USBCameraDevice() { closeStream(); }

// Clearing the flag keeps a later call or the destructor from closing the same id twice.
void USBCameraDevice::closeStream() {
  if (mStreamOpen) mKit->closeStream(mStreamId);
  mStreamOpen = false;
}

bool USBCameraDevice::open(const USBCameraSettings& settings) {
  if (!mKit) return false;
  if (!mCamera) {
    auto camera = std::make_shared<KYRVision::Camera>();
    if (!loadCameraCalibration(mCalibrationPath, *camera)) return false;
    mCamera = camera;
  }
  mWidth = mCamera->width();
  mHeight = mCamera->height();
  if (mWidth <= 0 || mHeight <= 0) return false;
  if (mDeviceIndex < 0 || mDeviceIndex >= mKit->deviceCount()) return false;
  // Streaming another size into a frame of the calibration's size would be wrong.
  if (!selectFormat()) return false;

  // A stream left from an earlier open is closed before the new one opens.
  closeStream();
  mStreamId = mKit->openStream(mDeviceIndex, int(mFormatIndex));
  if (mStreamId == -1) return false;
  mStreamOpen = true;
  applySettings(settings);

  // Matches the kit's buffer of width * height * 3 (921600 bytes at 640x480); captureFrame refuses
  // any other size.
  mFrameBytes = mWidth * mHeight * 3;
  mFrame.resize(mWidth, mHeight);
  // The kit fills its buffer on its own thread; a grab before the first frame
  // would hand out a black image.
  if (!waitForFirstFrame()) {
    closeStream();
    return false;
  }
  return true;
}

bool USBCameraDevice::selectFormat() {
  const int formats = mKit->formatCount(mDeviceIndex);
  for (int i = 0; i < formats; ++i) {
    CaptureKit::FormatInfo info;
    if (mKit->formatInfo(mDeviceIndex, i, info) && info.width == mWidth && info.height == mHeight) {
      mFormatIndex = std::uint32_t(i);
      return true;
    }
  }
  return false;
}

// Every property starts automatic. In manual mode each is switched off and set, and a value
// reaches the device only when its limits can be read. Return values are ignored, so a camera
// lacking a control still opens.
void USBCameraDevice::applySettings(const USBCameraSettings& settings) {
  mKit->setAutoProperty(mStreamId, CaptureKit::Focus, true);
  mKit->setAutoProperty(mStreamId, CaptureKit::Exposure, true);
  mKit->setAutoProperty(mStreamId, CaptureKit::Gain, true);
  if (settings.mAutomatic) return;
  const std::pair<CaptureKit::Property, std::int32_t> manual[] = {
      {CaptureKit::Exposure, settings.mExposure}, {CaptureKit::Focus, settings.mFocus}, {CaptureKit::Gain, settings.mGain}};
  for (const auto& [property, value] : manual) {
    mKit->setAutoProperty(mStreamId, property, false);
    CaptureKit::PropertyLimits limits;
    if (mKit->propertyLimits(mStreamId, property, limits)) mKit->setProperty(mStreamId, property, value);
  }
}

// Checks the kit's frame count every 5 ms until it is non-zero or mFirstFrameTimeout has passed.
bool USBCameraDevice::waitForFirstFrame() {
  const auto deadline = std::chrono::steady_clock::now() + mFirstFrameTimeout;
  while (mKit->streamFrameCount(mStreamId) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

CapturedFrame USBCameraDevice::grabFrame() {
  CapturedFrame result;
  // Before a successful open, or when the copy fails, a default CapturedFrame is returned.
  if (!mStreamOpen || mFrame.empty()) return result;
  if (!mKit->captureFrame(mStreamId, reinterpret_cast<std::uint8_t*>(mFrame.mData), std::size_t(mFrameBytes)))
    return result;
  result.mImage = mFrame.clone();
  result.mFrameCount = std::int32_t(mKit->streamFrameCount(mStreamId));
  return result;
}

}  // namespace KYRSDK
