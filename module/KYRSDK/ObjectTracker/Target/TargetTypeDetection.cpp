#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"

#include <array>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "HALVORN/Types.h"
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"

namespace KYRSDK {
namespace {

using namespace TargetFileNames;

struct TypeFiles {
  HALVORN::TargetType type;
  std::vector<std::array<const char*, 3>> files;  // stem, suffix, extension
};

// In order of precedence; within a type, the files in the order they are tested.
const std::array<TypeFiles, 4>& TypeTable() {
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

bool HasAllFiles(const std::string& folder, const TypeFiles& entry) {
  for (const auto& file : entry.files)
    if (!KYRVision::IsRegularFile(TargetFilePath(folder, file[0], file[1], file[2]))) return false;
  return true;
}

const TypeFiles* FindEntry(std::int32_t type) {
  for (const TypeFiles& entry : TypeTable())
    if (static_cast<std::int32_t>(entry.type) == type) return &entry;
  return nullptr;
}

std::int32_t DetectFromFiles(const std::string& folder) {
  for (const TypeFiles& entry : TypeTable())
    if (HasAllFiles(folder, entry)) return static_cast<std::int32_t>(entry.type);
  return 0;
}

struct TypeCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::int32_t> types;  // folder path -> type
};

TypeCache& Cache() {
  static TypeCache cache;
  return cache;
}

}  // namespace

std::int32_t detectTargetType(const std::string& dataPath, const std::string& name) {
  const std::string folder = TargetFolderPath(dataPath, name);
  if (folder.empty()) return 0;

  TypeCache& cache = Cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  const auto cached = cache.types.find(folder);
  if (cached != cache.types.end()) {
    const TypeFiles* entry = FindEntry(cached->second);
    if (entry && HasAllFiles(folder, *entry)) return cached->second;
  }
  const std::int32_t type = DetectFromFiles(folder);
  if (type != 0)
    cache.types[folder] = type;
  else if (cached != cache.types.end())
    cache.types.erase(cached);
  return type;
}

}  // namespace KYRSDK
