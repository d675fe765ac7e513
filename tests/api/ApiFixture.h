#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HALVORN/Log.h"
#include "HALVORN/TrackingFramework.h"
#include "support/TestSupport.h"

namespace KYRTest {

// Logged lines oldest first, each reduced to its "[E12102] [...]" text.
std::vector<std::string> LoggedTexts();
// Codes of the lines logged, oldest first.
std::vector<int> LoggedCodes();

// A frame of packed rows with every byte set to value.
template <std::uint8_t N>
HALVORN::Image<N> SolidFrame(int width, int height, std::uint8_t value) {
  HALVORN::Image<N> image;
  image.mWidth = width;
  image.mHeight = height;
  image.mStride = width * N;
  image.mData.assign(std::size_t(width) * height * N, value);
  return image;
}
inline HALVORN::Image<3> SolidRGB(int width, int height, std::uint8_t value) { return SolidFrame<3>(width, height, value); }
inline HALVORN::Image<4> SolidRGBA(int width, int height, std::uint8_t value) { return SolidFrame<4>(width, height, value); }

// A target data folder holding a QR-code target "qr" and an image target "picture".
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Sets path and names and initialises; the log is cleared afterwards.
  void InitializeWith(const std::vector<std::string>& names);

  TempDir mData;
  // Constructed per test; its destruction at the end resets the shared context.
  std::unique_ptr<HALVORN::TrackingFramework> mFramework;
};

}  // namespace KYRTest
