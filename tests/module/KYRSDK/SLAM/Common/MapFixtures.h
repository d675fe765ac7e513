#pragma once

#include <cstdint>
#include <memory>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRVision/Image/ImagePyramid.h"

// Synthetic SLAM maps for the map, query and file tests and benchmarks.
namespace KYRTest {

// A pyramid of the given levels and factor 0.5 over random pixels.
std::shared_ptr<const KYRVision::ImagePyramid> MakePyramid(int width, int height, std::uint8_t levels,
                                                           std::uint32_t seed);

KYRVision::BinaryDescriptor MakeDescriptor(std::uint32_t seed);

struct SyntheticMapLayout {
  int keyframes = 3;
  int pointsPerKeyframe = 10;  // seen by their own keyframe and the next one
  int keypointsPerKeyframe = 4;
  int descriptorsPerElement = 2;
  int width = 64, height = 48;
};

// Keyframes on a circle of radius 2 around the origin looking at it, map
// points near the origin, each with a reference keyframe and observation.
KYRSDK::SLAM::Map MakeSyntheticMap(const SyntheticMapLayout& layout, std::uint32_t seed = 1);

// Every table, generator, name and version equal; pyramids equal level by
// level, pixel by pixel (not necessarily shared).
void ExpectSameMap(const KYRSDK::SLAM::Map& actual, const KYRSDK::SLAM::Map& expected);

}  // namespace KYRTest
