#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KYRSDK/ObjectTracker/Target/QRCodeTargetModel.h"
#include "QRCode/QRCodeFixtures.h"

namespace {

using KYRSDK::QRCodeDetection;
using KYRSDK::QRCodeDetectorImpl;
using KYRTest::QRPoseAt;

constexpr double kBlurSigma = 0.6;
constexpr double kNoiseSigma = 2.0;
constexpr double kMaxRotationErrorDegrees = 2.0;

// Symbols "A" and "B" differ; "A2" is A's symbol under another name.
class QRCodeDetector : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sA = KYRTest::LoadedQRTarget(51);
    sB = KYRTest::LoadedQRTarget(52);
  }
  static void TearDownTestSuite() {
    sA.reset();
    sB.reset();
  }
  static std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> sA;
  static std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> sB;

  QRCodeDetector() {
    mDetector.camera = std::make_shared<KYRVision::Camera>(mCamera);
    mDetector.parameters.thresholds = {127, 177, 77};
    EXPECT_TRUE(mDetector.addTarget("A", sA.get()));
    EXPECT_TRUE(mDetector.addTarget("B", sB.get()));
    EXPECT_TRUE(mDetector.addTarget("A2", sA.get()));
  }

  KYRVision::ImageGray render(const std::vector<KYRSample::PlacedSymbol>& symbols) const {
    return KYRTest::RenderQRFrame(mCamera, symbols, kBlurSigma, kNoiseSigma);
  }

  const KYRVision::Camera mCamera = KYRTest::QRTestCamera();
  QRCodeDetectorImpl mDetector;
  const KYRSDK::FrameKey mKey{7, 255};
};
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> QRCodeDetector::sA;
std::shared_ptr<KYRSDK::QRCodeTargetDetectableData> QRCodeDetector::sB;

// Module centres of the symbol at the pose that land on a pixel of the frame.
int ModulesInside(const KYRVision::Camera& camera, const KYRSDK::QRCodeTargetDetectableData& target,
                  const KYRVision::SE3& pose) {
  int inside = 0;
  for (const auto& module : target.mModel->mModules) {
    const Eigen::Vector2d p = camera.project(pose * module.mCenterModel) + Eigen::Vector2d(0.5, 0.5);
    inside += p.x() >= 0.0 && p.y() >= 0.0 && p.x() < camera.width() && p.y() < camera.height();
  }
  return inside;
}

void ExpectNotFound(const QRCodeDetection& detection) {
  EXPECT_FALSE(detection.found);
  EXPECT_EQ(detection.cost, 0.0);
  EXPECT_EQ(detection.frameKey, KYRSDK::FrameKey());
  EXPECT_TRUE(detection.pose.mTranslation.isZero());
  EXPECT_TRUE(detection.pose.mSO3.coeffs().isApprox(Eigen::Quaterniond::Identity().coeffs()));
}

TEST_F(QRCodeDetector, RegistrationKeepsTheFirstTargetAndItsGeometry) {
  EXPECT_FALSE(mDetector.addTarget("C", nullptr));
  EXPECT_EQ(mDetector.targets.count("C"), 0u);
  EXPECT_TRUE(mDetector.addTarget("A", sB.get()));
  EXPECT_EQ(mDetector.targets.at("A"), sA.get());
  EXPECT_EQ(mDetector.referenceModel, sA->mModel);
  EXPECT_NEAR(mDetector.referenceCrossRatio, 1.38811, 1e-5);
  ASSERT_EQ(mDetector.referenceFinders.size(), 3u);
}

