#pragma once

#include <Eigen/Core>
#include <cmath>
#include <vector>

#include "HALVORN/Types.h"
#include "InterfacePoses.h"
#include "SLAM/SlamScene.h"
#include "support/TestSupport.h"

// The camera walk of the map-target suites on the SLAM test scene.
namespace KYRTest {

// A loop in front of the back wall, the camera swaying sideways and turned
// towards the photograph, which stays in view throughout: `count` frames
// from `phase` of the loop on, `step` of the loop apart.
inline std::vector<SlamFrame> RenderWalk(int count, double phase, double step) {
  SlamFrameOptions options;
  options.noiseSigma = 1.0;
  options.supersampling = 1;
  std::vector<SlamFrame> frames;
  for (int k = 0; k < count; ++k) {
    const double t = phase + k * step;
    const Eigen::Vector3d centre(0.10 * std::sin(2.0 * kPi * t), 0.03 * std::sin(4.0 * kPi * t),
                                 -0.55 - 0.05 * std::cos(2.0 * kPi * t));
    const double yaw = -std::atan2(centre.x(), -centre.z()) * 180.0 / kPi;
    frames.push_back(RenderSlamFrame(SlamScenePose(centre, yaw), options));
  }
  return frames;
}

inline HALVORN::CameraCalibration SlamSceneCalibration() { return ToCalibration(SlamSceneCamera()); }

}  // namespace KYRTest
