/*
 * Builds the shared fixtures of the QR detector suites: targets that go through a save and load in
 * a temporary folder, a fixed camera, poses that put a symbol at a pixel with a chosen module
 * size, rendered grey frames, and a pass of thresholding plus code finding. Poses from QRPoseAt go
 * to PlaceQRSymbol, the placed symbols go to RenderQRFrame, and the frame goes to the detector;
 * ComparePoses then measures a result against the pose that was drawn. The background photograph
 * is read once and shared by every placed symbol.
 */
#include "module/KYRSDK/ObjectTracker/Detector/QRCode/QRCodeFixtures.h"

#include <Eigen/Geometry>

#include <cassert>
#include <cmath>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "SampleScene.h"
#include "SampleSymbol.h"
#include "support/TestSupport.h"

namespace KYRTest {
namespace {

const KYRVision::ImageRGB& Photograph() {
  // The function-local static reads the file on the first call only; every later call returns the
  // same image.
  static const KYRVision::ImageRGB photo = KYRVision::ReadImage<KYRVision::PixelRGB>(PhotoPath());
  return photo;
}

}  // namespace

std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> LoadedQRTarget(std::uint32_t seed) {
  KYRSDK::QRCodeTargetDetectableData target;
  target.mName = "QR" + std::to_string(seed);
  target.mTargetPhysicalSize = Eigen::Vector3d(0.1, 0.1, 0.0);
  target.mPixelPerBlock = kQRPixelPerBlock;
  target.mTargetImage = KYRSample::DrawSymbol(KYRSample::MakeSymbolModules(seed), kQRPixelPerBlock);
  TempDir folder;
  auto loaded = std::make_shared<KYRSDK::QRCodeTargetDetectableData>();
  // The loaded copy, not the drawn one, is returned, so tests see the data as read from files; the
  // load runs inside ok's initialiser and so still happens when NDEBUG removes the assert.
  const bool ok = KYRSDK::saveQRCodeTarget(folder.path(), target) &&
                  KYRSDK::loadQRCodeTarget(folder.path(), target.mName, *loaded);
  assert(ok && "the symbol target must round-trip");
  (void)ok;
  return loaded;
}

KYRVision::Camera QRTestCamera() { return KYRVision::Camera(640, 480, 600.0, 600.0, 319.5, 239.5); }

KYRSDK::QRCodeDetectorImpl MakeQRDetector(const KYRSDK::QRCodeTargetDetectableData& target,
                                          const KYRVision::Camera& camera) {
  KYRSDK::QRCodeDetectorImpl detector;
  detector.parameters.thresholds = {127, 177, 77};
  detector.camera = std::make_shared<KYRVision::Camera>(camera);
  detector.targets[target.mName] = &target;
  detector.takeReferenceGeometry(target);
  return detector;
}

KYRVision::SE3 QRPoseAt(const KYRVision::Camera& camera, const Eigen::Vector2d& pixel, double modulePixels,
                        double tiltDegrees, double rollDegrees) {
  // The symbol is one unit wide, so a module spans fx / (modules * distance) pixels; solving for
  // distance with fx 600, 25 modules and 4 px gives 6 symbol widths.
  const double distance = camera.fx() / (KYRSample::kSymbolModules * modulePixels);
  // The centre lies at that distance along the normalised ray, so an off-centre symbol has a depth
  // a little below it.
  const Eigen::Vector3d ray = Eigen::Vector3d((pixel.x() - camera.cx()) / camera.fx(),
                                              (pixel.y() - camera.cy()) / camera.fy(), 1.0)
                                  .normalized();
  // The roll turns the symbol in its plane first, then the tilt about x is applied.
  const Eigen::Matrix3d rotation =
      (Eigen::AngleAxisd(tiltDegrees * kPi / 180.0, Eigen::Vector3d::UnitX()) *
       Eigen::AngleAxisd(rollDegrees * kPi / 180.0, Eigen::Vector3d::UnitZ()))
          .toRotationMatrix();
  return KYRVision::SE3(Eigen::Quaterniond(rotation), distance * ray);
}

KYRSample::PlacedSymbol PlaceQRSymbol(const KYRSDK::QRCodeTargetDetectableData& target, const KYRVision::SE3& pose) {
  KYRSample::PlacedSymbol placed;
  placed.scene = KYRSample::SymbolScene(target.mTargetImage, 1.0);
  placed.scene.mBackground = Photograph();
  placed.scene.mBackgroundWidth = 12.0;
  placed.pose = pose;
  return placed;
}

KYRVision::ImageGray RenderQRFrame(const KYRVision::Camera& camera, const std::vector<KYRSample::PlacedSymbol>& symbols,
                                   double blurSigma, double noiseSigma) {
  KYRVision::ImageRGB view = KYRSample::RenderSymbolsView(camera, symbols, 2);
  KYRSample::BlurImage(view, blurSigma);
  if (noiseSigma > 0.0) KYRSample::AddSensorNoise(view, noiseSigma, 7);
  KYRVision::ImageGray grey(view.width(), view.height());
  KYRVision::ConvertRGBToGray(view, grey);
  return grey;
}

std::map<std::string, KYRSDK::QRCodeDetection> FindCodes(KYRSDK::QRCodeDetectorImpl& detector,
                                                         const KYRVision::ImageGray& frame,
                                                         std::vector<KYRSDK::QRMarkerCandidate>* candidatesOut) {
  std::vector<KYRSDK::QRMarkerCandidate> candidates;
  // The binary image stays in the detector, where verifyFinderPatterns and the suites read it
  // afterwards.
  detector.binaryThreshold(frame, detector.binaryImage, candidates);
  auto codes = detector.findTargets(candidates);
  // Copied after findTargets, so the used flags and neighbour links it set are visible to the
  // caller.
  if (candidatesOut) *candidatesOut = candidates;
  return codes;
}

PoseError ComparePoses(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  return {KYRVision::RotationAngleBetween(estimate.mSO3, truth.mSO3) * 180.0 / kPi,
          (estimate.mTranslation - truth.mTranslation).norm() / truth.mTranslation.norm()};
}

}  // namespace KYRTest
