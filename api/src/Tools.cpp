/*
 * Provides helpers that sit beside the tracking interface: reading a calibration file, choosing
 * the image source (a folder of images or a USB camera), and starting and stopping recording. All
 * of them work on the one shared FrameworkContext. The source and recorder calls refuse unless
 * checkFrameworkReady passes. An activated source replaces context.mImageSource, which
 * TrackingFramework::process reads from afterwards. The USB automatic-setting flag is kept in the
 * context's settings and read when a USB camera is opened, so it has to be set before
 * activateImageSourceUSBCamera.
 */
#include "HALVORN/Tools.h"

#include "FileSequenceLoader.h"
#include "FrameworkContext.h"
#include "KYRSDK/Config/CalibrationFile.h"
#include "KYRSDK/ObjectTracker/Node/CameraNode.h"
#include "KYRSDK/ObjectTracker/ObjectTrackerFramework.h"
#include "KYRVision/File/FileSystem.h"
#include "Logger.h"
#include "Messages.h"
#include "USBCameraSource.h"
#include "Validation.h"

namespace HALVORN {
namespace TOOLS {
namespace {

FrameworkContext& Context() { return FrameworkContext::getInstance(); }

}  // namespace

// Each refusal is logged and returns false without writing to calibration.
bool readCalibrationFile(const std::string& path, CameraCalibration& calibration) {
  Logger& logger = Logger::getInstance();
  logger.log(Messages::kLoadingCalibration, path);
  if (!KYRVision::IsRegularFile(path)) {
    logger.log(Messages::kCalibrationFileMissing, path);
    return false;
  }
  KYRSDK::CalibrationFileSchema schema;
  // Also refuses arrays too short for the values taken from them.
  if (!schema.load(path)) {
    logger.log(Messages::kCalibrationFileInvalid, path);
    return false;
  }
  // Reads into a local copy so that a file failing validation leaves the caller's calibration
  // unchanged.
  CameraCalibration read;
  read.mWidth = schema.mResolution.mValue[0];
  read.mHeight = schema.mResolution.mValue[1];
  read.mFx = schema.mFocalLength.mValue[0];
  read.mFy = schema.mFocalLength.mValue[1];
  read.mCx = schema.mPrincipalPoint.mValue[0];
  read.mCy = schema.mPrincipalPoint.mValue[1];
  // Takes five distortion coefficients, in order, from the file's distortion array.
  for (int i = 0; i < 5; ++i) read.mDistortion[i] = schema.mDistortion.mValue[i];
  if (!validateCameraCalibration(read)) return false;
  calibration = read;
  return true;
}

bool activateImageSourceFileSequence(const std::string& folder, bool loop) {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  Logger& logger = Logger::getInstance();
  if (!KYRVision::IsDirectory(folder)) {
    logger.log(Messages::kFileSequenceFolderMissing, folder);
    return false;
  }
  // The loader shares context.mCamera, the camera that initialize built from the calibration.
  auto loader = std::make_shared<FileSequenceLoader>(context.mCamera);
  if (!loader->setup(folder, loop)) {
    logger.log(Messages::kFileSequenceInternalError);
    return false;
  }
  // Replaces any previous source. If setup fails, the old source stays active.
  context.mImageSource = loader;
  logger.log(Messages::kFileSequenceInitialized);
  return true;
}

bool activateImageSourceUSBCamera(int deviceIndex) {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  auto camera = std::make_shared<USBCamera>(context.mCamera);
  // Opens the camera with the automatic-setting flag as it stands at this moment.
  if (!camera->open(deviceIndex, context.mSettings.mUseAutomaticUSBCameraSetting)) {
    Logger::getInstance().log(Messages::kUSBCameraInternalError);
    return false;
  }
  context.mImageSource = camera;
  Logger::getInstance().log(Messages::kUSBCameraInitialized);
  return true;
}

bool useAutomaticUSBCameraSetting(bool automatic) {
  FrameworkContext& context = Context();
  // Refused once the framework is ready and any image source of either kind is active. Before the
  // framework is ready, the change is always accepted.
  if (checkFrameworkReady(context, false) && context.mImageSource) {
    Logger::getInstance().log(Messages::kUSBCameraAutoControlLocked);
    return false;
  }
  context.mSettings.mUseAutomaticUSBCameraSetting = automatic;
  return true;
}

namespace RECORDER {

bool startRecording(const std::string& folder, bool saveGrayImage) {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  Logger& logger = Logger::getInstance();
  if (context.mFramework->isRecording()) {
    logger.log(Messages::kRecordingAlreadyActive);
    return false;
  }
  // A missing folder is only logged; the recorder is still given that path.
  if (!KYRVision::IsDirectory(folder)) logger.log(Messages::kRecordingRootCreated, folder);
  KYRSDK::FrameworkConfig& config = context.mConfig;
  config.mRecorderOutputFolderPath.mValue = folder;
  config.mRecorderSaveGrayImage.mValue = saveGrayImage;
  config.mRecorderEnabled.mValue = true;
  // The recorder settings are written into the shared config before the toggle, so that the start
  // sees them.
  config.mRecorderThreadedMode.mValue = true;
  config.mRecorderSaveCSV.mValue = false;
  const bool started = context.mFramework->toggleRecording();
  logger.log(started ? Messages::kRecordingStarted : Messages::kRecordingStartFailed);
  return started;
}

bool stopRecording() {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  Logger& logger = Logger::getInstance();
  if (!context.mFramework->isRecording()) {
    logger.log(Messages::kRecordingNotActive);
    return false;
  }
  // The recording ends either way; frames or a calibration file that could
  // not be written make it a failure the caller must hear about.
  KYRSDK::CameraNode* cameraNode = context.mFramework->getCameraNode();
  // A missing camera node counts as a failed stop.
  const bool written = cameraNode && cameraNode->stopRecording();
  logger.log(written ? Messages::kRecordingStopped : Messages::kRecordingStopFailed);
  return written;
}

bool isRecording() {
  FrameworkContext& context = Context();
  // Reports false whenever the framework is not ready.
  return checkFrameworkReady(context, true) && context.mFramework->isRecording();
}

}  // namespace RECORDER
}  // namespace TOOLS
}  // namespace HALVORN
