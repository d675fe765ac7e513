#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/BriefTestPattern.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {

// What rotated binary descriptors need: the rows of the orientation disc and,
// optionally, the test pattern pre-rotated for every whole degree. Read-only
// after construction, so any number of threads may use one pattern at once.
class RotatedBriefPattern {
 public:
  // Corners closer than this to any image edge get no descriptor.
  static constexpr int kBorder = 18;
  static constexpr int kDiscRadius = 15;

  // The pattern rotated by one whole degree, laid out as kBriefTestPattern.
  using RotatedTests = std::array<std::int8_t, 4 * kBriefTestCount>;

  explicit RotatedBriefPattern(bool buildRotationTable);

  // Fills rotatedPatterns (360 entries, indexed by degree).
  void buildRotationTable();

  // Direction of the intensity centroid of the disc around (x, y), in
  // [-pi, pi]; 0 for a uniform disc and for a disc that leaves the image.
  float computeOrientation(const ImageGray& image, int x, int y) const;

  // The 256 tests rotated by the exact orientation. False, leaving the output
  // untouched, when (x, y) lies within kBorder pixels of an edge.
  bool compute(const ImageGray& image, int x, int y, BinaryDescriptor& descriptor) const;

  // The same from the table at the orientation truncated to whole degrees;
  // also false when the pattern was made without the table.
  bool computeFromTable(const ImageGray& image, int x, int y, BinaryDescriptor& descriptor) const;

  // Degree of the table used for an orientation: [0, 2 pi) truncated, 360 -> 0.
  static int DegreeOf(float angle);

  // Largest |u| of disc row v = 0 .. 15.
  std::int32_t umax[16];
  // Empty, or one rotated pattern per whole degree 0 .. 359.
  std::vector<RotatedTests> rotatedPatterns;
};

// atan2(y, x) by the seventh-order polynomial the descriptors were built with.
float FastAtan2(std::int32_t y, std::int32_t x);

}  // namespace KYRVision
