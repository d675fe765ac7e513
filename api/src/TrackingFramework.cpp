/*
 * Implements the public tracking interface on top of the single FrameworkContext that every call
 * fetches. The setters only store values in the context's settings. initialize checks them with
 * validateTargets, which also writes the core configuration, then takes the framework, builds the
 * camera from the calibration and clears any image source. After that, frames arrive either from
 * an activated image source through process() or as the caller's images. The getters read back
 * results, map data and the last processed image, converting axes through ResultConversion.
 * Destroying any TrackingFramework resets the shared context and clears the log history.
 */
#include "HALVORN/TrackingFramework.h"

#include <cstring>
#include <limits>

#include "FrameworkContext.h"
#include "KYRSDK/ObjectTracker/ObjectTrackerFramework.h"
#include "KYRSDK/ObjectTracker/Target/TargetManager.h"
#include "KYRVision/File/FileSystem.h"
#include "Logger.h"
#include "Messages.h"
#include "ResultConversion.h"
#include "Validation.h"

namespace HALVORN {
namespace {

FrameworkContext& Context() { return FrameworkContext::getInstance(); }

// Readiness first, then the caller's frame; each refusal is logged.
template <typename Convert>
bool ProcessCallerFrame(FrameworkContext& context, Convert&& convert) {
  if (!checkFrameworkReady(context, true)) return false;
  FrameIntake::Frame frame;
  // A failed conversion is reported as an empty image, whatever its cause.
  if (!convert(frame)) {
    Logger::getInstance().log(Messages::kEmptyImage);
    return false;
  }
  return context.processFrame(frame.mColor, frame.mGray);
}

std::string CurrentMapName(const FrameworkSettings& settings) {
  // While map generation is on, the map being built is the generation's named target. Otherwise
  // the first requested target is used, or an empty name when none were given, which makes the map
  // getters return nothing.
  if (settings.mMapTargetGenerationEnabled) return settings.mMapTargetName;
  return settings.mTargetNames.empty() ? std::string() : settings.mTargetNames.front();
}

}  // namespace

TrackingFramework::TrackingFramework() = default;

// Every instance shares the same context, so destroying one resets the state every other instance
// sees.
TrackingFramework::~TrackingFramework() {
  Context().reset();
  Logger::getInstance().clearHistory();
}

bool TrackingFramework::setCameraCalibration(const CameraCalibration& calibration) {
  if (!validateCameraCalibration(calibration)) {
    Logger::getInstance().log(Messages::kCalibrationNotSet);
    return false;
  }
  // Only stored here; initialize builds the camera from it on its next call.
  Context().mSettings.mCalibration = calibration;
  return true;
}

bool TrackingFramework::setTargetDataPath(const std::string& path) {
  if (!KYRVision::IsDirectory(path)) {
    Logger::getInstance().log(Messages::kInvalidTargetDataPath, path);
    return false;
  }
  // validateTargets checks the folder again at initialize.
  Context().mSettings.mTargetDataPath = path;
  return true;
}

bool TrackingFramework::setTargetNames(const std::vector<std::string>& names) {
  // Accepted without checks; the names are checked against the data path only at initialize.
  Context().mSettings.mTargetNames = names;
  return true;
}

bool TrackingFramework::enableMapTargetGeneration(bool enable, const std::string& targetName,
                                                  const std::string& outputFolder) {
  FrameworkContext& context = Context();
  // Refused only when the framework is ready and its state is other than Idle.
  if (checkFrameworkReady(context, false) &&
      context.mFramework->getState() != FrameworkState::Idle) {
    Logger::getInstance().log(Messages::kPropertyAfterInitialization);
    return false;
  }
  context.mSettings.mMapTargetGenerationEnabled = enable;
  context.mSettings.mMapTargetName = targetName;
  context.mSettings.mMapTargetOutputPath = outputFolder;
  return true;
}

bool TrackingFramework::initialize() {
  FrameworkContext& context = Context();
  Logger& logger = Logger::getInstance();
  // A second call is refused while a ready framework exists. A refused validation happens before
  // the framework, camera or image source are touched.
  if (context.mFramework && checkFrameworkReady(context, false)) {
    logger.log(Messages::kAlreadyInitialized);
    return false;
  }
  logger.log(Messages::kInitializing);
  if (!validateTargets(context.mSettings, context.mConfig)) {
    logger.log(Messages::kConfigurationRejected);
    return false;
  }
  context.takeFramework();
  context.mCamera = std::make_shared<KYRVision::Camera>(context.mSettings.mCalibration);
  // The frame state, when present, shares the same camera object that image sources built later
  // receive.
  if (auto state = context.mFramework->getFrameState()) state->mCamera = context.mCamera;
  // A source activated before this call is dropped and must be activated again.
  context.mImageSource.reset();
  const bool initialized = context.mFramework->initialize();
  logger.log(initialized ? Messages::kInitialized : Messages::kInitializeFailed);
  return initialized;
}

bool TrackingFramework::process() {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  if (!context.mImageSource) {
    Logger::getInstance().log(Messages::kNoImageSource);
    return false;
  }
  const KYRVision::ImageRGB image = context.mImageSource->getImage();
  if (!image.empty()) return context.processImage(image);
  // The source ended or failed and said why; the next call asks it again.
  Logger::getInstance().log(Messages::kEmptySourceImage);
  // Once the state is Stopped and the last image is dropped, getTrackingResult falls back to
  // untracked entries and getLastProcessedImage reports that no image is kept.
  context.mFramework->setState(FrameworkState::Stopped);
  context.dropLastProcessedImage();
  return false;
}

bool TrackingFramework::process(const Image<3>& image) {
  FrameworkContext& context = Context();
  return ProcessCallerFrame(context, [&](FrameIntake::Frame& frame) { return context.mIntake.fromRGB(image, frame); });
}

bool TrackingFramework::process(const Image<4>& image) {
  FrameworkContext& context = Context();
  return ProcessCallerFrame(context, [&](FrameIntake::Frame& frame) {
    // The RGBA conversion reads the camera's size from context.mCamera, which initialize built.
    const Eigen::Vector2i cameraSize(context.mCamera->width(), context.mCamera->height());
    return context.mIntake.fromRGBA(image, cameraSize, frame);
  });
}

void TrackingFramework::stop() {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return;
  context.mFramework->stop();
  Logger::getInstance().log(Messages::kFrameworkStopped);
}

std::unordered_map<std::string, TrackingResult> TrackingFramework::getTrackingResult() const {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return {};
  std::unordered_map<std::string, TrackingResult> results;
  // Core results are used only while running. If there is one result per requested name (for
  // example 3 names and 3 results), they are returned as they are.
  if (context.mFramework->getState() == FrameworkState::Running) {
    results = convertTrackingResults(context.mFramework->getTrackingResults());
    if (results.size() == context.mSettings.mTargetNames.size()) return results;
  }
  const auto state = context.mFramework->getFrameState();
  if (!state || !state->mTargetManager) return results;
  // Otherwise, each target the manager knows but the core did not report is added as untracked,
  // stamped with the last frame id.
  for (const auto& [name, information] : state->mTargetManager->getTargetInformation()) {
    if (results.count(name)) continue;
    TrackingResult& untracked = results[name];
    untracked.mName = name;
    untracked.mType = information.mType;
    untracked.mTracked = 0;
    untracked.mFrameId = context.mLastFrameId;
  }
  return results;
}

std::vector<TrackingResult> TrackingFramework::getConcurrentTrackingResult(std::uint8_t maxCount) const {
  std::vector<TrackingResult> tracked;
  for (const auto& [name, result] : getTrackingResult()) {
    // The count check comes before the tracked test, so at most maxCount entries are returned, and
    // none for 0. Which entries are kept follows the map's iteration order.
    if (tracked.size() >= maxCount) break;
    if (result.mTracked != 0) tracked.push_back(result);
  }
  return tracked;
}

Image<3> TrackingFramework::getLastProcessedImage() const {
  FrameworkContext& context = Context();
  Image<3> out;
  if (!checkFrameworkReady(context, true)) return out;
  // The lock guards the kept image for the whole copy.
  std::unique_lock<std::mutex> lock(context.mLastImageMutex);
  if (!context.mLastProcessedImage) {
    // Not under the lock: the log callback may call back into the interface.
    lock.unlock();
    Logger::getInstance().log(Messages::kNoLastImage);
    return out;
  }
  const KYRVision::ImageRGB& kept = *context.mLastProcessedImage;
  // Only width * 3 bytes of each row are copied, so any row padding is dropped. For example, 640 x
  // 480 gives a stride of 1920 and 921600 bytes.
  const std::size_t rowBytes = std::size_t(kept.width()) * 3;
  // Appended row by row: one pass, nothing zeroed first.
  out.mData.reserve(rowBytes * std::size_t(kept.height()));
  for (int y = 0; y < kept.height(); ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(kept.row(y));
    out.mData.insert(out.mData.end(), row, row + rowBytes);
  }
  out.mWidth = kept.width();
  out.mHeight = kept.height();
  out.mChannels = 3;
  out.mStride = std::int32_t(rowBytes);
  return out;
}

std::vector<Point3D> TrackingFramework::getMapPoints() const {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return {};
  const std::string mapName = CurrentMapName(context.mSettings);
  // An empty map name yields an empty list rather than a core query.
  if (mapName.empty()) return {};
  std::vector<Point3D> points;
  for (const auto& sample : context.mFramework->getMapPoints(mapName, context.mSettings.mMapPointSamplingStep))
    points.push_back(convertMapPoint(sample));
  return points;
}

std::uint64_t TrackingFramework::getMapVersion() const {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return 0;
  const std::string mapName = CurrentMapName(context.mSettings);
  // 0 covers both a framework that is not ready and the case with no map name.
  return mapName.empty() ? 0 : context.mFramework->getMapVersion(mapName);
}

bool TrackingFramework::saveMapTarget() {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  return context.mFramework->runMapTargetCreator();
}

std::unordered_map<std::string, TargetInformation> TrackingFramework::getTargetInformation() const {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return {};
  const auto state = context.mFramework->getFrameState();
  if (!state || !state->mTargetManager) return {};
  return state->mTargetManager->getTargetInformation();
}

bool TrackingFramework::setTargetInformation(const std::unordered_map<std::string, TargetInformation>& information) {
  FrameworkContext& context = Context();
  if (!checkFrameworkReady(context, true)) return false;
  std::unordered_map<std::string, TargetInformation> accepted;
  // The whole update is refused at the first bad entry; the manager receives nothing until every
  // entry passes.
  for (const auto& [key, entry] : information) {
    if (key != entry.mName) {
      Logger::getInstance().log(Messages::kTargetNameMismatch, key, entry.mName);
      return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
      // Equal minimum and maximum on an axis is allowed; only a minimum above the maximum is
      // refused.
      if (entry.mMin[axis] > entry.mMax[axis]) {
        Logger::getInstance().log(Messages::kTargetDimensionNegative, key);
        return false;
      }
    }
    accepted.emplace(key, entry);
  }
  const auto state = context.mFramework->getFrameState();
  // Also false when there is no frame state or no target manager.
  return state && state->mTargetManager && state->mTargetManager->setTargetInformation(accepted);
}

CADModel TrackingFramework::getCADModel() const { return CADModel(); }

CameraCalibration TrackingFramework::getCameraCalibration() {
  FrameworkContext& context = Context();
  // Before initialize, or without a camera, the defaults are returned, not a calibration passed to
  // setCameraCalibration.
  if (!checkFrameworkReady(context, true) || !context.mCamera) return FrameworkSettings::DefaultCalibration();
  const KYRVision::Camera& camera = *context.mCamera;
  CameraCalibration calibration;
  calibration.mWidth = camera.width();
  calibration.mHeight = camera.height();
  calibration.mFx = camera.fx();
  calibration.mFy = camera.fy();
  calibration.mCx = camera.cx();
  calibration.mCy = camera.cy();
  const auto& d = camera.distortion();
  // Distortion leaves in the order k1, k2, p1, p2, k3.
  calibration.mDistortion = {d.mK1, d.mK2, d.mP1, d.mP2, d.mK3};
  return calibration;
}

int TrackingFramework::getFrameworkState() const {
  FrameworkContext& context = Context();
  // Reports 0 whenever the framework is not ready; otherwise it reports the state's integer value.
  return checkFrameworkReady(context, false) ? static_cast<int>(context.mFramework->getState()) : 0;
}

std::string TrackingFramework::getVersion() const { return "1.2.1"; }
std::string TrackingFramework::getSupportedTargetVersion() const { return "0.0"; }

}  // namespace HALVORN
