/*
 * Confirms a pose by reading the frame at each visible module's projected centre. Dark modules
 * should read below a grey threshold and light ones at or above it. The best agreement share over
 * all given thresholds must exceed 0.6.
 */
#include <algorithm>

#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {
namespace {

// A pose is confirmed when more than this share of the visible modules agree.
constexpr float kMinPatternAgreement = 0.6f;

}  // namespace

bool IsQRPatternVerified(const std::vector<QRModuleSample>& samples, const std::vector<std::uint8_t>& thresholds) {
  if (samples.empty()) return false;
  float best = 0.0f;
  for (const std::uint8_t threshold : thresholds) {
    int disagreeing = 0;
    // Counts dark modules that read bright and light modules that read dark.
    for (const QRModuleSample& sample : samples) disagreeing += sample.dark == (sample.value >= threshold);
    // For example, 100 samples with 35 disagreeing give 0.65, which is enough. With no thresholds,
    // best stays 0.
    best = std::max(best, float(int(samples.size()) - disagreeing) / float(samples.size()));
  }
  return best > kMinPatternAgreement;
}

bool QRCodeTrackerImpl::isTargetPoseVerifiedWithPattern(const QRCodeTrackingTarget& target,
                                                        const KYRVision::ImageGray& image) const {
  KYR_PROFILE_SCOPE("isTargetPoseVerifiedWithPattern");
  if (!mCamera || !target.model) return false;
  std::vector<QRModuleSample>& samples = mPatternSamples;
  samples.clear();
  samples.reserve(QRCodeTargetVer2::kModuleCount);
  for (const QRCodeTargetVer2::QRCodeModule& module : target.model->mModules) {
    Eigen::Vector2i pixel;
    // Modules behind the camera or off the frame are not sampled.
    if (KYRVision::ProjectToPixel(*mCamera, target.pose, module.mCenterModel, pixel) &&
        image.contains(pixel.x(), pixel.y()))
      samples.push_back({module.mValue == 1, image.at(pixel.x(), pixel.y())[0]});
  }
  return IsQRPatternVerified(samples, mVerificationThresholds);
}

}  // namespace KYRSDK
