/*
 * Validates target names and joins them into folder and file paths.
 */
#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"

namespace KYRSDK {

bool IsValidTargetName(const std::string& name) {
  // The length 3 keeps the NUL in the search set; without it the literal would end before that
  // character.
  return !name.empty() && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string TargetFolderPath(const std::string& dataPath, const std::string& name) {
  if (dataPath.empty() || !IsValidTargetName(name)) return std::string();
  return dataPath + (dataPath.back() == '/' ? "" : "/") + TargetFileNames::kFolderPrefix + name;
}

std::string TargetFilePath(const std::string& folder, const char* stem, const char* suffix, const char* extension) {
  return folder + "/" + stem + suffix + extension;
}

}  // namespace KYRSDK
