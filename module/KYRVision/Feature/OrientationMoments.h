#pragma once

#include <cstdint>

namespace KYRVision {

// First-order intensity moments of the radius-15 disc around centre:
// m10 = sum of u * I(u, v), m01 = sum of v * I(u, v), where row v spans
// |u| <= umax[|v|]. Rows are rowStride bytes apart. Exact integers.
struct DiscMoments {
  std::int32_t m10 = 0;
  std::int32_t m01 = 0;
};

DiscMoments OrientationMomentsScalar(const std::uint8_t* centre, int rowStride, const std::int32_t (&umax)[16]);
// Reads columns -15 .. 16 of every disc row: the caller keeps one more column
// to the right inside the image.
DiscMoments OrientationMomentsAvx2(const std::uint8_t* centre, int rowStride, const std::int32_t (&umax)[16]);

}  // namespace KYRVision
