// A separate project that links the installed library through its package.
#include <HALVORN/Log.h>
#include <HALVORN/Tools.h>
#include <HALVORN/TrackingFramework.h>

#include <iostream>

int main() {
  HALVORN::TrackingFramework framework;
  HALVORN::CameraCalibration calibration;
  calibration.mWidth = 640;
  calibration.mHeight = 480;
  calibration.mFx = calibration.mFy = 600;
  calibration.mCx = 320;
  calibration.mCy = 240;
  if (!framework.setCameraCalibration(calibration)) return 1;
  if (framework.initialize()) return 2;  // no targets set: refused
  if (HALVORN::LOG::getLastLogMessage().find("[E12002]") == std::string::npos) return 3;
  std::cout << framework.getVersion() << "\n";
  return 0;
}
