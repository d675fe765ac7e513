#pragma once

#include <Eigen/Core>
#include <cmath>
#include <string>
#include <vector>

#include "HALVORN/TrackingFramework.h"
#include "HALVORN/Types.h"
#include "ImageTarget/PhotoTarget.h"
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

// A framework on the scene's camera generating the map `mapName` into `mapsPath`
// from the photograph target in `dataPath`; false when a step is refused.
inline bool StartMapGeneration(HALVORN::TrackingFramework& framework, const std::string& dataPath,
                               const std::string& mapName, const std::string& mapsPath) {
  return framework.setCameraCalibration(SlamSceneCalibration()) && framework.setTargetDataPath(dataPath) &&
         framework.setTargetNames({kPhotoTargetName}) &&
         framework.enableMapTargetGeneration(true, mapName, mapsPath) && framework.initialize();
}

// A framework on the scene's camera tracking the saved map `mapName` from `mapsPath`.
inline bool StartMapTracking(HALVORN::TrackingFramework& framework, const std::string& mapsPath,
                             const std::string& mapName) {
  return framework.setCameraCalibration(SlamSceneCalibration()) && framework.setTargetDataPath(mapsPath) &&
         framework.setTargetNames({mapName}) && framework.initialize();
}

}  // namespace KYRTest
