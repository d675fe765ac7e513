/*
 * Creates target folders from a name, which TargetFolderPath validates.
 */
#include "KYRSDK/ObjectTracker/Target/TargetFileWriter.h"

#include "KYRSDK/ObjectTracker/Target/TargetFileNames.h"
#include "KYRVision/File/FileSystem.h"

namespace KYRSDK {

std::string MakeTargetFolder(const std::string& outputFolder, const std::string& name) {
  const std::string folder = TargetFolderPath(outputFolder, name);
  if (folder.empty()) return folder;
  KYRVision::CreateDirectories(folder);  // false also when the folder exists already
  // Success is judged by the folder existing, so an existing folder passes and a plain file under
  // that name fails.
  return KYRVision::IsDirectory(folder) ? folder : std::string();
}

}  // namespace KYRSDK
