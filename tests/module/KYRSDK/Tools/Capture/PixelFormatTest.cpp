/*
 * Checks the packed YUYV row converter against reference colours and against an odd row width.
 * Also checks that the system capture kit answers queries for devices and streams it does not have
 * with zero, false or -1 rather than failing.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "KYRSDK/Tools/Capture/CaptureKit.h"
#include "KYRSDK/Tools/Capture/PixelFormat.h"

using namespace KYRSDK;

// Each Y fills both pixels of a two-pixel group that shares one U and one V, so both output pixels
// must agree. A slack of 2 levels absorbs rounding.
TEST(PixelFormat, YuyvReferenceColours) {
  struct Case {
    std::uint8_t y, u, v;
    std::array<int, 3> rgb;
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0}},       {235, 128, 128, {255, 255, 255}}, {81, 90, 240, {255, 0, 0}},
      {145, 54, 34, {0, 255, 0}},      {41, 240, 110, {0, 0, 255}},      {126, 128, 128, {128, 128, 128}},
  };
  for (const auto& c : cases) {
    const std::uint8_t yuyv[4] = {c.y, c.u, c.y, c.v};
    std::uint8_t rgb[6] = {};
    ConvertYuyvRowToRgb(yuyv, rgb, 2);
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_LE(std::abs(rgb[ch] - c.rgb[ch]), 2) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " ch " << ch;
      EXPECT_EQ(rgb[ch], rgb[3 + ch]);
    }
  }
}

TEST(PixelFormat, OddWidthStaysInsideTheRow) {
  // Three pixels occupy six bytes; the converter must not look past them.
  std::vector<std::uint8_t> yuyv = {235, 128, 235, 128, 16, 128};
  // Filled with 7 so that bytes the converter never writes would show. The third pixel, Y 16, must
  // come out black.
  std::vector<std::uint8_t> rgb(9, 7);
  ConvertYuyvRowToRgb(yuyv.data(), rgb.data(), 3);
  EXPECT_EQ(rgb[6], 0);
  EXPECT_EQ(rgb[0], 255);
}

// An index equal to the device count is one past the last device, and stream 1234 was never
// opened. closeStream on that stream must simply return.
TEST(SystemCaptureKit, AnswersCleanlyForDevicesAndStreamsItDoesNotHave) {
  auto kit = CreateSystemCaptureKit();
  const int devices = kit->deviceCount();
  EXPECT_GE(devices, 0);
  CaptureKit::FormatInfo info;
  EXPECT_EQ(kit->formatCount(-1), 0);
  EXPECT_EQ(kit->formatCount(devices), 0);
  EXPECT_FALSE(kit->formatInfo(devices, 0, info));
  EXPECT_EQ(kit->openStream(devices, 0), -1);
  std::uint8_t buffer[12];
  EXPECT_FALSE(kit->captureFrame(1234, buffer, sizeof(buffer)));
  EXPECT_EQ(kit->streamFrameCount(1234), 0u);
  CaptureKit::PropertyLimits limits;
  EXPECT_FALSE(kit->propertyLimits(1234, CaptureKit::Focus, limits));
  kit->closeStream(1234);
}
