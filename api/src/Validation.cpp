/*
 * Checks the values the interface collects before the tracking core is built.
 * validateCameraCalibration accepts only a listed resolution, a principal point strictly inside
 * the image and positive finite focal lengths. validateTargets finds each requested target's kind
 * in the data folder and applies the count, CAD and map-target rules, stopping at the first failed
 * rule. On success it writes every detection and tracking switch into the core configuration.
 */
#include "Validation.h"

#include <cmath>
#include <regex>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/ObjectTracker/Target/TargetTypeDetection.h"
#include "KYRVision/File/FileSystem.h"
#include "Logger.h"
#include "Messages.h"

namespace HALVORN {
namespace {

// Builds a list such as "[640x360] [1280x720] ", with a trailing space, for the log message.
std::string SupportedResolutionList() {
  std::string list;
  for (const auto& [width, height] : kSupportedResolutions)
    list += "[" + std::to_string(width) + "x" + std::to_string(height) + "] ";
  return list;
}

struct TargetKinds {
  bool image = false, qrCode = false, cad = false, map = false;
};

}  // namespace

bool validateCameraCalibration(const CameraCalibration& calibration) {
  Logger& logger = Logger::getInstance();
  bool supported = false;
  for (const auto& [width, height] : kSupportedResolutions)
    supported |= calibration.mWidth == width && calibration.mHeight == height;
  if (!supported) {
    logger.log(Messages::kUnsupportedResolution, calibration.mWidth, calibration.mHeight, SupportedResolutionList());
    return false;
  }
  // Written so that a NaN fails every test.
  const bool insideX = calibration.mCx > 0.0 && calibration.mCx < double(calibration.mWidth);
  const bool insideY = calibration.mCy > 0.0 && calibration.mCy < double(calibration.mHeight);
  if (!insideX || !insideY) {
    logger.log(Messages::kPrincipalPointOutside, calibration.mCx, calibration.mCy);
    return false;
  }
  // An infinite focal length would turn every projection into NaN.
  const auto positiveFinite = [](double f) { return f > 0.0 && std::isfinite(f); };
  if (!positiveFinite(calibration.mFx) || !positiveFinite(calibration.mFy)) {
    logger.log(Messages::kInvalidFocalLength, calibration.mFx, calibration.mFy);
    return false;
  }
  return true;
}

bool isValidMapTargetName(const std::string& name) {
  static const std::regex kPattern("^[a-zA-Z0-9_]+$");
  // The length is checked before the pattern, so an overlong name never reaches the regex.
  if (name.empty() || name.size() > kMaxMapTargetNameLength) return false;
  return std::regex_match(name, kPattern);
}

bool validateTargets(const FrameworkSettings& settings, KYRSDK::FrameworkConfig& config) {
  Logger& logger = Logger::getInstance();
  if (!KYRVision::IsDirectory(settings.mTargetDataPath)) {
    logger.log(Messages::kInvalidTargetDataPath, settings.mTargetDataPath);
    return false;
  }
  if (settings.mTargetNames.empty()) {
    logger.log(Messages::kNoTargetNames);
    return false;
  }
  if (settings.mTargetNames.size() > kMaxTargetCount) {
    logger.log(Messages::kTooManyTargets, int(kMaxTargetCount));
    return false;
  }
  TargetKinds present;
  for (const std::string& name : settings.mTargetNames) {
    // Names that could leave the data path (separators, NUL, empty) have no folder.
    switch (KYRSDK::detectTargetType(settings.mTargetDataPath, name)) {
      case 1: present.image = true; break;
      case 2: present.qrCode = true; break;
      case 3: present.cad = true; break;
      case 4: present.map = true; break;
      // Any other detected value means there is no usable target folder, and the first such name
      // stops validation.
      default: logger.log(Messages::kTargetDoesNotExist, name, settings.mTargetDataPath); return false;
    }
  }
  // CAD is refused only after every name was found, so a missing target is reported before CAD.
  if (present.cad) {
    logger.log(Messages::kCADNotSupportedMessage);
    return false;
  }
  const bool generation = settings.mMapTargetGenerationEnabled;
  const bool mapTargetsInvolved = generation || present.map;
  // A retry without generation after a refused attempt must not keep an earlier "true".
  config.mConfigMapTargetCreatorEnabled.mValue = false;
  if (mapTargetsInvolved) {
    // Map targets, whether generated or loaded, need exactly 640 x 480.
    if (settings.mCalibration.mWidth != 640 || settings.mCalibration.mHeight != 480) {
      logger.log(Messages::kMapTargetResolution);
      return false;
    }
    if (generation) {
      // Generation needs exactly one name, and that name must be an image target.
      if (settings.mTargetNames.size() != 1 || !present.image) {
        logger.log(Messages::kMapRecordingNeedsOneImageTarget);
        return false;
      }
      if (!isValidMapTargetName(settings.mMapTargetName)) {
        logger.log(Messages::kInvalidMapTargetName);
        return false;
      }
      config.mConfigMapTargetCreatorTargetName.mValue = settings.mMapTargetName;
      if (!KYRVision::IsDirectory(settings.mMapTargetOutputPath)) {
        logger.log(Messages::kMapTargetFolderMissing);
        return false;
      }
      config.mConfigMapTargetCreatorOutputPath.mValue = settings.mMapTargetOutputPath;
      // Enabled only after every generation check has passed.
      config.mConfigMapTargetCreatorEnabled.mValue = true;
    }
    // A loaded map target must be the only target.
    if (present.map && settings.mTargetNames.size() > 1) {
      logger.log(Messages::kMultipleMapTargets);
      return false;
    }
  }

  config.mConfigDebugEnabled.mValue = false;
  config.mDetectSinkNodeEnabled.mValue = false;
  config.mTrackerSinkNodeEnabled.mValue = false;
  config.mConfigTargetPath.mValue = settings.mTargetDataPath;
  config.mConfigTargetNames.mValue = settings.mTargetNames;
  // The file-based inputs are cleared; the calibration and frames come through the interface
  // instead.
  config.mCalibrationPath.mValue.clear();
  config.mConfigSequencePlayMode.mValue.clear();
  config.mConfigSequenceImagePath.mValue.clear();
  config.mConfigSequenceImageResolution.mValue.clear();
  config.mConfigSequenceLoopEnabled.mValue = true;
  config.mConfigExtendedTrackerEnabled.mValue = mapTargetsInvolved;
  config.mConfigMapTargetTrackerEnabled.mValue = present.map;
  config.mDetectThreadedMode.mValue = true;
  config.mDetectImageTargetEnabled.mValue = present.image;
  config.mDetectQRCodeEnabled.mValue = present.qrCode;
  config.mDetectCADTargetEnabled.mValue = false;
  config.mTrackerImageTargetEnabled.mValue = present.image;
  config.mTrackerQRCodeTargetEnabled.mValue = present.qrCode;
  config.mTrackerCADTargetEnabled.mValue = false;
  // The pose smoother runs only when no map target is involved, while the extended tracker runs
  // exactly when one is.
  config.mTrackerPoseSmootherEnabled.mValue = !mapTargetsInvolved;
  return true;
}

}  // namespace HALVORN
