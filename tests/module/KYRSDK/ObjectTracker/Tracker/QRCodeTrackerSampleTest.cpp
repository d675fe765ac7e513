#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/QRCode/QRCodeTrackerImpl.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "KYRVision/Image/ImagePyramid.h"
#include "QRCode/QRCodeFixtures.h"

// The README sample's QR code (a 10 cm symbol on a closed loop, 60 rendered
// frames with their true poses) through the tracker as the tracker node sets
// it up and hands it detections. Frames 24 to 34 are where the code moves 10
// to 13 pixels a frame, beyond the search around its last pose.
namespace {

using KYRSDK::QRCodeTrackingTarget;

const std::string kSample = KYR_SAMPLE_DIR;
const std::string kName = "SampleQR";
constexpr int kFirstFastFrame = 24, kLastFastFrame = 34;
constexpr double kMaxRotationErrorDegrees = 3.0;
constexpr double kMaxTranslationErrorMetres = 0.005;

struct SampleFrame {
  KYRVision::SE3 truth;  // symbol to camera, translation in symbol widths
  std::unique_ptr<KYRVision::ImagePyramid> pyramid;
};

class QRCodeTrackerSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sManager = std::make_shared<KYRSDK::TargetManager>(sConfig);
    ASSERT_TRUE(sManager->addQRCodeTarget(kName, kSample + "/targets")) << "build the target halvorn_sample";
    sWidthMetres = sManager->qrCodeTrackingModels().at(kName)->mPrintedSize.x();
    std::ifstream file(kSample + "/frames/ground_truth.csv");
    std::string line;
    std::getline(file, line);  // header: frame, file, tx, ty, tz, qw, qx, qy, qz
    for (int frame = 0; std::getline(file, line); ++frame) {
      if (frame < kFirstFastFrame || frame > kLastFastFrame) continue;
      std::stringstream fields(line);
      std::string field, fileName;
      std::vector<double> values;
      for (int column = 0; std::getline(fields, field, ','); ++column)
        if (column == 1)
          fileName = field;
        else if (column >= 2)
          values.push_back(std::stod(field));
      ASSERT_EQ(values.size(), 7u);
      SampleFrame sample;
      sample.truth = KYRVision::SE3(Eigen::Quaterniond(values[3], values[4], values[5], values[6]).normalized(),
                                    Eigen::Vector3d(values[0], values[1], values[2]) / sWidthMetres);
      // The pyramid the camera node builds with the default configuration.
      sample.pyramid =
          std::make_unique<KYRVision::ImagePyramid>(std::uint8_t(sConfig.mTrackerImageTargetPyramidLevel.mValue),
                                                    sConfig.mTrackerImageTargetPyramidDownScale.mValue);
      ASSERT_TRUE(sample.pyramid->build(KYRVision::ReadImage<KYRVision::PixelGray>(kSample + "/frames/" + fileName)));
      sFrames.push_back(std::move(sample));
    }
  }
  static void TearDownTestSuite() {
    sFrames.clear();
    sManager.reset();
  }

  static const SampleFrame& frame(int index) { return sFrames[std::size_t(index - kFirstFastFrame)]; }

  static KYRSDK::FrameworkConfig sConfig;  // the defaults the product runs with
  static std::shared_ptr<KYRSDK::TargetManager> sManager;
  static double sWidthMetres;
  static std::vector<SampleFrame> sFrames;
};
KYRSDK::FrameworkConfig QRCodeTrackerSample::sConfig;
std::shared_ptr<KYRSDK::TargetManager> QRCodeTrackerSample::sManager;
double QRCodeTrackerSample::sWidthMetres = 0.0;
std::vector<SampleFrame> QRCodeTrackerSample::sFrames;

// Played forwards and backwards: the first frame starts from its own
// detection, and after a loss the next frame gets the detection of the lost
// one, as the tracker node hands a detection in a frame late. Every tracked
// frame is right; and the code is followed through the fast frames.
TEST_F(QRCodeTrackerSample, FastFramesAreTrackedRightOrLost) {
  ASSERT_EQ(sFrames.size(), std::size_t(kLastFastFrame - kFirstFastFrame + 1));
  const KYRVision::Camera camera(640, 480, 600, 600, 320,
                                 240);  // the sample's calibration
  const auto& detectable = *sManager->qrCodeTargets().at(kName);
  KYRSDK::QRCodeDetectorImpl detector = KYRTest::MakeQRDetector(detectable, camera);
  detector.addTarget(kName, &detectable);
  for (const int step : {1, -1}) {
    SCOPED_TRACE(step > 0 ? "forwards" : "backwards");
    KYRSDK::QRCodeTrackerImpl tracker(&camera);
    tracker.initialize(0.5);
    tracker.addTarget(sManager->qrCodeTrackingModels().at(kName).get());
    tracker.seed(1);
    const QRCodeTrackingTarget& target = tracker.targets().at(kName);
    const int first = step > 0 ? kFirstFastFrame : kLastFastFrame;
    int detected = first;  // the frame whose detection the next frame gets; -1 for none
    int tracked = 0;
    double worstDegrees = 0.0, worstMetres = 0.0;
    for (int k = first, id = 1; k >= kFirstFastFrame && k <= kLastFastFrame; k += step, ++id) {
      SCOPED_TRACE("frame " + std::to_string(k));
      if (detected >= 0) {
        detector.detect(frame(detected).pyramid->getImage(0), {}, {kName}, KYRSDK::FrameKey(id - 1));
        const KYRSDK::QRCodeDetection& detection = detector.detections.at(kName);
        ASSERT_TRUE(detection.found);
        tracker.setTargetPose(kName, KYRSDK::FrameKey(id - 1), detection.pose);
      }
      tracker.track(frame(k).pyramid.get(), KYRSDK::FrameKey(id), {kName});
      detected = -1;
      if (target.state != QRCodeTrackingTarget::kStateTracked) {
        detected = k;
        continue;
      }
      ++tracked;
      const KYRTest::PoseError error = KYRTest::ComparePoses(target.pose, frame(k).truth);
      const double metres = error.relativeTranslation * frame(k).truth.mTranslation.norm() * sWidthMetres;
      EXPECT_LT(error.rotationDegrees, kMaxRotationErrorDegrees);
      EXPECT_LT(metres, kMaxTranslationErrorMetres);
      worstDegrees = std::max(worstDegrees, error.rotationDegrees);
      worstMetres = std::max(worstMetres, metres);
    }
    // Moving on as it moved, the code is found where its last motion carries
    // it.
    EXPECT_EQ(tracked, int(sFrames.size()));
    std::printf("%s: %d of %zu frames tracked, worst %.2f degrees, %.2f mm\n", step > 0 ? "forwards" : "backwards",
                tracked, sFrames.size(), worstDegrees, 1000.0 * worstMetres);
  }
}

}  // namespace
