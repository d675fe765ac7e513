#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "FrameworkProbe.h"
#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Node/DetectorNode.h"
#include "KYRVision/Image/ColorConversion.h"

namespace {

using KYRSDK::DetectorNodeData;

// A framework detecting the photograph target on its node thread. Nothing
// tracks it: a tracked target is no longer searched, so the one record that
// found it could be followed by a record without it before the test looks.
struct PhotoRun {
  PhotoRun() {
    EXPECT_TRUE(KYRTest::WritePhotoTarget(dir.path(), "Photo"));
    config = KYRTest::ImageTargetConfig(dir.path(), {"Photo"});
    config.mDetectThreadedMode.mValue = true;
    config.mTrackerImageTargetEnabled.mValue = false;
    framework = std::make_unique<KYRTest::FrameworkProbe>(config);
    framework->getFrameState()->mCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());
    EXPECT_TRUE(framework->initialize());
  }

  static KYRSDK::FrameRecord Frame(const KYRVision::ImageRGB& colour) {
    KYRSDK::FrameRecord record;
    record.mColorImage = colour;
    KYRVision::ConvertRGBToGray(colour, record.mGrayImage);
    return record;
  }

  void pass(const KYRVision::ImageRGB& colour) {
    KYRSDK::FrameRecord record = Frame(colour);
    framework->pushFrame(record);
    framework->run();
  }

  KYRSDK::TargetFrameState& state() { return *framework->getFrameState(); }

  KYRTest::TempDir dir;
  KYRSDK::FrameworkConfig config;
  std::unique_ptr<KYRTest::FrameworkProbe> framework;
};

// Detections made on the node thread carry the key of the frame the node
// claimed, and their pose is the frame's.
TEST(DetectorOnPhoto, ThreadedDetectionsCarryTheirClaimedKey) {
  PhotoRun run;
  KYRTest::PhotoFrameOptions options;
  options.supersampling = 1;
  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.32, 15.0, 10.0);
  const KYRVision::ImageRGB frame = KYRTest::RenderPhotoFrameRGB(pose, options);

  std::optional<DetectorNodeData> detected;
  ASSERT_TRUE(KYRTest::Eventually([&] {
    run.pass(frame);
    const DetectorNodeData latest = run.state().mDetectorOutput.latest();
    const auto entry = latest.mEntries.find("Photo");
    if (entry != latest.mEntries.end() && entry->second.mStatus == KYRSDK::kTargetFound) detected = latest;
    return detected.has_value();
  }));
  const KYRSDK::DetectorTargetResult& entry = detected->mEntries.at("Photo");
  EXPECT_EQ(entry.mKey, detected->mKey);
  EXPECT_EQ(entry.mTargetType, 1);
  EXPECT_GT(entry.mInlierCount, 15u);
  DetectorNodeData stored;
  ASSERT_TRUE(run.state().mDetectorOutput.find(entry.mKey.mFrameId, stored));
  EXPECT_EQ(stored.mKey, entry.mKey) << "stored under the key it carries";
  // Loose: pose accuracy has its own suite; this frame is rendered without supersampling.
  EXPECT_LT(entry.mPose.mSO3.angularDistance(pose.mSO3) * 180.0 / KYRTest::kPi, 3.0);
  EXPECT_LT((entry.mPose.mTranslation - pose.mTranslation).norm(), 0.01 * pose.mTranslation.norm());
}

// A frame the detector gives up on early still ends the claim: the node
// takes the next frame, and its record is pushed without image entries.
TEST(DetectorOnPhoto, BusyIsReleasedWhenDetectionEndsEarly) {
  PhotoRun run;
  const KYRVision::ImageRGB blank(640, 480, KYRVision::PixelRGB{{120, 120, 120}});
  for (int i = 0; i < 3; ++i) {
    run.pass(blank);
    ASSERT_TRUE(KYRTest::Eventually([&] { return !run.framework->getDetectorNode()->isBusy(); }));
  }
  run.pass(blank);
  const std::int64_t last = run.state().mCurrentKey.load().mFrameId;
  DetectorNodeData record;
  ASSERT_TRUE(KYRTest::Eventually([&] { return run.state().mDetectorOutput.find(last, record); }));
  EXPECT_TRUE(record.mEntries.empty());
  EXPECT_EQ(record.mKey.mFrameId, last) << "the image step ran for the frame";
}

}  // namespace
