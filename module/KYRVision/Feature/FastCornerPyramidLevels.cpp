#include <algorithm>
#include <limits>

#include "KYRVision/Core/ParallelFor.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Feature/FastCornerDetector.h"

namespace KYRVision {
namespace {

// Truncated, as every scaled position of the detector.
int ScaledCoordinate(double scale, double value) { return int(scale * value); }

}  // namespace

void FastCornerDetector::assignPyramidLevels(const ImagePyramid& pyramid) {
  KYR_PROFILE_FUNCTION();
  // A corner's level is an int8: levels above 127 are not tested.
  const int levels = std::min<int>(pyramid.getNumLevels(), std::numeric_limits<std::int8_t>::max() + 1);
  for (int i = 1; i < levels; ++i) {
    const ImageGray& image = pyramid.getImage(i);
    const double scale = pyramid.getScale(i);
    const auto offsets = FastCircleOffsets(image.mRowPixels);
    for (FastCorner& corner : corners) {
      if (corner.level < i - 1) continue;
      const int x = ScaledCoordinate(scale, corner.pyramidX), y = ScaledCoordinate(scale, corner.pyramidY);
      // A circle that leaves the level (scales below 1/4) keeps the corner's level.
      if (x < 3 || y < 3 || x >= image.width() - 3 || y >= image.height() - 3) continue;
      if (FastCornerScore9(&image.at(x, y)[0], offsets, minThreshold) > minThreshold)
        corner.level = std::int8_t(i);
    }
  }
}

void FastCornerDetector::computeDescriptors(const ImagePyramid& pyramid) {
  KYR_PROFILE_FUNCTION();
  if (!pattern) return;
  const bool fromTable = !pattern->rotatedPatterns.empty();
  const RotatedBriefPattern& tests = *pattern;

  // Blocks of corners per iteration keep the loop's overhead small; each
  // iteration writes only its own corners.
  constexpr std::size_t kBlock = 32;
  const std::size_t blocks = (corners.size() + kBlock - 1) / kBlock;
  parallelFor(blocks, [&](std::size_t block) {
    const std::size_t end = std::min(corners.size(), (block + 1) * kBlock);
    for (std::size_t c = block * kBlock; c < end; ++c) {
      FastCorner& corner = corners[c];
      corner.descriptors.clear();
      corner.descriptors.reserve(std::size_t(corner.level) + 1);
      for (int i = 0; i <= corner.level; ++i) {
        const ImageGray& image = pyramid.getImage(i);
        const double scale = pyramid.getScale(i);
        const int x = ScaledCoordinate(scale, corner.pyramidX), y = ScaledCoordinate(scale, corner.pyramidY);
        BinaryDescriptor descriptor;
        const bool made = fromTable ? tests.computeFromTable(image, x, y, descriptor)
                                    : tests.compute(image, x, y, descriptor);
        if (!made) {
          // Too close to this level's edge: the level below is the highest.
          if (i >= 1) corner.level = std::int8_t(i - 1);
          break;
        }
        corner.descriptors.push_back(descriptor);
      }
    }
  });

  corners.erase(std::remove_if(corners.begin(), corners.end(),
                               [](const FastCorner& corner) { return corner.descriptors.empty(); }),
                corners.end());
}

}  // namespace KYRVision
