#include "FileSequenceLoader.h"

#include "Logger.h"
#include "Messages.h"

namespace HALVORN {
namespace TOOLS {

bool FileSequenceLoader::setup(const std::string& folder, bool loop) {
  constexpr std::int32_t kFolderItself = 5;
  mReader = std::make_unique<KYRSDK::SequenceReader>(folder, kFolderItself, loop, /*imageMode=*/true);
  mReader->setCamera(mCamera);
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
  if (mReader->endReached())
    Logger::getInstance().log(Messages::kFileSequenceEnd);
  else
    Logger::getInstance().log(Messages::kFileSequenceImageCorrupt, frame.mPath);
  return KYRVision::ImageRGB();
}

}  // namespace TOOLS
}  // namespace HALVORN
