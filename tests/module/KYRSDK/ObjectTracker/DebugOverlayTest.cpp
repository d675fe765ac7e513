/*
 * Tests the framework's debug overlay. The fixture writes an image target and a QR-code target to
 * a temporary folder, runs one frame with the reference target found so the map exists, then
 * pushes a second frame whose seven results include NaN, far-away, behind-camera and unmarked
 * cases. The tests check that the overlay keeps the input picture's size, that only qualifying
 * points are marked, and that tiny, view and empty pictures are handled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "FrameworkProbe.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetTypeCodes.h"
#include "KYRVision/Image/Draw/ColorPalette.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::TargetPointState;
using KYRVision::ImageGray;
using KYRVision::ImageRGB;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

KYRVision::SE3 PoseAt(double x, double y, double z) {
  return KYRVision::SE3(Eigen::Quaterniond::Identity(), Eigen::Vector3d(x, y, z));
}

// Status defaults to 3 unless a caller passes another one, as the "Lost" entry does.
KYRSDK::TrackerTargetResult Entry(std::int32_t type, const KYRVision::SE3& pose, std::int32_t status = 3) {
  KYRSDK::TrackerTargetResult entry;
  entry.mTargetType = type;
  entry.mPose = pose;
  entry.mStatus = status;
  return entry;
}

// Only slot 0 of each per-point array is filled.
TargetPointState Point(std::int32_t state, double score, const Eigen::Vector2d& position) {
  TargetPointState point;
  point.mState[0] = state;
  point.mNCCScore[0] = score;
  point.mPosition[0] = position;
  point.mSquaredError[0] = 1e-6;
  return point;
}

int CountColour(const ImageRGB& image, const KYRVision::PixelRGB& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.at(x, y) == colour;
  return count;
}

// A framework over an image target, a QR code and a generated map, with
// the relocator shown, and one frame's results of every kind: poses in
// view, behind the camera and far away, points far outside the picture or
// at no position, targets without any marked point, and a lost one.
class DebugOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    KYRTest::WriteImageTargetFolder(dir.path(), "A");
    KYRTest::WriteQRCodeTargetFolder(dir.path(), "Q");
    config = KYRTest::ImageTargetConfig(dir.path(), {"A", "Q"});
    config.mDetectQRCodeEnabled.mValue = true;
    config.mTrackerImageTargetEnabled.mValue = false;
    config.mConfigMapTargetCreatorEnabled.mValue = true;
    config.mConfigMapTargetCreatorTargetName.mValue = "Office";
    config.mDetectRelocatorEnabled.mValue = true;
    config.mDetectRelocatorVisualize.mValue = true;
    framework = std::make_unique<KYRTest::FrameworkProbe>(config);
    // The camera is set before initialize, so initialization runs with the photo camera.
    framework->getFrameState()->mCamera = KYRTest::MakePhotoCamera();
    ASSERT_TRUE(framework->initialize());
    framework->getRelocator()->getVisualizationData();

    // A pass with the reference target tracked builds the SLAM map.
    KYRSDK::FrameRecord frame = KYRTest::MakePhotoFrame();
    KYRSDK::TrackerNodeData reference;
    reference.mEntries["A"].mStatus = KYRSDK::kTargetFound;
    framework->getFrameState()->mTrackerOutput.push(FrameKey(framework->pushFrame(frame)), reference);
    framework->run();

    KYRSDK::TrackerNodeData tracked;
    KYRSDK::TrackerTargetResult& image = tracked.mEntries["A"] = Entry(KYRSDK::kImageTargetType, PoseAt(0, 0, 0.4));
    image.mPoints[1] = Point(TargetPointState::kInlier, 0.95, {100.0, 100.0});
    // One point lies far outside the picture and the next has NaN coordinates, so drawing must
    // clip or skip them rather than write outside the image.
    image.mPoints[2] = Point(TargetPointState::kInlier, 0.95, {1e12, -1e12});
    image.mPoints[3] = Point(TargetPointState::kInlier, 0.95, {kNaN, kNaN});
    image.mPoints[4] = Point(TargetPointState::kOutlier, 0.95, {50.0, 50.0});
    image.mPoints[5] = Point(2, 0.2, {-5.0, 3.0});
    // This inlier's score is 0.5, lower than the 0.95 of the marked inlier, and the first test
    // expects no mark at (60, 60).
    image.mPoints[6] = Point(TargetPointState::kInlier, 0.5, {60.0, 60.0});
    // "B" has only a below-threshold point, so it is a target with no marked point.
    KYRSDK::TrackerTargetResult& unmarked = tracked.mEntries["B"] = Entry(KYRSDK::kImageTargetType, PoseAt(0, 0, 0.4));
    unmarked.mPoints[1] = Point(TargetPointState::kBelowNCCThreshold, 0.3, {10.0, 10.0});
    tracked.mEntries["Q"] = Entry(KYRSDK::kQRCodeTargetType, PoseAt(0, 0, -0.5));  // behind the camera
    tracked.mEntries["C"] = Entry(KYRSDK::kCADTargetType, PoseAt(1e9, -1e9, 1.0));
    // Both the rotation and the translation contain NaN.
    tracked.mEntries["N"] = Entry(KYRSDK::kImageTargetType,
                                  KYRVision::SE3(Eigen::Quaterniond(kNaN, 0, 0, 0), Eigen::Vector3d(kNaN, 0.0, 0.5)));
    tracked.mEntries["Office"] = Entry(KYRSDK::kMapTargetType, PoseAt(0, 0.1, 0.01));  // the grid reaches behind
    tracked.mEntries["Lost"] = Entry(KYRSDK::kImageTargetType, PoseAt(0, 0, 0.4), KYRSDK::kTargetNotFound);
    framework->getFrameState()->mTrackerOutput.push(FrameKey(framework->pushFrame(frame)), tracked);
    framework->collectResults();
  }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  std::unique_ptr<KYRTest::FrameworkProbe> framework;
};

TEST_F(DebugOverlay, DrawsEveryKindOfResultWithinThePicture) {
  // Seven entries are expected: A, B, Q, C, N, Office and Lost.
  ASSERT_EQ(framework->getTrackingResults().size(), 7u);
  // The input is a black 640 x 480 picture, so drawn colours are easy to tell from the background.
  const ImageRGB overlay = framework->drawDebugOverlay(ImageGray(640, 480, KYRVision::PixelGray{{0}}));
  ASSERT_EQ(overlay.width(), 640);
  ASSERT_EQ(overlay.height(), 480);
  // The marked inlier's cross, the outline and the status lines.
  EXPECT_EQ(overlay.at(100, 100), KYRVision::ColorPalette::Magenta.mRGB);
  // (100, 100) and (102, 100) are both magenta, so the cross's arm reaches at least two pixels
  // from the point.
  EXPECT_EQ(overlay.at(102, 100), KYRVision::ColorPalette::Magenta.mRGB);
  EXPECT_NE(overlay.at(60, 60), KYRVision::ColorPalette::Magenta.mRGB) << "score 0.5 is not marked";
  // More than 100 red and more than 100 yellow pixels must be present, which shows the outline and
  // status lines were drawn.
  EXPECT_GT(CountColour(overlay, KYRVision::ColorPalette::Red.mRGB), 100);
  EXPECT_GT(CountColour(overlay, KYRVision::ColorPalette::Yellow.mRGB), 100);
}

TEST_F(DebugOverlay, TinyAndEmptyPictures) {
  // 1 x 1, 2 x 2 and 16 x 16 pictures must come back at their own size.
  for (const int size : {1, 2, 16}) {
    SCOPED_TRACE(size);
    const ImageRGB overlay = framework->drawDebugOverlay(ImageGray(size, size, KYRVision::PixelGray{{7}}));
    EXPECT_EQ(overlay.width(), size);
    EXPECT_EQ(overlay.height(), size);
  }
  // A view inside a larger picture: only the view is read.
  const ImageGray parent(100, 80, KYRVision::PixelGray{{7}});
  // roi(30, 20, 40, 30) gives a view 40 wide, and the overlay's width must match the view rather
  // than the 100-wide parent.
  EXPECT_EQ(framework->drawDebugOverlay(parent.roi(30, 20, 40, 30)).width(), 40);
  // An empty picture gives an empty overlay.
  EXPECT_TRUE(framework->drawDebugOverlay(ImageGray()).empty());
}

}  // namespace
