/*
 * Turns each cell's strongest-first raw corners into the output list in two passes: a cell keeps
 * corners up to its quota that lie inside the border on a free mask pixel, then corners past the
 * quota fill the budget. Each kept corner marks a square of half side minDistance in the mask; the
 * warped variant tests mapped positions instead.
 */
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <optional>

#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Feature/FastCornerDetector.h"

namespace KYRVision {
namespace {

FastCorner MakeCorner(const RawCorner& raw) {
  FastCorner corner;
  // Both start at the level-0 position; assignPyramidLevels and computeDescriptors scale pyramidX
  // and pyramidY for each level.
  corner.x = corner.pyramidX = raw.x;
  corner.y = corner.pyramidY = raw.y;
  corner.score = raw.score;
  return corner;
}

// The position mapped through `inverse`, truncated; none when it cannot be
// represented (a point mapped to infinity, a warp that is not invertible).
std::optional<Eigen::Vector2i> MapPosition(const Eigen::Matrix3d& inverse, int x, int y) {
  const Eigen::Vector3d p = inverse * Eigen::Vector3d(x, y, 1.0);
  const double mx = p.x() / p.z(), my = p.y() / p.z();
  constexpr double kLimit = 1e9;
  // A zero z gives an infinite or NaN quotient; the negated test rejects NaN too, since
  // comparisons with it are false, and the limit keeps the int conversion in range.
  if (!(std::fabs(mx) < kLimit && std::fabs(my) < kLimit)) return std::nullopt;
  return Eigen::Vector2i(int(mx), int(my));
}

}  // namespace

// Positions outside the mask count as taken, so they are never kept.
bool FastCornerDetector::isFree(int x, int y) const { return mask.contains(x, y) && mask.at(x, y)[0] == 0; }

void FastCornerDetector::markTaken(int x, int y) {
  const int r = minDistance;
  // The square is clipped to the image: r = 5 at (2, 40) marks columns 0 .. 7 and rows 35 .. 45.
  const int x0 = std::max(0, x - r), x1 = std::min(x + r, mask.width() - 1);
  const int y0 = std::max(0, y - r), y1 = std::min(y + r, mask.height() - 1);
  for (int yy = y0; yy <= y1; ++yy)
    for (int xx = x0; xx <= x1; ++xx) mask.at(xx, yy)[0] = 255;
}

void FastCornerDetector::selectCorners() {
  KYR_PROFILE_FUNCTION();
  const int W = mask.width(), H = mask.height();
  std::size_t rawCount = 0;
  for (const auto& list : cellCorners) rawCount += list.size();
  leftovers.reserve(std::size_t(std::min<std::uint64_t>(maxCorners, rawCount)));
  const std::uint64_t quota = cornersPerCell();

  for (const Cell& cell : cells) {
    std::uint64_t kept = 0;
    for (RawCorner& raw : cellCorners[std::size_t(cell.index)]) {
      // Shifts view coordinates to level 0 in place, so cellCorners holds image positions after
      // this loop.
      raw.x += cell.x0;
      raw.y += cell.y0;
      if (kept >= quota) {
        leftovers.push_back(raw);
        continue;
      }
      // Refused by the border or by a stronger neighbour: dropped, not offered later.
      const bool inside = raw.x >= borderX && raw.x < W - borderX && raw.y >= borderY && raw.y < H - borderY;
      if (!inside || !isFree(raw.x, raw.y)) continue;
      corners.push_back(MakeCorner(raw));
      markTaken(raw.x, raw.y);
      ++kept;
    }
  }

  for (const RawCorner& raw : leftovers) {
    // Leftovers go in cell order, so an early cell's weak leftovers can take the budget before a
    // later cell's strong ones.
    if (corners.size() >= maxCorners) break;
    if (!isFree(raw.x, raw.y)) continue;
    corners.push_back(MakeCorner(raw));
    markTaken(raw.x, raw.y);
  }
  // A quota of one per cell can keep more than the budget.
  if (corners.size() > maxCorners) corners.resize(std::size_t(maxCorners));
}

void FastCornerDetector::selectCornersWarped(const Eigen::Matrix3d& warp) {
  KYR_PROFILE_FUNCTION();
  if (gridCols <= 0 || gridRows <= 0 || mask.empty()) return;
  const int W = mask.width(), H = mask.height();
  const Eigen::Matrix3d inverse = warp.inverse();
  std::size_t rawCount = 0;
  for (const auto& list : cellCorners) rawCount += list.size();
  leftovers.reserve(std::size_t(std::min<std::uint64_t>(maxCorners, rawCount)));
  const std::uint64_t quota = cornersPerCell();
  std::vector<std::uint64_t> keptPerBin(std::size_t(gridCols) * std::size_t(gridRows), 0);

  for (const Cell& cell : cells) {
    for (RawCorner& raw : cellCorners[std::size_t(cell.index)]) {
      raw.x += cell.x0;
      raw.y += cell.y0;
      const auto mapped = MapPosition(inverse, raw.x, raw.y);
      // An unmappable corner is dropped and is not even kept as a leftover.
      if (!mapped) continue;
      const int mx = mapped->x(), my = mapped->y();
      // The quota counts per bin of a grid laid over the mapped positions.
      const double column = std::clamp(double(mx - borderX) * gridCols / W, 0.0, double(gridCols - 1));
      const double row = std::clamp(double(my - borderY) * gridRows / H, 0.0, double(gridRows - 1));
      std::uint64_t& kept = keptPerBin[std::size_t(int(column) + int(row) * gridCols)];
      if (kept >= quota) {
        leftovers.push_back(raw);
        continue;
      }
      const bool inside = mx >= borderX && mx < W - borderX && my >= borderY && my < H - borderY;
      if (!inside || !isFree(mx, my)) continue;
      corners.push_back(MakeCorner(raw));
      // The corner keeps its unmapped position; only the mask uses the mapped one.
      markTaken(mx, my);
      ++kept;
    }
  }

  for (const RawCorner& raw : leftovers) {
    if (corners.size() >= maxCorners) break;
    const auto mapped = MapPosition(inverse, raw.x, raw.y);
    if (!mapped || !isFree(mapped->x(), mapped->y())) continue;
    corners.push_back(MakeCorner(raw));
    markTaken(mapped->x(), mapped->y());
  }
  if (corners.size() > maxCorners) corners.resize(std::size_t(maxCorners));
}

}  // namespace KYRVision
