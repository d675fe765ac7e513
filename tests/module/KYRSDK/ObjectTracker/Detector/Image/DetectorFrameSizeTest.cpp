#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DetectorSetup.h"
#include "KYRVision/Image/ColorConversion.h"

namespace {

// A frame of the scene through a camera of another size than the detector's.
KYRVision::ImageGray FrameOfSize(int width, int height, const KYRVision::SE3& pose) {
  const double scale = width / 640.0;
  const KYRVision::Camera camera(width, height, 600.0 * scale, 600.0 * scale, width / 2.0, height / 2.0);
  KYRVision::ImageGray grey;
  KYRVision::ConvertRGBToGray(KYRSample::RenderView(camera, pose, KYRTest::PhotoScene(), 1), grey);
  return grey;
}

// Caller frames keep their own size whatever the camera says: the mask and
// the corner grid follow the frame, tracked points beyond it are left out,
// and nothing is read outside the frame.
TEST(DetectorBinaryImpl, FramesOfOtherSizesThanTheCamera) {
  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.36, 15.0, 5.0);
  const KYRVision::ImageGray large = FrameOfSize(1280, 720, pose);
  const KYRVision::ImageGray small = FrameOfSize(320, 240, pose);
  const KYRVision::ImageGray usual = FrameOfSize(640, 480, pose);

  // Tracked points across the largest frame, most of them outside the smaller ones.
  KYRSDK::TrackerNodeData tracked;
  KYRSDK::TrackerTargetResult& entry = tracked.mEntries["Elsewhere"];
  entry.mStatus = KYRSDK::kTargetFound;
  std::uint64_t id = 0;
  for (int y = 0; y < 720; y += 97)
    for (int x = 0; x < 1280; x += 131) entry.mPoints[id++].mPosition[0] = Eigen::Vector2d(x, y);

  auto detector = KYRTest::MakeDetector(KYRTest::PhotoFrameCamera());
  ASSERT_TRUE(detector->addTarget(&KYRTest::PhotoTarget(), true));
  const std::unordered_set<std::string> candidates{KYRTest::kPhotoTargetName};
  const std::vector<const KYRVision::ImageGray*> sequence{&large, &small, &usual, &large, &small, &large};
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const KYRVision::ImageGray& frame = *sequence[i];
    SCOPED_TRACE(frame.width());
    detector->detect(candidates, KYRTest::FramePyramid(frame), tracked);
    for (const auto& corner : detector->keptCorners()) {
      ASSERT_LT(corner.position.x(), frame.width());
      ASSERT_LT(corner.position.y(), frame.height());
    }
    if (&frame == &large) {
      const auto found = detector->results().find(KYRTest::kPhotoTargetName);
      ASSERT_NE(found, detector->results().end());
      EXPECT_GT(found->second.mInlierCount, 15u);
    }
  }
}

}  // namespace
