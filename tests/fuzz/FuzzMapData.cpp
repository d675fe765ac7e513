// The map inside a map-target data file, read through its portable binary file.
#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/MapArchive.h"
#include "KYRVision/File/PortableBinaryFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = KYRFuzz::ScratchFolder() + "/map.dat";
  KYRTest::WriteBytes(path, data, size);
  KYRVision::PortableBinaryInputFile file;
  KYRSDK::SLAM::Map map;
  if (file.open(path)) KYRSDK::SLAM::LoadMap(file, map);
  return 0;
}
