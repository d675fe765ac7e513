#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "KYRVision/Feature/FastCornerDetector.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace SLAM {

// The relocaliser's corners: FAST corners with rotated binary descriptors,
// spread over a grid, for frames of one size fixed at construction.
class CornerDetector {
 public:
  // grid: columns, rows; imageSize: width, height of level 0.
  CornerDetector(std::uint64_t maxCorners, const Eigen::Vector2i& grid, const Eigen::Vector2i& imageSize,
                 std::uint8_t minDistance);

  // Corners of the pyramid's level-0 image, detected over `levels` levels at
  // the pyramid's factor; valid until the next run. Empty for a frame of
  // another size than the detector was made for.
  const std::vector<KYRVision::FastCorner>& run(const KYRVision::ImagePyramid& pyramid, std::uint8_t levels);

 private:
  KYRVision::FastCornerDetector mDetector;
};

}  // namespace SLAM
}  // namespace KYRSDK
