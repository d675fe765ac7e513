/*
 * Computes the disc moments exactly with integer loops; it is the reference for the AVX2 twin.
 */
#include "KYRVision/Feature/OrientationMoments.h"

namespace KYRVision {

DiscMoments OrientationMomentsScalar(const std::uint8_t* centre, int rowStride, const std::int32_t (&umax)[16]) {
  DiscMoments m;
  // The centre row always spans the full radius, -15 .. 15.
  for (int u = -15; u <= 15; ++u) m.m10 += u * centre[u];
  // Rows v and -v are handled together: their u-weighted sum feeds m10 and their difference,
  // weighted by v, feeds m01.
  for (int v = 1; v <= 15; ++v) {
    const std::uint8_t* below = centre + v * rowStride;
    const std::uint8_t* above = centre - v * rowStride;
    std::int32_t rowDifference = 0;
    for (int u = -umax[v]; u <= umax[v]; ++u) {
      m.m10 += u * (below[u] + above[u]);
      rowDifference += below[u] - above[u];
    }
    m.m01 += v * rowDifference;
  }
  return m;
}

}  // namespace KYRVision
