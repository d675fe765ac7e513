// Property files and calibration files: one JSON loader under two key sets.
#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/Config/FrameworkConfig.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = KYRFuzz::ScratchFolder() + "/properties.json";
  KYRTest::WriteBytes(path, data, size);
  KYRSDK::FrameworkConfig config;
  config.mRegistry.loadFromFile(path);
  KYRVision::Camera camera;
  KYRSDK::loadCameraCalibration(path, camera);
  return 0;
}
