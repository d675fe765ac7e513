// A map-target folder loaded through the target manager, its configuration
// file replaced by the input; the data file stays valid (an empty map).
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dataPath = KYRFuzz::ScratchFolder();
  static const std::string configPath = KYRFuzz::WriteValidMapTarget(dataPath);
  static const KYRSDK::FrameworkConfig config;
  KYRTest::WriteBytes(configPath, data, size);
  KYRSDK::TargetManager manager(config);
  manager.addMapTarget(KYRFuzz::kTargetName, dataPath);
  return 0;
}
