/*
 * Decides a target folder's kind by testing which required files exist. Each kind has a fixed list
 * of files. The kinds are tried in a fixed order, and the first kind whose files are all regular
 * files wins, so a folder with both image and QR files reports image.
 */
#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"

#include <array>
#include <vector>

#include "HALVORN/Types.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"

namespace KYRSDK {
namespace {

using namespace TargetFileNames;

// One kind and the stem, suffix and extension of each file it requires.
struct TypeFiles {
  HALVORN::TargetType type;
  std::vector<std::array<const char*, 3>> files;  // stem, suffix, extension
};

// In order of precedence; within a type, the files in the order they are tested.
const std::array<TypeFiles, 4>& TypeTable() {
  // Built once on first use and shared by every later call.
  static const std::array<TypeFiles, 4> table{{
      {HALVORN::TargetType::Image,
       {{kImageTargetStem, kCameraSuffix, kCameraExtension},
        {kImageTargetStem, kImageSuffix, kDataExtension},
        {kImageTargetStem, kKeypointSuffix, kDataExtension},
        {kImageTargetStem, kConfigSuffix, kJsonExtension}}},
      {HALVORN::TargetType::QRCode,
       {{kQRCodeTargetStem, kImageSuffix, kPngExtension}, {kQRCodeTargetStem, kConfigSuffix, kJsonExtension}}},
      {HALVORN::TargetType::CAD,
       {{kCADTargetStem, kCADModelSuffix, kObjExtension}, {kCADTargetStem, kTemplateSuffix, kDataExtension}}},
      {HALVORN::TargetType::Map,
       {{kMapTargetStem, kDataSuffix, kDataExtension}, {kMapTargetStem, kConfigSuffix, kJsonExtension}}},
  }};
  return table;
}

// Stops at the first missing file.
bool HasAllFiles(const std::string& folder, const TypeFiles& entry) {
  for (const auto& file : entry.files)
    if (!KYRVision::IsRegularFile(TargetFilePath(folder, file[0], file[1], file[2]))) return false;
  return true;
}

// Returns 0 when no kind has all of its files.
std::int32_t DetectFromFiles(const std::string& folder) {
  for (const TypeFiles& entry : TypeTable())
    if (HasAllFiles(folder, entry)) return static_cast<std::int32_t>(entry.type);
  return 0;
}

}  // namespace

// An empty folder path from TargetFolderPath gives 0 without touching the file system.
std::int32_t detectTargetType(const std::string& dataPath, const std::string& name) {
  const std::string folder = TargetFolderPath(dataPath, name);
  return folder.empty() ? 0 : DetectFromFiles(folder);
}

}  // namespace KYRSDK
