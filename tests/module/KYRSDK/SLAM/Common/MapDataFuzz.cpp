#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include <unistd.h>

#include "KYRSDK/SLAM/Common/Map.h"
#include "KYRSDK/SLAM/Common/MapArchive.h"
#include "KYRVision/File/FileSystem.h"
#include "KYRVision/File/PortableBinaryFile.h"

// libFuzzer entry for the map data reader: every input is a map-target data
// file. A crash, a sanitizer report or an allocation beyond the input's size
// is a finding; the result itself is not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      KYRVision::JoinPath(KYRVision::GetTempDirectory(), "kyr_map_fuzz_" + std::to_string(getpid()) + ".dat");
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), std::streamsize(size));
  KYRVision::PortableBinaryInputFile file;
  KYRSDK::SLAM::Map map;
  if (file.open(path)) KYRSDK::SLAM::LoadMap(file, map);
  return 0;
}
