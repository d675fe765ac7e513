#include "QRCodeAccuracyPopulation.h"

#include <random>

#include "QRCode/QRCodeFixtures.h"
#include "SampleSymbol.h"

namespace KYRBench {
namespace {

// Face on. With smaller modules the detector hardly finds a tilted code.
constexpr double kMinModulePixels = 3.5, kMaxModulePixels = 7.0;
// Of the depth's random velocity change a frame, in modules: 4 mm for a 10 cm code.
constexpr double kDepthStepModules = 1.0;
constexpr double kMaxSpeedLimit = 30.0;  // pixels a frame
constexpr double kHardAccelerationShare = 0.06;
constexpr double kMaxTurnDegrees = 4.0, kTurnStepDegrees = 1.0;  // a frame
constexpr double kOneFrameOldShare = 0.7;
// Set apart from the motion's stream, so that either can change alone.
constexpr std::uint32_t kAgeStream = 0x51c0de;

HandHeldMotion QRMotion(const KYRVision::Camera& camera) {
  HandHeldMotion motion;
  // The distance, in symbol widths, at which a module spans that many pixels face on.
  const auto distance = [&](double modulePixels) { return camera.fx() / (KYRSample::kSymbolModules * modulePixels); };
  motion.minDistance = distance(kMaxModulePixels);
  motion.maxDistance = distance(kMinModulePixels);
  motion.depthStep = kDepthStepModules / KYRSample::kSymbolModules;
  motion.minSpeedLimit = 0.0;
  motion.maxSpeedLimit = kMaxSpeedLimit;
  motion.hardAccelerationShare = kHardAccelerationShare;
  motion.maxTurnDegrees = kMaxTurnDegrees;
  motion.turnStepDegrees = kTurnStepDegrees;
  motion.jumpShare = 0.0;
  motion.drawDetections = false;
  return motion;
}

}  // namespace

QRAccuracySequence DrawQRAccuracySequence(std::uint32_t seed) {
  const KYRVision::Camera camera = KYRTest::QRTestCamera();
  QRAccuracySequence sequence;
  sequence.motion = DrawHandHeldSequence(seed, camera, QRMotion(camera));
  std::seed_seq ageSeed{seed, kAgeStream};
  std::mt19937 rng(ageSeed);
  std::bernoulli_distribution oneFrameOld(kOneFrameOldShare);
  for (int k = 0; k < kAccuracyFrames; ++k) sequence.detectionAges.push_back(oneFrameOld(rng) ? 1 : 2);
  return sequence;
}

}  // namespace KYRBench
