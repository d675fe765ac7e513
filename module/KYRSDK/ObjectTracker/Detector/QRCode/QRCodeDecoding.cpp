#include <cstdint>
#include <vector>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Image/Draw/Draw.h"

namespace KYRSDK {
namespace {

// A code is a target when no more than this many of its sampled modules
// disagree with the target's symbol.
constexpr int kMaxMismatchingModules = 9;

struct ModuleSample {
  int module;          // index row * 25 + column
  std::uint8_t value;  // 0 or 255 in the binary frame
};

// The binary value under each module centre that lies in front of the camera
// and inside the frame. Module centres sit at the same symbol-plane points in
// every 25 x 25 model, so one sampling serves every name.
std::vector<ModuleSample> SampleModules(const QRCodeTargetVer2::QRCodeTarget& model, const KYRVision::Camera& camera,
                                        const KYRVision::SE3& pose, const KYRVision::ImageGray& binary) {
  std::vector<ModuleSample> samples;
  samples.reserve(QRCodeTargetVer2::kModuleCount);
  for (int i = 0; i < QRCodeTargetVer2::kModuleCount; ++i) {
    Eigen::Vector2i pixel;
    if (KYRVision::ProjectToPixel(camera, pose, model.mModules[i].mCenterModel, pixel) &&
        binary.contains(pixel.x(), pixel.y()))
      samples.push_back({i, binary.at(pixel.x(), pixel.y())[0]});
  }
  return samples;
}

// The integer mean of the samples, 128 without any.
int SampleThreshold(const std::vector<ModuleSample>& samples) {
  if (samples.empty()) return 128;
  std::int64_t sum = 0;
  for (const ModuleSample& sample : samples) sum += sample.value;
  return int(sum / std::int64_t(samples.size()));
}

bool IsSymbolOf(const std::vector<ModuleSample>& samples, int threshold, const QRCodeTargetVer2::QRCodeTarget& model) {
  const int n = int(samples.size());
  int matches = 0;
  for (const ModuleSample& sample : samples) {
    const bool dark = model.mModules[sample.module].mValue == 1;
    // A value at the threshold matches neither colour.
    matches += (sample.value > threshold && !dark) || (sample.value < threshold && dark);
  }
  // Fewer samples than the allowed mismatches would let anything match.
  return n > kMaxMismatchingModules && matches >= n - kMaxMismatchingModules;
}

}  // namespace

bool QRCodeDetectorImpl::decode(const std::map<std::string, QRCodeDetection>& codes, const KYRVision::ImageGray& binary,
                                const Names& names) {
  KYR_PROFILE_SCOPE("decode");
  if (!camera || !referenceModel) return false;
  struct Sampled {
    const QRCodeDetection* code;
    std::vector<ModuleSample> samples;
    int threshold;
  };
  std::vector<Sampled> sampled;
  for (const auto& entry : codes) {
    if (!entry.second.found) continue;
    std::vector<ModuleSample> samples = SampleModules(*referenceModel, *camera, entry.second.pose, binary);
    const int threshold = SampleThreshold(samples);
    sampled.push_back({&entry.second, std::move(samples), threshold});
  }

  int matched = 0;
  for (const std::string& name : names) {
    const auto target = targets.find(name);
    if (target == targets.end() || !target->second->mModel) continue;
    for (const Sampled& code : sampled) {
      if (!IsSymbolOf(code.samples, code.threshold, *target->second->mModel)) continue;
      QRCodeDetection& detection = detections[name];
      detection = *code.code;
      detection.name = name;
      detection.frameKey = frameKey;
      ++matched;
    }
  }
  return matched != 0;
}

}  // namespace KYRSDK
