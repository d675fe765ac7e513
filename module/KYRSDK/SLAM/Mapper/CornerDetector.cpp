/*
 * Wraps a FAST corner detector whose grid, corner budget, minimum spacing and level-0 image size
 * are all fixed when it is built, and runs it on a pyramid's level-0 image.
 */
#include "KYRSDK/SLAM/Mapper/CornerDetector.h"

#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {

CornerDetector::CornerDetector(std::uint64_t maxCorners, const Eigen::Vector2i& grid, const Eigen::Vector2i& imageSize,
                               std::uint8_t minDistance) {
  mDetector.configure(grid.x(), grid.y(), std::int64_t(maxCorners), minDistance);
  mDetector.initialize(imageSize.x(), imageSize.y(), 0, 0);
}

const std::vector<KYRVision::FastCorner>& CornerDetector::run(const KYRVision::ImagePyramid& pyramid,
                                                              std::uint8_t levels) {
  KYR_PROFILE_SCOPE("run");
  // A pyramid without levels has no level-0 image to read, so the previous run's corners are
  // cleared and the empty list is returned.
  if (pyramid.getNumLevels() == 0) {
    mDetector.corners.clear();
    return mDetector.corners;
  }
  // detect leaves the list empty when it fails.
  mDetector.detect(pyramid.getImage(0), levels, false, nullptr, pyramid.getDownSamplingFactor());
  return mDetector.corners;
}

}  // namespace SLAM
}  // namespace KYRSDK
