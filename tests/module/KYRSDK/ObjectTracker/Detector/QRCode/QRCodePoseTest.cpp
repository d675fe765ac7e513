#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QRCode/QRCodeFixtures.h"

namespace {

using KYRTest::ComparePoses;
using KYRTest::QRPoseAt;

// Seen face on, a small symbol barely constrains its tilt: a one-pixel shift
// of a corner turns the pose by several degrees. There the overlay, the
// symbol's outline drawn with the pose, is what must agree.
constexpr double kMaxRotationErrorDegrees = 2.0;
constexpr double kMaxOutlineErrorModules = 0.75;
constexpr double kBlurSigma = 0.6;
constexpr double kNoiseSigma = 2.0;

struct PoseCase {
  double modulePixels;
  double tiltDegrees;
  double rollDegrees;
  Eigen::Vector2d pixel = Eigen::Vector2d(300, 250);  // where the symbol's centre is seen, without distortion
};

std::string Describe(const PoseCase& c) {
  return "module " + std::to_string(c.modulePixels) + " px, tilt " + std::to_string(c.tiltDegrees) + ", roll " +
         std::to_string(c.rollDegrees) + ", at " + std::to_string(c.pixel.x()) + ", " + std::to_string(c.pixel.y());
}

// Largest distance between the symbol's outline corners projected by the two poses.
double OutlineError(const KYRVision::Camera& camera, const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  double worst = 0.0;
  for (const double x : {-0.5, 0.5})
    for (const double y : {-0.5, 0.5}) {
      const Eigen::Vector3d corner(x, y, 0.0);
      worst = std::max(worst, (camera.project(estimate * corner) - camera.project(truth * corner)).norm());
    }
  return worst;
}

class QRCodePose : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sTarget = KYRTest::LoadedQRTarget(11); }
  static void TearDownTestSuite() { sTarget.reset(); }
  static std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> sTarget;

  void expectPose(const KYRVision::Camera& camera, const PoseCase& c) {
    SCOPED_TRACE(Describe(c));
    const KYRVision::SE3 truth = QRPoseAt(camera, c.pixel, c.modulePixels, c.tiltDegrees, c.rollDegrees);
    KYRSDK::QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(*sTarget, camera);
    const KYRVision::ImageGray frame =
        KYRTest::RenderQRFrame(camera, {KYRTest::PlaceQRSymbol(*sTarget, truth)}, kBlurSigma, kNoiseSigma);
    const auto codes = KYRTest::FindCodes(detector, frame);
    ASSERT_EQ(codes.size(), 1u);
    const KYRSDK::QRCodeDetection& code = codes.at("0");
    EXPECT_TRUE(code.found);
    EXPECT_LT(code.cost, detector.parameters.maxPoseCost);
    const KYRTest::PoseError error = ComparePoses(code.pose, truth);
    EXPECT_LT(error.relativeTranslation, KYRTest::kMaxQRRelativeTranslationError);
    if (c.tiltDegrees == 0.0)
      EXPECT_LT(OutlineError(camera, code.pose, truth), kMaxOutlineErrorModules * c.modulePixels);
    else
      EXPECT_LT(error.rotationDegrees, kMaxRotationErrorDegrees);
  }
};
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> QRCodePose::sTarget;

TEST_F(QRCodePose, MatchesTheRenderedPoseOverSizeTiltAndRotation) {
  const KYRVision::Camera camera = KYRTest::QRTestCamera();
  std::vector<PoseCase> cases;
  for (const double roll : {0.0, 90.0, 180.0, 270.0}) {
    // Smallest modules face on; a finder 50 degrees away needs 6 px modules
    // (its modules shrink to 2.6 px along the tilt at 4 px).
    cases.push_back({3.0, 0.0, roll});
    for (const double tilt : {0.0, 30.0}) cases.push_back({4.0, tilt, roll});
    cases.push_back({6.0, 50.0, roll});
    for (const double tilt : {0.0, 30.0, 50.0}) cases.push_back({8.0, tilt, roll});
  }
  for (const PoseCase& c : cases) expectPose(camera, c);
}

TEST_F(QRCodePose, MatchesTheRenderedPoseThroughADistortingLens) {
  // Barrel distortion bending the symbol's edges by several pixels near the frame's corners.
  KYRVision::Camera camera = KYRTest::QRTestCamera();
  camera.setDistortion(KYRVision::RadTanModel(-0.3, 0.1, 0.001, -0.001, 0.0));
  // The table makes rendering through the lens fast.
  camera.buildUnprojectionTable();
  ASSERT_TRUE(camera.setUnprojectionTableReady(true));
  for (const double roll : {0.0, 90.0, 180.0, 270.0})
    for (const double tilt : {0.0, 30.0})
      expectPose(camera, {6.0, tilt, roll, roll == 0.0 || roll == 180.0 ? Eigen::Vector2d(150, 130) : Eigen::Vector2d(490, 350)});
}

}  // namespace
