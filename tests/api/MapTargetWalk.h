#pragma once

#include <string>
#include <vector>

#include "HALVORN/TrackingFramework.h"
#include "HALVORN/Types.h"
#include "ImageTarget/PhotoTarget.h"
#include "InterfacePoses.h"
#include "SLAM/SlamScene.h"
#include "support/TestSupport.h"

// Starting the map-target suites' frameworks on the SLAM test scene.
namespace KYRTest {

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
