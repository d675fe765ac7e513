#include <gtest/gtest.h>

#include <thread>

#include "RelocatorFixtures.h"

namespace {

using KYRSDK::FrameKey;
using KYRSDK::Relocator;

// The tracker node buffers, the detector restores and a debug display reads,
// each on its own thread, as in a threaded pipeline.
TEST(RelocatorThreads, BufferRestoreAndVisualizationFromThreeThreads) {
  Relocator relocator(KYRTest::TestParameters());
  relocator.getVisualizationData();
  const auto pyramid = KYRTest::MakePyramid(KYRTest::BlockPicture(160, 120, 4), 3);
  constexpr int kFrames = 200;

  std::thread tracker([&] {
    for (int id = 0; id < kFrames; ++id) {
      // Every frame moves the target enough to be kept.
      relocator.buffer(FrameKey(id), *pyramid, {{"A", KYRTest::TrackedEntry("A", 0.03 * id)}}, false);
    }
  });
  std::thread detector([&] {
    KYRSDK::CameraNodeData camera;
    camera.mPyramid = pyramid;
    for (int id = 0; id < kFrames; ++id) {
      camera.mKey = FrameKey(id);
      relocator.restorePosition(camera, {"A"});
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
  EXPECT_EQ(relocator.getVisualizationData().mLastBufferedFrameId, kFrames - 1);
  EXPECT_GT(relocator.statistics().mRestoreAttempts, 0);
}

}  // namespace
