#include "KYRSDK/Tools/Capture/PixelFormat.h"

#include <algorithm>

namespace KYRSDK {
namespace {

std::uint8_t Clamp(int value) { return std::uint8_t(std::clamp(value, 0, 255)); }

void YuvToRgb(int y, int u, int v, std::uint8_t* rgb) {
  // Fixed-point BT.601: 298 = 255/219 * 256, 409, 100, 208, 516 likewise.
  const int c = 298 * (y - 16) + 128;
  const int d = u - 128, e = v - 128;
  rgb[0] = Clamp((c + 409 * e) >> 8);
  rgb[1] = Clamp((c - 100 * d - 208 * e) >> 8);
  rgb[2] = Clamp((c + 516 * d) >> 8);
}

}  // namespace

void ConvertYuyvRowToRgb(const std::uint8_t* yuyv, std::uint8_t* rgb, int width) {
  for (int x = 0; x + 1 < width; x += 2, yuyv += 4, rgb += 6) {
    YuvToRgb(yuyv[0], yuyv[1], yuyv[3], rgb);
    YuvToRgb(yuyv[2], yuyv[1], yuyv[3], rgb + 3);
  }
  // An odd last pixel has no V sample of its own in the row: take it as neutral.
  if (width % 2 == 1) YuvToRgb(yuyv[0], yuyv[1], 128, rgb);
}

}  // namespace KYRSDK
