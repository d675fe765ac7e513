#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"
#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRTest {

// A grey picture of random blocks (4 x 4 pixels each) with values in
// [40, 200], so small brightness offsets neither clip nor blur away.
inline KYRVision::ImageGray BlockPicture(int width, int height, std::uint32_t seed, int offset = 0) {
  KYRVision::ImageGray image(width, height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> value(40, 200);
  const int blocksX = (width + 3) / 4;
  std::vector<int> blocks(std::size_t(blocksX * ((height + 3) / 4)));
  for (int& block : blocks) block = value(rng);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.at(x, y)[0] = std::uint8_t(blocks[std::size_t((y / 4) * blocksX + x / 4)] + offset);
  return image;
}

inline std::shared_ptr<KYRVision::ImagePyramid> MakePyramid(const KYRVision::ImageGray& image, int levels) {
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(std::uint8_t(levels), 0.5);
  pyramid->build(image);
  return pyramid;
}

// A tracked (status 3) image-target entry at x metres to the side, turned
// by `angle` radians about the optical axis.
inline KYRSDK::TrackerTargetResult TrackedEntry(const std::string& name, double x = 0.0, double angle = 0.0) {
  KYRSDK::TrackerTargetResult result;
  result.mName = name;
  result.mTargetType = 1;
  result.mStatus = KYRSDK::kTargetFound;
  result.mInlierCount = 120;
  result.mRMSE = 0.001;
  result.mPose = KYRVision::SE3(Eigen::Quaterniond(Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ())),
                                Eigen::Vector3d(x, 0.0, 0.5));
  return result;
}

// The framework's relocator settings, optionally without the blur, so tests
// can build thumbnails pixel by pixel.
inline KYRSDK::RelocatorParameters TestParameters(bool blur = true) {
  KYRSDK::RelocatorParameters parameters = KYRSDK::MakeRelocatorParameters();
  parameters.mBlurThumbnails = blur;
  return parameters;
}

}  // namespace KYRTest
