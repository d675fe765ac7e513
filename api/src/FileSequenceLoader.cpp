/*
 * Wraps a sequence reader as an image source. setup reads a folder of image files with the shared
 * camera, and setupFromConfig reads a recording named by the configuration; whichever of them
 * creates a reader replaces the earlier one. getImage then pulls one frame per call and logs why
 * none came back.
 */
#include "FileSequenceLoader.h"

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRVision/File/FileSystem.h"
#include "Logger.h"
#include "Messages.h"

namespace HALVORN {
namespace TOOLS {

bool FileSequenceLoader::setup(const std::string& folder, bool loop) {
  constexpr std::int32_t kFolderItself = 5;
  mReader = std::make_unique<KYRSDK::SequenceReader>(folder, kFolderItself, loop, /*imageMode=*/true);
  // Only the folder form is handed the shared camera; the configured recording brings its own
  // calibration.
  mReader->setCamera(mCamera);
  return mReader->reload();
}

bool FileSequenceLoader::setupFromConfig(const KYRSDK::FrameworkConfig& config) {
  const std::string& folder = config.mConfigSequenceImagePath.mValue;
  // An empty path would read the recording relative to the working directory.
  if (!KYRVision::IsDirectory(folder)) {
    Logger::getInstance().log(Messages::kFileSequenceFolderMissing, folder);
    return false;
  }
  mReader = std::make_unique<KYRSDK::SequenceReader>(
      folder, KYRSDK::SequenceReader::resolutionFromName(config.mConfigSequenceImageResolution.mValue),
      config.mConfigSequenceLoopEnabled.mValue, /*imageMode=*/false);
  return mReader->reload();
}

KYRVision::ImageRGB FileSequenceLoader::getImage() {
  if (!mReader) {
    Logger::getInstance().log(Messages::kFileSequenceNotInitialized);
    return KYRVision::ImageRGB();
  }
  KYRSDK::SequenceFrameResult frame = mReader->nextFrame();
  if (!frame.mImage.empty()) {
    mLastImage = frame.mImage;
    return frame.mImage;
  }
  // An empty frame means either the end or an unreadable file, and the reader's end flag picks
  // which message is logged.
  if (mReader->endReached())
    Logger::getInstance().log(Messages::kFileSequenceEnd);
  else
    Logger::getInstance().log(Messages::kFileSequenceImageCorrupt, frame.mPath);
  return KYRVision::ImageRGB();
}

}  // namespace TOOLS
}  // namespace HALVORN
