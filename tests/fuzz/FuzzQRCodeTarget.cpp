// A QR-code-target folder loaded through the target manager, its header or
// its symbol PNG replaced by the input.
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dataPath = KYRFuzz::ScratchFolder();
  static KYRFuzz::OneFileReplaced folder(KYRFuzz::WriteValidQRCodeTarget(dataPath));
  static const KYRSDK::FrameworkConfig config;
  if (!folder.replace(data, size)) return 0;
  KYRSDK::TargetManager manager(config);
  manager.addQRCodeTarget(KYRFuzz::kTargetName, dataPath);
  folder.restore();
  return 0;
}
