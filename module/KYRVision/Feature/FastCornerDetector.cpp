#include "KYRVision/Feature/FastCornerDetector.h"

#include <algorithm>
#include <limits>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRVision {

bool FastCornerDetector::configure(int columns, int rows, std::int64_t cornerBudget, int distance) {
  if (columns <= 0 || rows <= 0 || cornerBudget < 0) return false;
  gridCols = columns;
  gridRows = rows;
  maxCorners = std::uint64_t(cornerBudget);
  minDistance = std::uint8_t(std::clamp(distance, 0, 255));
  return true;
}

bool FastCornerDetector::initialize(int width, int height, int extraBorderX, int extraBorderY) {
  if (gridCols <= 0 || gridRows <= 0 || width <= 0 || height <= 0) return false;
  const int columnWidth = (width - 2 * kGridMargin) / gridCols;
  const int rowHeight = (height - 2 * kGridMargin) / gridRows;
  // Cells of no pixels find nothing, and a configured grid finer than the
  // image would make a cell per grid slot however large it is.
  if (columnWidth < 1 || rowHeight < 1) return false;
  mask.create(width, height);
  cellWidth = columnWidth;
  cellHeight = rowHeight;
  cells.clear();
  for (int row = 0; row < gridRows; ++row)
    for (int column = 0; column < gridCols; ++column) {
      Cell cell;
      cell.index = column + row * gridCols;
      cell.x0 = kGridMargin + column * cellWidth;
      cell.y0 = kGridMargin + row * cellHeight;
      cells.push_back(cell);
    }
  cellCorners.assign(cells.size(), {});
  pattern = std::make_unique<RotatedBriefPattern>(buildRotationTable);
  borderX = extraBorderX + kGridMargin;
  borderY = extraBorderY + kGridMargin;
  return true;
}

bool FastCornerDetector::detect(const ImageGray& image, int levels, bool blur, const Eigen::Matrix3d* warp,
                                double factor) {
  KYR_PROFILE_FUNCTION();
  corners.clear();
  // A corner records its level as an int8: more levels would wrap it negative.
  if (cells.empty() || !pattern || image.size() != mask.size() || levels < 1 ||
      levels > std::numeric_limits<std::int8_t>::max() + 1)
    return false;
  ImagePyramid pyramid(std::uint8_t(levels), factor);
  if (!pyramid.build(image, blur, 5, false, 1.0)) return false;
  detectOnPyramid(pyramid, warp);
  return true;
}

void FastCornerDetector::detectOnPyramid(const ImagePyramid& pyramid, const Eigen::Matrix3d* warp) {
  KYR_PROFILE_FUNCTION();
  mask.fill(PixelGray{{0}});
  leftovers.clear();
  corners.clear();
  cellCorners.assign(cells.size(), {});
  const ImageGray& level0 = pyramid.getImage(0);
  if (cells.empty() || level0.size() != mask.size()) return;

  buildCellViews(level0);
  parallelFor(cells.size(), [this](std::size_t i) {
    const Cell& cell = cells[i];
    cellCorners[std::size_t(cell.index)] = detectInCell(cell.view);
  });
  if (warp)
    selectCornersWarped(*warp);
  else
    selectCorners();
  assignPyramidLevels(pyramid);
  if (withDescriptors) computeDescriptors(pyramid);
}

void FastCornerDetector::buildCellViews(const ImageGray& level0) {
  const int W = level0.width(), H = level0.height();
  // A view reaches 3 pixels beyond its cell on each side, since the segment
  // test skips 3; the last column and row of cells stop 12 pixels from the
  // edge, so no search comes closer than 16 pixels to it.
  const int edgeStop = kGridMargin - 3;
  for (Cell& cell : cells) {
    const int w = cell.x0 + cellWidth + 3 < W - kGridMargin ? cellWidth + 6 : W - cell.x0 - edgeStop;
    const int h = cell.y0 + cellHeight + 3 < H - kGridMargin ? cellHeight + 6 : H - cell.y0 - edgeStop;
    cell.view = level0.roi(cell.x0, cell.y0, w, h);
  }
}

std::uint64_t FastCornerDetector::cornersPerCell() const {
  const std::uint64_t count = cells.size();
  return count == 0 || maxCorners < count ? 1 : maxCorners / count;
}

void FastCornerDetector::runAVX2(std::vector<RawCorner>& result, const ImageGray& view, int passThreshold,
                                 bool suppress) const {
  KYR_PROFILE_SCOPE("runAVX2");
  result.clear();
  result.reserve(kReservedCorners);
  FastDetect9(view, 0, std::uint8_t(std::clamp(passThreshold, 0, 255)), result, suppress);
}

std::vector<RawCorner> FastCornerDetector::detectInCell(const ImageGray& view) const {
  std::vector<RawCorner> found;
  if (view.empty()) return found;
  runAVX2(found, view, threshold, true);

  const std::uint64_t perCell = cornersPerCell();
  const std::uint64_t target = perCell > std::numeric_limits<std::uint64_t>::max() / 2 ? perCell : 2 * perCell;
  if (adaptiveThreshold && found.size() < target && maxHalvings > 0) {
    // The thresholds of the searches that may follow, each half the last
    // (raised to minThreshold), ending after one below minThreshold.
    std::vector<int> schedule;
    for (int halving = 0, current = threshold; halving < maxHalvings; ++halving) {
      current >>= 1;
      schedule.push_back(std::clamp(std::max(current, minThreshold), 0, 255));
      if (current < minThreshold) break;
    }
    // A corner kept by the suppressed pass at t is exactly one kept at any
    // lower threshold whose strength exceeds t (neighbours not above t lose
    // to it either way), so one pass at the lowest threshold serves them all.
    std::vector<RawCorner> atLowest;
    runAVX2(atLowest, view, *std::min_element(schedule.begin(), schedule.end()), true);
    for (int t : schedule) {
      found.clear();
      for (const RawCorner& corner : atLowest)
        if (corner.score > t) found.push_back(corner);
      if (found.size() >= target) break;
    }
  }
  // Stable, so equal strengths stay in row order and results never depend
  // on how the cells were spread over the workers.
  std::stable_sort(found.begin(), found.end(),
                   [](const RawCorner& a, const RawCorner& b) { return a.score > b.score; });
  return found;
}

}  // namespace KYRVision
