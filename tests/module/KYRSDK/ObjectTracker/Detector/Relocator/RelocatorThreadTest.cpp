#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ImageTarget/PhotoFrames.h"
#include "ImageTarget/PhotoTarget.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "RelocatorFixtures.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::Relocator;

// The tracker node buffers, the detector restores (validating by tracking
// outside the relocator's lock) and a debug display reads, each on its own
// thread, as in a threaded pipeline.
TEST(RelocatorThreads, BufferRestoreAndVisualizationFromThreeThreads) {
  auto model = std::make_unique<KYRSDK::ImageTargetTrackingModel>(4, 0.5);
  KYRSDK::fillImageTrackingModel(*model, KYRTest::PhotoTarget());
  Relocator::TrackingModelTable models;
  models.emplace(model->mName, std::move(model));
  Relocator relocator(KYRTest::TestParameters());
  relocator.initialize(models, std::make_shared<KYRVision::Camera>(KYRTest::PhotoFrameCamera()), 0.5);
  relocator.getVisualizationData();

  KYRTest::PhotoFrameOptions fast;
  fast.supersampling = 1;
  const KYRVision::SE3 pose = KYRTest::PhotoTargetPose(0.4, 10.0, 5.0);
  const auto pyramid = KYRTest::MakePyramid(KYRTest::RenderPhotoFrame(pose, fast), 4);
  KYRSDK::TrackerTargetResult tracked = KYRTest::TrackedEntry(KYRTest::kPhotoTargetName);
  tracked.mPose = pose;

  constexpr int kFrames = 400;
  constexpr int kRestorations = 8;
  std::atomic<int> restored{0};
  std::thread tracker([&] {
    for (int id = 0; id < kFrames; ++id) {
      // Every other frame is forced in, so the buffer fills and drops frames
      // while restorations write their poses back.
      relocator.buffer(FrameKey(id), *pyramid, {{KYRTest::kPhotoTargetName, tracked}}, id % 2 == 0);
    }
  });
  std::thread detector([&] {
    KYRSDK::CameraNodeData camera;
    camera.mPyramid = pyramid;
    // An empty buffer has nothing to restore from, so start once one frame is in.
    while (relocator.bufferedFrameCount() == 0) std::this_thread::yield();
    for (int i = 0; i < kRestorations; ++i) {
      camera.mKey = FrameKey(1000 + 2 * i);
      restored += int(relocator.restorePosition(camera, {KYRTest::kPhotoTargetName}).mResults.size());
    }
  });
  std::thread display([&] {
    for (int i = 0; i < kFrames; ++i) {
      const Relocator::VisualizationData data = relocator.getVisualizationData();
      ASSERT_LE(data.mBufferedFrameCount, Relocator::kBufferCapacity);
    }
  });
  tracker.join();
  detector.join();
  display.join();

  EXPECT_EQ(relocator.bufferedFrameCount(), Relocator::kBufferCapacity);
  EXPECT_GE(relocator.getVisualizationData().mLastBufferedFrameId, kFrames - 2);
  EXPECT_EQ(relocator.statistics().mRestoreAttempts, kRestorations);
  EXPECT_EQ(relocator.statistics().mRestorations, restored.load());
  EXPECT_GT(restored.load(), 0) << "validations ran beside the buffering";
}

}  // namespace
