#pragma once

#include <array>
#include <cstdint>

namespace KYRVision {

constexpr int kBriefTestCount = 256;

// Test t compares the pixel at offset (x1, y1) with the one at (x2, y2), held
// at entries 4t .. 4t + 3; offsets lie in -13 .. 12.
extern const std::array<std::int8_t, 4 * kBriefTestCount> kBriefTestPattern;

}  // namespace KYRVision
