/*
 * Lists the integer pixels of a segment over a grey image, clipping the ends to the image unless
 * noClipping is set. Axis-aligned segments are listed from the lower to the higher coordinate.
 * Other segments follow Bresenham's all-octant walk from the start, with the end included.
 */
#include "KYRVision/Image/Draw/Draw.h"

#include <algorithm>
#include <cstdlib>

namespace KYRVision {

std::vector<Eigen::Vector2i> GetLinePixels(const ImageGray& image, const Eigen::Vector2i& start,
                                           const Eigen::Vector2i& end, bool noClipping) {
  std::vector<Eigen::Vector2i> pixels;
  if (image.empty()) return pixels;
  Eigen::Vector2i a = start, b = end;
  const bool inside = image.contains(a.x(), a.y()) && image.contains(b.x(), b.y());
  if (!noClipping && !inside && !ClipLine(image, start, end, a, b)) return pixels;
  // The reservation is only a size hint; an unclipped segment may hold many more pixels.
  pixels.reserve(std::size_t(image.width()) + std::size_t(image.height()));

  if (a.x() == b.x()) {
    const int y1 = std::max(a.y(), b.y());
    for (std::int64_t y = std::min(a.y(), b.y()); y <= y1; ++y) pixels.emplace_back(a.x(), int(y));
    return pixels;
  }
  if (a.y() == b.y()) {
    const int x1 = std::max(a.x(), b.x());
    for (std::int64_t x = std::min(a.x(), b.x()); x <= x1; ++x) pixels.emplace_back(int(x), a.y());
    return pixels;
  }
  // 64-bit error terms: unclipped ends may span the whole int32 range.
  const std::int64_t dx = std::llabs(std::int64_t(b.x()) - a.x());
  const std::int64_t dy = -std::llabs(std::int64_t(b.y()) - a.y());
  const int sx = a.x() < b.x() ? 1 : -1, sy = a.y() < b.y() ? 1 : -1;
  // err is dx + dy with dy negative. For (0,0) to (3,1) it starts at 2, and the walk gives (0,0),
  // (1,0), (2,1), (3,1).
  std::int64_t err = dx + dy;
  Eigen::Vector2i p = a;
  for (;;) {
    pixels.push_back(p);
    if (p == b) break;
    const std::int64_t e = 2 * err;
    if (e > dy) {
      err += dy;
      p.x() += sx;
    }
    if (e < dx) {
      err += dx;
      p.y() += sy;
    }
  }
  return pixels;
}

}  // namespace KYRVision
