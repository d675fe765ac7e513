// An image-target folder loaded through the target manager, one of its four
// files (header, keypoints, image record, camera) replaced by the input.
#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string dataPath = KYRFuzz::ScratchFolder();
  static KYRFuzz::OneFileReplaced folder(KYRFuzz::WriteValidImageTarget(dataPath));
  static const KYRSDK::FrameworkConfig config;
  if (!folder.replace(data, size)) return 0;
  KYRSDK::TargetManager manager(config);
  manager.addImageTarget(KYRFuzz::kTargetName, dataPath);
  folder.restore();
  return 0;
}
