#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ApiFixture.h"

using namespace HALVORN;
using KYRTest::ApiTest;

// A viewer thread may read the last image and the log while frames are processed.
TEST_F(ApiTest, LastImageAndLogAreReadWhileFramesAreProcessed) {
  InitializeWith({"qr"});
  std::atomic<bool> running{true};
  std::atomic<int> tornImages{0};
  std::thread viewer([&] {
    while (running.load()) {
      const Image<3> image = mFramework->getLastProcessedImage();
      if (!image.mData.empty() &&
          std::any_of(image.mData.begin(), image.mData.end(), [&](std::uint8_t v) { return v != image.mData[0]; }))
        ++tornImages;
      LOG::getLastLogMessage();
    }
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(mFramework->process(KYRTest::SolidRGB(320, 240, std::uint8_t(i))));
  running = false;
  viewer.join();
  EXPECT_EQ(tornImages.load(), 0);
}
