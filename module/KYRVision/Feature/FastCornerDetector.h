#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/FastCorner9.h"
#include "KYRVision/Feature/RotatedBriefPattern.h"
#include "KYRVision/Image/Image.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRVision {

// One detected corner.
struct FastCorner {
  double x = 0.0, y = 0.0;  // level-0 pixels (whole numbers)
  std::int32_t score = 0;   // corner strength at level 0
  // The position from which the levels' positions are scaled.
  double pyramidX = 0.0, pyramidY = 0.0;
  // Highest pyramid level at which the point is still a corner.
  std::int8_t level = 0;
  // One descriptor per level 0 .. level, in level order.
  std::vector<BinaryDescriptor> descriptors;
};

// FAST-9 corners spread evenly over a grey image: the image is cut into a grid
// of cells searched in parallel, each with a threshold lowered while it finds
// too few corners; corners are then taken cell by cell, strongest first, up to
// a per-cell quota and at least minDistance apart, and the remaining budget is
// filled from the corners beyond their cell's quota. Each corner gets the
// highest pyramid level on which it is still a corner and a rotated binary
// descriptor per level.
//
// Set the grid, budget and distance (configure), call initialize once with
// the image size, then detect on every frame and read `corners`.
class FastCornerDetector {
 public:
  struct Cell {
    std::int32_t index = 0;  // column + row * gridCols
    std::int32_t x0 = 0, y0 = 0;
    ImageGray view;  // of level 0, rebuilt by every detect; empty outside the image
  };

  // Copies a user's settings: false, changing nothing, for a grid without
  // cells or a negative budget; the distance is clamped to 0 .. 255.
  bool configure(int columns, int rows, std::int64_t cornerBudget, int distance);

  // Sizes the mask and the grid for images of width x height, makes the
  // descriptor pattern, and sets the borders (15 + extra). A second call
  // replaces the grid. False for a grid without cells, an empty size, or
  // cells that would be less than a pixel wide or high.
  bool initialize(int width, int height, int extraBorderX = 0, int extraBorderY = 0);

  // Builds the pyramid (levels, factor; Gaussian smoothing when blur) and
  // detects on it. `warp` maps the positions used for spreading and spacing
  // (none: identity). False, with `corners` empty, before initialize, for an
  // image of another size than initialized, for more than 128 levels (a
  // corner's level is an int8), or when the pyramid fails.
  bool detect(const ImageGray& image, int levels, bool blur, const Eigen::Matrix3d* warp, double factor);

  // The detection steps on a ready pyramid whose level 0 has the initialized size.
  void detectOnPyramid(const ImagePyramid& pyramid, const Eigen::Matrix3d* warp);
  // Raw corners of one cell view, view coordinates, strongest first.
  std::vector<RawCorner> detectInCell(const ImageGray& view) const;
  // One FAST-9 pass over a view into `result` (cleared first), on the AVX2
  // kernel when the processor has it; threshold clamped to 0 .. 255.
  void runAVX2(std::vector<RawCorner>& result, const ImageGray& view, int passThreshold, bool suppress) const;
  void selectCorners();
  void selectCornersWarped(const Eigen::Matrix3d& warp);
  void assignPyramidLevels(const ImagePyramid& pyramid);
  void computeDescriptors(const ImagePyramid& pyramid);
  // Debug view: the corner count as text, a cyan cross per corner and a ring
  // whose size and colour show the corner's level (none for level 0).
  void drawCorners(const std::vector<FastCorner>& list, ImageRGB& image) const;

  std::unique_ptr<RotatedBriefPattern> pattern;
  std::vector<FastCorner> corners;
  // Corners beyond their cell's quota (level-0 positions), cell order,
  // strongest first within a cell.
  std::vector<RawCorner> leftovers;
  // Raw corners of each cell, by cell index.
  std::vector<std::vector<RawCorner>> cellCorners;
  // Image-sized occupancy: 0 free, 255 taken.
  ImageGray mask;
  std::vector<Cell> cells;
  std::int32_t cellWidth = 0, cellHeight = 0;

  bool withDescriptors = true;
  bool adaptiveThreshold = true;
  bool buildRotationTable = true;
  std::int32_t gridCols = 0, gridRows = 0;
  std::int32_t threshold = 25;    // first search in every cell
  std::int32_t minThreshold = 3;  // lowest search; start of the level test
  std::int32_t maxHalvings = 3;
  std::uint64_t maxCorners = 0;
  std::uint8_t minDistance = 0;  // half side of the square a kept corner blocks
  std::int32_t borderX = 15, borderY = 15;

  static constexpr int kGridMargin = 15;  // the grid starts and ends this far inside the image
  static constexpr std::size_t kReservedCorners = 8500;

 private:
  void buildCellViews(const ImageGray& level0);
  std::uint64_t cornersPerCell() const;
  void markTaken(int x, int y);
  bool isFree(int x, int y) const;
};

}  // namespace KYRVision