// The code seen is told apart from another registered symbol, over a range
// of poses; the name that does not match keeps the empty entry.
TEST_F(QRCodeDetector, DecodedNameAmongTwoSymbolsOverPoses) {
  struct Case {
    double modulePixels, tilt, roll;
    Eigen::Vector2d pixel;
  };
  // The geometry suite's table: smallest modules face on, 6 px modules at 50 degrees.
  const Case cases[] = {{3.0, 0, 270, {300, 250}},
                        {4.0, 0, 0, {300, 250}},
                        {4.0, 30, 90, {300, 250}},
                        {6.0, 50, 180, {300, 250}},
                        {4.0, 30, 0, {150, 120}}};
  // The two symbols take turns, so each is told from the other at several poses.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const bool showA = i % 2 == 0;
    SCOPED_TRACE("module " + std::to_string(c.modulePixels) + ", tilt " + std::to_string(c.tilt) + ", roll " +
                 std::to_string(c.roll) + (showA ? ", A shown" : ", B shown"));
    const KYRVision::SE3 truth = QRPoseAt(mCamera, c.pixel, c.modulePixels, c.tilt, c.roll);
    const auto& shown = showA ? *sA : *sB;
    const KYRVision::ImageGray frame = render({KYRTest::PlaceQRSymbol(shown, truth)});
    ASSERT_TRUE(mDetector.detect(frame, {}, {"A", "B"}, mKey));
    ASSERT_EQ(mDetector.detections.size(), 2u);
    const QRCodeDetection& hit = mDetector.detections.at(showA ? "A" : "B");
    EXPECT_TRUE(hit.found);
    EXPECT_EQ(hit.name, showA ? "A" : "B");
    EXPECT_EQ(hit.frameKey, mKey);
    const KYRTest::PoseError error = KYRTest::ComparePoses(hit.pose, truth);
    EXPECT_LT(error.relativeTranslation, KYRTest::kMaxQRRelativeTranslationError);
    if (c.tilt != 0.0) {
      EXPECT_LT(error.rotationDegrees, kMaxRotationErrorDegrees);
    }
    ExpectNotFound(mDetector.detections.at(showA ? "B" : "A"));
  }
}

TEST_F(QRCodeDetector, IdenticalSymbolsBothGetTheCode) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {320, 240}, 5.0, 20, 30);
  ASSERT_TRUE(mDetector.detect(render({KYRTest::PlaceQRSymbol(*sA, truth)}), {}, {"A", "A2", "B"}, mKey));
  EXPECT_TRUE(mDetector.detections.at("A").found);
  EXPECT_TRUE(mDetector.detections.at("A2").found);
  EXPECT_EQ(mDetector.detections.at("A2").name, "A2");
  EXPECT_EQ(mDetector.detections.at("A").pose.mTranslation, mDetector.detections.at("A2").pose.mTranslation);
  EXPECT_FALSE(mDetector.detections.at("B").found);
}

TEST_F(QRCodeDetector, NoNamesNoSearchAndUnknownNamesKeepTheirEntry) {
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {320, 240}, 5.0, 0, 0);
  const KYRVision::ImageGray frame = render({KYRTest::PlaceQRSymbol(*sA, truth)});
  mDetector.binaryImage = KYRVision::ImageGray(frame.width(), frame.height(), KYRVision::PixelGray{{99}});
  EXPECT_FALSE(mDetector.detect(frame, {}, {}, mKey));
  EXPECT_TRUE(mDetector.detections.empty());
  EXPECT_EQ(mDetector.binaryImage.at(0, 0)[0], 99) << "thresholded without a name to look for";

  EXPECT_FALSE(mDetector.detect(frame, {}, {"unknown"}, mKey));
  ASSERT_EQ(mDetector.detections.size(), 1u);
  ExpectNotFound(mDetector.detections.at("unknown"));
}

// The tracked code is painted out of a copy: an identical symbol registered
// under another name is not given it, the other code is still found, and the
// caller's frame keeps its pixels.
TEST_F(QRCodeDetector, TrackedCodesAreBlankedInACopy) {
  const KYRVision::SE3 poseA = QRPoseAt(mCamera, {180, 240}, 4.5, 15, 10);
  const KYRVision::SE3 poseB = QRPoseAt(mCamera, {460, 240}, 4.5, -15, 60);
  const KYRVision::ImageGray frame = render({KYRTest::PlaceQRSymbol(*sA, poseA), KYRTest::PlaceQRSymbol(*sB, poseB)});
  const KYRVision::ImageGray before = frame.clone();

  ASSERT_TRUE(mDetector.detect(frame, {}, {"A2", "B"}, mKey));
  EXPECT_TRUE(mDetector.detections.at("A2").found) << "seen without blanking";

  ASSERT_TRUE(mDetector.detect(frame, {{"A", poseA}, {"not registered", poseB}}, {"A2", "B"}, mKey));
  EXPECT_FALSE(mDetector.detections.at("A2").found);
  EXPECT_TRUE(mDetector.detections.at("B").found);
  for (int y = 0; y < frame.height(); ++y)
    ASSERT_EQ(std::memcmp(frame.row(y), before.row(y), std::size_t(frame.width())), 0) << "row " << y;
}

