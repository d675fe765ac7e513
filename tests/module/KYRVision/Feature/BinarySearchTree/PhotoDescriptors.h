#pragma once

// Descriptors of the test photograph and of warped copies of it, with the
// brute-force reference the tree's recall is measured against. Shared by the
// recall test and the benchmark.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "KYRVision/Feature/BinaryDescriptor.h"
#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Feature/Matching.h"
#include "KYRVision/Image/IO/ImageFile.h"
#include "module/KYRVision/Feature/WarpedPhoto.h"
#include "support/TestSupport.h"

namespace KYRTest {

struct PhotoFeatures {
  std::vector<KYRVision::BinaryDescriptor> descriptors;
  std::vector<Eigen::Vector2d> points;
};

inline KYRVision::ImageGray LoadPhoto() { return KYRVision::ReadImage<KYRVision::PixelGray>(PhotoPath()); }

// Corners and their level-0 descriptors as the image-target detector finds
// them: 2 x 2 grid, at most `budget` corners, 2 pixels apart, one level.
inline PhotoFeatures DetectFeatures(const KYRVision::ImageGray& image, std::size_t budget) {
  KYRVision::FastCornerDetector detector;
  PhotoFeatures features;
  if (!detector.configure(2, 2, std::int64_t(budget), 2) || !detector.initialize(image.width(), image.height()) ||
      !detector.detect(image, 1, false, nullptr, 0.5))
    return features;
  for (const KYRVision::FastCorner& corner : detector.corners) {
    features.descriptors.push_back(corner.descriptors.front());
    features.points.emplace_back(corner.x, corner.y);
  }
  return features;
}

// Per query: whether some stored descriptor lies strictly within maxDistance.
inline std::vector<bool> BruteForceFinds(const std::vector<KYRVision::BinaryDescriptor>& queries,
                                         const std::vector<KYRVision::BinaryDescriptor>& stored,
                                         std::uint32_t maxDistance) {
  std::vector<bool> found(queries.size(), false);
  for (std::size_t q = 0; q < queries.size(); ++q)
    for (const auto& s : stored)
      if (KYRVision::HammingDistance(queries[q], s) < maxDistance) {
        found[q] = true;
        break;
      }
  return found;
}

}  // namespace KYRTest
