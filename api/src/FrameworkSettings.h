#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HALVORN/Types.h"

namespace HALVORN {

// What the application sets before initialize().
struct FrameworkSettings {
  CameraCalibration mCalibration = DefaultCalibration();
  std::string mTargetDataPath;
  std::vector<std::string> mTargetNames;
  bool mUseAutomaticUSBCameraSetting = true;
  bool mMapTargetGenerationEnabled = false;
  std::string mMapTargetName;
  std::string mMapTargetOutputPath;
  std::int32_t mMapPointSamplingStep = 10;

  // 640 x 480, fx = fy = 600, principal point in the centre, no distortion.
  static CameraCalibration DefaultCalibration() {
    CameraCalibration calibration;
    calibration.mWidth = 640;
    calibration.mHeight = 480;
    calibration.mFx = calibration.mFy = 600.0;
    calibration.mCx = 320.0;
    calibration.mCy = 240.0;
    return calibration;
  }
};

}  // namespace HALVORN
