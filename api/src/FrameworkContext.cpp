#include "FrameworkContext.h"

#include "KYRSDK/ObjectTracker/ObjectTrackerFramework.h"
#include "Logger.h"
#include "Messages.h"

namespace HALVORN {

FrameworkContext& FrameworkContext::getInstance() {
  static FrameworkContext* context = new FrameworkContext();
  return *context;
}

bool checkFrameworkReady(FrameworkContext& context, bool logErrors) {
  if (!context.mFramework) {
    if (logErrors) Logger::getInstance().log(Messages::kFrameworkNotInstantiated);
    return false;
  }
  if (!context.mFramework->isInitialized()) {
    if (logErrors) Logger::getInstance().log(Messages::kFrameworkNotInitialized);
    return false;
  }
  return true;
}

void FrameworkContext::takeFramework() {
  mFramework = KYRSDK::ObjectTrackerFramework::getInstance(mConfig, false);
  // Made after the accessor's own exit release, so destroyed before it.
  struct ForgetAtExit {
    ~ForgetAtExit() { FrameworkContext::getInstance().mFramework = nullptr; }
  };
  static ForgetAtExit forgetAtExit;
}

void FrameworkContext::reset() {
  Logger& logger = Logger::getInstance();
  logger.log(Messages::kDestructingFramework);
  if (checkFrameworkReady(*this, false)) {
    // Stops the graph, writes the sink tables and makes the accessors forget it.
    delete mFramework;
    mFramework = nullptr;
  }
  dropLastProcessedImage();
  mIntake = FrameIntake();  // lets the kept frame buffers go
  mSettings = FrameworkSettings();
  mConfig = KYRSDK::FrameworkConfig();  // values only: the framework keeps pointing at this object
  mCamera.reset();
  mLastFrameId = -1;
  logger.log(Messages::kDestructingImageSource);
  mImageSource.reset();
}

void FrameworkContext::dropLastProcessedImage() {
  std::lock_guard<std::mutex> lock(mLastImageMutex);
  mLastProcessedImage.reset();
}

bool FrameworkContext::processImage(const KYRVision::ImageRGB& rgb) {
  if (rgb.empty() || rgb.width() <= 0 || rgb.height() <= 0) {
    Logger::getInstance().log(Messages::kEmptyImage);
    return false;
  }
  return processFrame(rgb, mIntake.grayOf(rgb));
}

bool FrameworkContext::processFrame(const KYRVision::ImageRGB& rgb, const KYRVision::ImageGray& gray) {
  {
    std::lock_guard<std::mutex> lock(mLastImageMutex);
    mLastProcessedImage = rgb;
  }
  if (mFramework->getState() != FrameworkState::Running) {
    mFramework->setState(FrameworkState::Running);
    Logger::getInstance().log(Messages::kFrameworkStarted);
  }
  KYRSDK::FrameRecord record;
  record.mKey = KYRSDK::FrameKey(KYRSDK::FrameKey::kNoFrame, 255);
  record.mTimestamp = -1.0;
  record.mGrayImage = gray;
  record.mColorImage = rgb;
  mLastFrameId = mFramework->pushFrame(record);
  mFramework->run();
  // Still a processed frame, with its own id and results (every target lost):
  // callers that stop at a false result would end a sequence here.
  if (!mFramework->currentFrameHasCameraRecord())
    Logger::getInstance().log(Messages::kImageTooSmall, rgb.width(), rgb.height());
  return true;
}

}  // namespace HALVORN
