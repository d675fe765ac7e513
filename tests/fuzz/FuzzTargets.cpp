/*
 * Writes valid target folders for the fuzz entries and returns the paths of the files that inputs
 * may replace. Each writer saves a target and at once reloads it, aborting if either step fails,
 * so fuzzing never begins from a folder the loader already refuses. The order of the returned
 * paths is the index that an input's first byte selects.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdlib>

#include "KYRSDK/ObjectTracker/Target/ImageTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/MapTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/QRCodeTargetFiles.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "module/KYRSDK/ObjectTracker/Target/TargetFixtures.h"

namespace KYRFuzz {

using namespace KYRSDK::TargetFileNames;

// Four files come back in this order: configuration JSON as 0, keypoints as 1, image record as 2
// and camera as 3.
std::vector<std::string> WriteValidImageTarget(const std::string& dataPath) {
  KYRSDK::ImageTargetDetectableData loaded;
  if (!KYRSDK::saveImageTarget(dataPath, KYRTest::MakeImageTarget(kTargetName)) ||
      !KYRSDK::loadImageTarget(dataPath, kTargetName, loaded))
    std::abort();
  const std::string folder = KYRSDK::TargetFolderPath(dataPath, kTargetName);
  return {KYRSDK::TargetFilePath(folder, kImageTargetStem, kConfigSuffix, kJsonExtension),
          KYRSDK::TargetFilePath(folder, kImageTargetStem, kKeypointSuffix, kDataExtension),
          KYRSDK::TargetFilePath(folder, kImageTargetStem, kImageSuffix, kDataExtension),
          KYRSDK::TargetFilePath(folder, kImageTargetStem, kCameraSuffix, kCameraExtension)};
}

// The symbol is rendered at 4 pixels per block and declared 0.2 m square. The header is index 0
// and the symbol PNG is index 1.
std::vector<std::string> WriteValidQRCodeTarget(const std::string& dataPath) {
  constexpr int kPixelPerBlock = 4;
  KYRSDK::QRCodeTargetDetectableData target;
  target.mName = kTargetName;
  target.mTargetImage = KYRTest::RenderQRSymbol(kPixelPerBlock, 7).image;
  target.mTargetPhysicalSize = Eigen::Vector3d(0.2, 0.2, 0);
  target.mPixelPerBlock = kPixelPerBlock;
  KYRSDK::QRCodeTargetDetectableData loaded;
  if (!KYRSDK::saveQRCodeTarget(dataPath, target) || !KYRSDK::loadQRCodeTarget(dataPath, kTargetName, loaded))
    std::abort();
  const std::string folder = KYRSDK::TargetFolderPath(dataPath, kTargetName);
  return {KYRSDK::TargetFilePath(folder, kQRCodeTargetStem, kConfigSuffix, kJsonExtension),
          KYRSDK::TargetFilePath(folder, kQRCodeTargetStem, kImageSuffix, kPngExtension)};
}

// Only the configuration file's path is returned. The data file written here is never overwritten,
// so every map-target input is read alongside a valid data file.
std::string WriteValidMapTarget(const std::string& dataPath) {
  KYRSDK::MapTargetDetectableData target;
  target.mTargetName = kTargetName;
  target.mAxisSize = 0.3;
  target.mVersion.store(4);
  KYRSDK::MapTargetDetectableData loaded;
  if (!KYRSDK::writeMapTarget(dataPath, target) || !KYRSDK::readMapTarget(dataPath, kTargetName, loaded))
    std::abort();
  return KYRSDK::TargetFilePath(KYRSDK::TargetFolderPath(dataPath, kTargetName), kMapTargetStem, kConfigSuffix,
                                kJsonExtension);
}

}  // namespace KYRFuzz
