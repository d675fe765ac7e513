#pragma once

#include <cstddef>
#include <cstdint>

namespace KYRSDK {

// Packed YUYV (4:2:2, BT.601 limited range) to packed RGB, one row of `width` pixels.
void ConvertYuyvRowToRgb(const std::uint8_t* yuyv, std::uint8_t* rgb, int width);

}  // namespace KYRSDK
