#pragma once

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>

namespace KYRVision {

// The pixels GetLinePixels (without clipping) lists for a segment, row by
// row and without walking them: calls run(y, xLow, xHigh) for every row y in
// [firstRow, lastRow] that the segment crosses, with the columns it visits in
// that row (an unbroken run). Work grows with the rows asked for, not with the
// segment's length, so ends anywhere in the int32 range cost nothing.
//
// With A = |dx|, B = |dy| > 0 and local steps i (columns) and j (rows) from
// the start, the walk visits in row j:
//   A >= B: columns h(j - 1) + 1 ... min(h(j), A), h(j) = floor(A (2j + 1) / 2B), h(-1) = -1;
//   A <  B: the one column ceil((2Aj - B) / 2B), at least 0.
template <typename Run>
void ForEachLineRowRun(const Eigen::Vector2i& start, const Eigen::Vector2i& end, std::int64_t firstRow,
                       std::int64_t lastRow, Run&& run) {
  using Wide = __int128;  // A * (2j + 1) reaches 2^65 for ends far apart
  const auto floorDiv = [](Wide n, Wide d) { return n / d - ((n % d != 0) && (n < 0)); };
  const std::int64_t x0 = start.x(), y0 = start.y(), x1 = end.x(), y1 = end.y();

  const std::int64_t yLow = std::max(std::min(y0, y1), firstRow);
  const std::int64_t yHigh = std::min(std::max(y0, y1), lastRow);
  if (x0 == x1 || y0 == y1) {
    for (std::int64_t y = yLow; y <= yHigh; ++y) run(y, std::min(x0, x1), std::max(x0, x1));
    return;
  }
  const std::int64_t a = x1 > x0 ? x1 - x0 : x0 - x1;
  const std::int64_t b = y1 > y0 ? y1 - y0 : y0 - y1;
  const std::int64_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  const auto h = [&](std::int64_t j) { return std::int64_t(floorDiv(Wide(a) * (2 * j + 1), Wide(2 * b))); };
  for (std::int64_t y = yLow; y <= yHigh; ++y) {
    const std::int64_t j = (y - y0) * sy;
    std::int64_t iLow, iHigh;
    if (a >= b) {
      iLow = j == 0 ? 0 : h(j - 1) + 1;
      iHigh = std::min(h(j), a);
    } else {
      iLow = iHigh = std::max<std::int64_t>(0, -std::int64_t(floorDiv(Wide(b) - Wide(2 * a) * j, Wide(2 * b))));
    }
    const std::int64_t xa = x0 + sx * iLow, xb = x0 + sx * iHigh;
    run(y, std::min(xa, xb), std::max(xa, xb));
  }
}

}  // namespace KYRVision
