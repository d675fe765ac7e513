#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "KYRSDK/ObjectTracker/Detector/QRCode/QRCodeDetectorImpl.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetDetectableData.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/Image.h"
#include "SampleSymbolsView.h"

// Rendered QR-code frames with known poses for the detector's suites and benchmarks.
// Poses map symbol-plane points to the camera; translations are in symbol widths.
namespace KYRTest {

constexpr int kQRPixelPerBlock = 12;
// Largest translation error of a found code, relative to its distance.
constexpr double kMaxQRRelativeTranslationError = 0.03;

// A 25 x 25 symbol target written with saveQRCodeTarget and read back, as
// the target manager would load it.
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> LoadedQRTarget(std::uint32_t seed);

// 640 x 480, f = 600, centred; no distortion.
KYRVision::Camera QRTestCamera();

// A detector with the configured thresholds (127, 177, 77), the camera and
// the target's reference geometry.
KYRSDK::QRCodeDetectorImpl MakeQRDetector(const KYRSDK::QRCodeTargetDetectableData& target,
                                          const KYRVision::Camera& camera);

// Symbol `target` in front of the camera: its centre on the ray through
// `pixel`, at the distance where a module spans `modulePixels` pixels when
// seen face on, tilted about its x axis by `tiltDegrees` and turned in its
// plane by `rollDegrees`.
KYRVision::SE3 QRPoseAt(const KYRVision::Camera& camera, const Eigen::Vector2d& pixel, double modulePixels,
                        double tiltDegrees, double rollDegrees);

// One symbol of a view: the target's symbol on the test photograph, one symbol width wide.
KYRSample::PlacedSymbol PlaceQRSymbol(const KYRSDK::QRCodeTargetDetectableData& target, const KYRVision::SE3& pose);

// The grey frame of the symbols, blurred and with sensor noise.
KYRVision::ImageGray RenderQRFrame(const KYRVision::Camera& camera, const std::vector<KYRSample::PlacedSymbol>& symbols,
                                   double blurSigma, double noiseSigma);

// Runs the marker search and code finding as one detection pass does.
std::map<std::string, KYRSDK::QRCodeDetection> FindCodes(KYRSDK::QRCodeDetectorImpl& detector,
                                                         const KYRVision::ImageGray& frame,
                                                         std::vector<KYRSDK::QRMarkerCandidate>* candidatesOut = nullptr);

struct PoseError {
  double rotationDegrees;
  double relativeTranslation;  // |t - t_true| / |t_true|
};
PoseError ComparePoses(const KYRVision::SE3& estimate, const KYRVision::SE3& truth);

}  // namespace KYRTest
