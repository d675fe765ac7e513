#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ApiFixture.h"

using namespace HALVORN;
using KYRTest::ApiTest;

// A viewer thread may read the last image and the log while frames are processed.
TEST_F(ApiTest, LastImageAndLogAreReadWhileFramesAreProcessed) {
  InitializeWith({"qr"});
  constexpr int kFrames = 20;
  // Relaxed on purpose: the counters must not order the viewer's reads against
  // the frames, or the thread sanitizer could no longer see a missing lock.
  std::atomic<bool> running{true};
  std::atomic<int> reads{0}, imagesSeen{0}, tornImages{0};
  std::thread viewer([&] {
    while (running.load(std::memory_order_relaxed)) {
      const Image<3> image = mFramework->getLastProcessedImage();
      if (!image.mData.empty()) {
        imagesSeen.fetch_add(1, std::memory_order_relaxed);
        if (std::any_of(image.mData.begin(), image.mData.end(), [&](std::uint8_t v) { return v != image.mData[0]; }))
          tornImages.fetch_add(1, std::memory_order_relaxed);
      }
      LOG::getLastLogMessage();
      reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  // After each frame the viewer completes a whole read before the next frame
  // starts, so reads and frames certainly interleave.
  int processed = 0;
  bool viewerKeptUp = true;
  for (int i = 0; i < kFrames && viewerKeptUp; ++i) {
    processed += mFramework->process(KYRTest::SolidRGB(320, 240, std::uint8_t(i))) ? 1 : 0;
    const int before = reads.load(std::memory_order_relaxed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads.load(std::memory_order_relaxed) < before + 2 && viewerKeptUp) {
      viewerKeptUp = std::chrono::steady_clock::now() < deadline;
      std::this_thread::yield();
    }
  }
  running = false;
  viewer.join();

  EXPECT_TRUE(viewerKeptUp) << "the viewer stopped reading";
  EXPECT_EQ(processed, kFrames);
  EXPECT_GE(imagesSeen.load(), kFrames);
  EXPECT_EQ(tornImages.load(), 0);
}
