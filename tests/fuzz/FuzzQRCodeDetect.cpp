// A whole QR-code detection with blanking and decoding: bytes 0 to 27 are a
// tracked pose (quaternion x, y, z, w and translation as seven floats, any
// bit pattern), byte 28 sets the frame's width (1 to 256) and the rest are its
// grey pixels row by row. One target with alternating modules is registered,
// so found codes are decoded and the tracked pose is blanked through a
// 256 x 256 camera.
#include <cstring>
#include <memory>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "fuzz/FuzzSupport.h"

namespace {

const KYRSDK::QRCodeTargetDetectableData& Target() {
  static const auto target = [] {
    auto data = std::make_shared<KYRSDK::QRCodeTargetDetectableData>();
    auto model = std::make_shared<KYRSDK::QRCodeTargetVer2::QRCodeTarget>();
    KYRSDK::QRCodeTargetVer2::ModuleBits bits;
    for (int i = 0; i < KYRSDK::QRCodeTargetVer2::kModuleCount; i += 2) bits.set(std::size_t(i));
    model->build("fuzz", Eigen::Vector2d(1.0, 1.0), 4, bits);
    data->mModel = model;
    data->mFinderCrossRatio = KYRSDK::QRCodeTargetVer2::FinderCrossRatio(*model);
    return data;
  }();
  return *target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kPoseBytes = 7 * sizeof(float);
  if (size < kPoseBytes + 2) return 0;
  float values[7];
  std::memcpy(values, data, kPoseBytes);
  const int width = int(data[kPoseBytes]) + 1;
  const std::size_t pixels = size - kPoseBytes - 1;
  const int height = int(pixels / std::size_t(width));
  if (height == 0) return 0;
  KYRVision::ImageGray frame(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) frame.at(x, y)[0] = data[kPoseBytes + 1 + std::size_t(y) * width + x];

  KYRVision::SE3 pose;
  pose.mSO3 = Eigen::Quaterniond(values[3], values[0], values[1], values[2]);
  pose.mTranslation = Eigen::Vector3d(values[4], values[5], values[6]);

  KYRSDK::QRCodeDetectorImpl detector;
  detector.parameters.thresholds = {127, 177, 77};
  detector.camera = std::make_shared<KYRVision::Camera>(256, 256, 200.0, 200.0, 128.0, 128.0);
  detector.addTarget("tracked", &Target());
  detector.addTarget("searched", &Target());
  detector.detect(frame, {{"tracked", pose}}, {"searched"}, KYRSDK::FrameKey(1));
  return 0;
}
