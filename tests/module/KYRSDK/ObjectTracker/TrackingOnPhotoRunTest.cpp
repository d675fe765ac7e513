#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "FrameworkProbe.h"
#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRVision/Image/ColorConversion.h"

namespace {

// Bounds of the tracked pose against the truth over the fixture sequence
// (moving, tilted up to about 30 degrees, sensor noise).
// Measured worst: 0.43 degrees, 0.20 % of the distance.
constexpr double kMaxRotationErrorDegrees = 0.65;
constexpr double kMaxRelativeTranslationError = 0.005;

double RotationErrorDegrees(const KYRVision::SE3& estimate, const KYRVision::SE3& truth) {
  return estimate.mSO3.angularDistance(truth.mSO3) * 180.0 / KYRTest::kPi;
}

// Detection and tracking in one thread, frame by frame, as the framework
// runs without threaded detection: a target detected in a frame is tracked
// in that same frame and from then on.
TEST(TrackingOnPhoto, DetectedAtTheFirstFrameAndTrackedThroughout) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(KYRTest::WritePhotoTarget(dir.path(), "Photo"));
  KYRSDK::FrameworkConfig config = KYRTest::ImageTargetConfig(dir.path(), {"Photo"});
  KYRTest::FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());
  ASSERT_TRUE(framework.initialize());
  KYRSDK::TargetFrameState& state = *framework.getFrameState();

  const KYRTest::PhotoSequence& sequence = KYRTest::SharedPhotoSequence();
  ASSERT_EQ(sequence.frames.size(), 30u);
  double worstRotation = 0.0, worstTranslation = 0.0;
  for (std::size_t k = 0; k < sequence.frames.size(); ++k) {
    SCOPED_TRACE(k);
    KYRSDK::FrameRecord record;
    record.mGrayImage = sequence.frames[k];
    record.mColorImage = KYRVision::ConvertGrayToRGB(sequence.frames[k]);
    const std::int64_t id = framework.pushFrame(record);
    framework.run();

    if (k == 0) {
      KYRSDK::DetectorNodeData detected;
      ASSERT_TRUE(state.mDetectorOutput.find(id, detected));
      ASSERT_EQ(detected.mEntries.at("Photo").mStatus, KYRSDK::kTargetFound);
    }
    KYRSDK::TrackerNodeData tracked;
    ASSERT_TRUE(state.mTrackerOutput.find(id, tracked));
    const KYRSDK::TrackerTargetResult& entry = tracked.mEntries.at("Photo");
    ASSERT_EQ(entry.mStatus, KYRSDK::kTargetFound);
    EXPECT_GT(entry.mInlierCount, 50u);
    worstRotation = std::max(worstRotation, RotationErrorDegrees(entry.mPose, sequence.poses[k]));
    worstTranslation = std::max(worstTranslation, (entry.mPose.mTranslation - sequence.poses[k].mTranslation).norm() /
                                                      sequence.poses[k].mTranslation.norm());
  }
  EXPECT_LT(worstRotation, kMaxRotationErrorDegrees);
  EXPECT_LT(worstTranslation, kMaxRelativeTranslationError);
  std::printf("worst rotation error %.3f deg, translation error %.3f %%\n", worstRotation, 100 * worstTranslation);
}

// With the relocator on, a target lost for a few frames comes back from the
// relocator's buffer when the view returns: the detector is not needed.
TEST(TrackingOnPhoto, LostTargetIsRestoredByTheRelocator) {
  KYRTest::TempDir dir;
  ASSERT_TRUE(KYRTest::WritePhotoTarget(dir.path(), "Photo"));
  KYRSDK::FrameworkConfig config = KYRTest::ImageTargetConfig(dir.path(), {"Photo"});
  config.mDetectRelocatorEnabled.mValue = true;
  KYRTest::FrameworkProbe framework(config);
  framework.getFrameState()->mCamera = std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera());
  ASSERT_TRUE(framework.initialize());
  const KYRSDK::Relocator& relocator = *framework.getRelocator();

  const KYRTest::PhotoSequence& sequence = KYRTest::SharedPhotoSequence();
  const KYRVision::ImageGray blank(640, 480, KYRVision::PixelGray{{128}});
  auto pass = [&](const KYRVision::ImageGray& grey) {
    KYRSDK::FrameRecord record;
    record.mGrayImage = grey;
    record.mColorImage = KYRVision::ConvertGrayToRGB(grey);
    const std::int64_t id = framework.pushFrame(record);
    framework.run();
    return id;
  };
  for (int k = 0; k < 20; ++k) pass(sequence.frames[std::size_t(k)]);
  EXPECT_GT(relocator.bufferedFrameCount(), 2u);
  EXPECT_EQ(relocator.statistics().mDetections, 1) << "detected once, then tracked";
  for (int k = 0; k < 3; ++k) pass(blank);
  ASSERT_EQ(framework.getTrackingResults().at("Photo").mStatus, KYRSDK::kTargetNotFound);

  // Restored, and tracked in the same frame from the restored pose.
  const std::int64_t id = pass(sequence.frames[21]);
  EXPECT_EQ(relocator.statistics().mRestorations, 1);
  EXPECT_EQ(relocator.statistics().mDetections, 1);
  EXPECT_EQ(relocator.lastRestoredFrameId(), id);
  const KYRSDK::TargetResult result = framework.getTrackingResults().at("Photo");
  ASSERT_EQ(result.mStatus, KYRSDK::kTargetFound);
  EXPECT_LT(
      (result.mPose.mTranslation - sequence.poses[21].mTranslation).norm() / sequence.poses[21].mTranslation.norm(),
      kMaxRelativeTranslationError);
  pass(sequence.frames[22]);
  EXPECT_EQ(framework.getTrackingResults().at("Photo").mStatus, KYRSDK::kTargetFound);
  EXPECT_EQ(relocator.statistics().mRestorations, 1) << "tracked on, not restored again";
}

}  // namespace
