#pragma once

#include <vector>

#include "KYRSDK/SLAM/Common/Map.h"
#include "SLAM/SlamScene.h"

// Three rendered views of the SLAM test scene, made once per test program,
// and a map holding them as keyframes at their true poses.
namespace KYRTest {

struct MapperScene {
  std::vector<SlamFrame> frames;  // start camera, 5 cm right, 4 cm left and up
};

const MapperScene& GetMapperScene();

// The scene's camera (no lens distortion).
inline const KYRVision::Camera& MapperCamera() { return GetMapperScene().frames[0].mCamera; }

// A map whose keyframes are the scene's frames (ids 1, 2, 3), without points.
KYRSDK::SLAM::Map MakeKeyframeMap();

}  // namespace KYRTest