// A tracked pose with a corner behind the camera gives no outline to blank.
TEST_F(QRCodeDetector, TrackedPoseBehindTheCameraBlanksNothing) {
  const KYRVision::SE3 poseA = QRPoseAt(mCamera, {320, 240}, 5.0, 10, 0);
  const KYRVision::ImageGray frame = render({KYRTest::PlaceQRSymbol(*sA, poseA)});
  KYRVision::SE3 behind = poseA;
  behind.mTranslation.z() = 0.2;  // two corners in front, two behind
  behind.mSO3 = Eigen::Quaterniond(Eigen::AngleAxisd(1.4, Eigen::Vector3d::UnitX()));
  EXPECT_TRUE(mDetector.detect(frame, {{"A", behind}}, {"A2"}, mKey));
  EXPECT_TRUE(mDetector.detections.at("A2").found);
}

// Part of the symbol outside the frame: the modules inside decide.
TEST_F(QRCodeDetector, CodePartlyOutsideIsDecodedFromTheModulesInside) {
  // Turned so that its bottom-right corner, away from the finders, points
  // right and lies 30 px beyond the border.
  const KYRVision::SE3 truth = QRPoseAt(mCamera, {582, 240}, 5.0, 0, -45);
  const int inside = ModulesInside(mCamera, *sA, truth);
  EXPECT_LT(inside, 600);
  ASSERT_TRUE(mDetector.detect(render({KYRTest::PlaceQRSymbol(*sA, truth)}), {}, {"A", "B"}, mKey));
  EXPECT_TRUE(mDetector.detections.at("A").found);
  EXPECT_FALSE(mDetector.detections.at("B").found);
}

// With fewer than ten modules inside the frame any pattern would agree well
// enough; such a code is never assigned.
TEST_F(QRCodeDetector, FewerThanTenModulesInsideAreNeverAssigned) {
  KYRVision::ImageGray black(640, 480, KYRVision::PixelGray{{0}});
  mDetector.frameKey = mKey;
  const auto codeAt = [&](const Eigen::Vector2d& centre) {
    std::map<std::string, QRCodeDetection> codes;
    QRCodeDetection& code = codes["0"];
    code.found = true;
    code.pose = QRPoseAt(mCamera, centre, 5.0, 0, 0);
    return codes;
  };
  const int moduleCount = ModulesInside(mCamera, *sA, codeAt({-62, -62}).at("0").pose);
  ASSERT_GT(moduleCount, 0);
  ASSERT_LT(moduleCount, 10);
  mDetector.syncTargets({"A"});
  EXPECT_FALSE(mDetector.decode(codeAt({-62, -62}), black, {"A"}));
  EXPECT_FALSE(mDetector.detections.at("A").found);
}

// A binary frame of A's symbol with its first modules the other colour: up
// to nine wrong modules are tolerated, ten are not.
TEST_F(QRCodeDetector, NineMismatchingModulesStillMatchTenDoNot) {
  std::map<std::string, QRCodeDetection> codes;
  QRCodeDetection& code = codes["0"];
  code.found = true;
  code.pose = QRPoseAt(mCamera, {320, 240}, 5.0, 0, 0);
  mDetector.frameKey = mKey;
  for (const auto& [flipped, matches] : {std::pair{9, true}, std::pair{10, false}}) {
    SCOPED_TRACE(testing::Message() << flipped << " modules flipped");
    KYRVision::ImageGray binary(640, 480, KYRVision::PixelGray{{0}});
    const auto& modules = sA->mModel->mModules;
    for (int i = 0; i < int(modules.size()); ++i) {
      const bool light = (modules[std::size_t(i)].mValue != 1) != (i < flipped);
      const Eigen::Vector2d centre = mCamera.project(code.pose * modules[std::size_t(i)].mCenterModel);
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          binary.at(int(std::lround(centre.x())) + dx, int(std::lround(centre.y())) + dy)[0] = light ? 255 : 0;
    }
    mDetector.syncTargets({"A"});
    EXPECT_EQ(mDetector.decode(codes, binary, {"A"}), matches);
    EXPECT_EQ(mDetector.detections.at("A").found, matches);
  }
}

}  // namespace
