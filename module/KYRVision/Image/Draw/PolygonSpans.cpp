#include "KYRVision/Image/Draw/Draw.h"
#include "KYRVision/Image/Draw/LineRowRuns.h"

#include <algorithm>
#include <limits>

namespace KYRVision {

namespace {

// What the edges put into one row: their extreme columns, and whether there
// were at least two pixels (a single pixel makes no span).
struct RowExtent {
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  std::int64_t pixels = 0;

  void add(std::int64_t xLow, std::int64_t xHigh) {
    low = std::min(low, xLow);
    high = std::max(high, xHigh);
    pixels = std::min<std::int64_t>(pixels + (xHigh - xLow + 1), 2);
  }
};

}  // namespace

PolygonSpans ComputePolygonSpans(const ImageGray& image, const std::vector<Eigen::Vector2i>& polygon) {
  const int width = image.width(), height = image.height();
  PolygonSpans spans;
  spans.mMinX = width;
  if (image.empty() || polygon.size() < 2) return spans;

  // Each edge, the closing one included, adds its pixel runs in the image's
  // rows; rows above and below are never visited, however far the vertices.
  std::vector<RowExtent> rows(static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    ForEachLineRowRun(polygon[i], polygon[(i + 1) % polygon.size()], 0, height - 1,
                      [&](std::int64_t y, std::int64_t xLow, std::int64_t xHigh) {
                        rows[std::size_t(y)].add(xLow, xHigh);
                      });
  }

  for (int y = 0; y < height; ++y) {
    const RowExtent& row = rows[std::size_t(y)];
    if (row.pixels < 2) continue;
    // Columns come from the int32 vertices, so they fit; only the ends are clamped.
    const std::int32_t start = std::int32_t(std::max<std::int64_t>(row.low, 0));
    const std::int32_t end = std::int32_t(std::min<std::int64_t>(row.high, width - 1));
    spans.mSpans.emplace_back(start, end);
    if (spans.mFirstRow < 0) spans.mFirstRow = y;
    spans.mLastRow = y;
    spans.mMinX = std::min(spans.mMinX, start);
    spans.mMaxX = std::max(spans.mMaxX, end);
  }
  return spans;
}

}  // namespace KYRVision
