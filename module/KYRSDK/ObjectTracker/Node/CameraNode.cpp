#include "KYRSDK/ObjectTracker/Node/CameraNode.h"

#include <chrono>
#include <limits>
#include <thread>
#include <utility>

#include "KYRSDK/Config/FrameworkConfig.h"
#include "KYRSDK/Tools/Recorder.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Core/SoleOwner.h"
#include "KYRVision/Image/ColorConversion.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {
namespace {

// The configured level count is kept as an 8-bit count, as the target
// models do, and a count of 0 still gives level 0.
std::uint8_t PyramidLevelCount(std::int32_t configured) {
  const auto levels = std::uint8_t(configured);
  return levels == 0 ? 1 : levels;
}

}  // namespace

CameraNode::CameraNode(std::string name, bool threaded, const FrameworkConfig* config)
    : ProcessNode(std::move(name), threaded), mConfig(config) {
  if (mConfig->mRecorderEnabled.mValue) mRecorder = std::make_unique<Recorder>();
}

CameraNode::~CameraNode() {
  join();
  // The recorder's destructor finishes a running recording.
}

void CameraNode::setSource(std::int32_t source, std::int32_t resolutionType) {
  mSource = source;
  mResolutionType = resolutionType;
}

bool CameraNode::initialize() {
  KYR_PROFILE_SCOPE("initialize");
  mDelayMs = mConfig->mConfigCameraConstantTimeOffsetInMS.mValue;
  return true;
}

void CameraNode::sleepForDelay() const {
  // Longer delays than INT64_MAX nanoseconds cannot be expressed; they sleep that long.
  constexpr std::int64_t kLongestMs = std::numeric_limits<std::int64_t>::max() / 1000000;
  if (mDelayMs > kLongestMs)
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()));
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(mDelayMs));
}

void CameraNode::process() {
  KYR_PROFILE_SCOPE("process");
  TargetFrameState& state = *mFrameState;
  if (state.mCurrentKey.load() == mLastKey) return;
  if (mConfig->mConfigCameraConstantTimeOffsetInMS.mValue > 0 && mDelayMs > 0) sleepForDelay();
  mLastKey = state.mCurrentKey.load();

  // A frame evicted before this pass is skipped, and not taken again.
  FrameRecord record;
  if (!state.mFrames.find(mLastKey.mFrameId, record)) return;

  const std::uint8_t levels = PyramidLevelCount(mConfig->mTrackerImageTargetPyramidLevel.mValue);
  const double factor = mConfig->mTrackerImageTargetPyramidDownScale.mValue;
  std::shared_ptr<KYRVision::ImagePyramid> pyramid = takePyramid(levels, factor);
  // A frame too small for the level count gets no output; consumers already
  // handle a frame without camera data.
  if (!pyramid->build(record.mGrayImage)) return;

  CameraNodeData output;
  output.mKey = mLastKey;
  output.mGrayImage = record.mGrayImage;
  output.mColorImage = record.mColorImage;
  output.mText = record.mText;
  output.mAttachment = record.mAttachment;

  if (mConfig->mConfigDebugEnabled.mValue) state.mDebugImage = KYRVision::ConvertGrayToRGB(pyramid->getImage(0));
  if (mConfig->mRecorderEnabled.mValue && mRecording) mRecorder->addFrame(record.mColorImage, 0.0);

  output.mPyramid = std::move(pyramid);
  state.mCameraOutput.push(mLastKey, output);
}

std::shared_ptr<KYRVision::ImagePyramid> CameraNode::takePyramid(std::uint8_t levels, double factor) {
  for (const auto& kept : mPyramids)
    if (KYRVision::IsSoleOwner(kept) && kept->getRequestedNumLevels() == levels &&
        kept->getDownSamplingFactor() == factor)
      return kept;
  auto pyramid = std::make_shared<KYRVision::ImagePyramid>(levels, factor);
  if (mPyramids.size() < kKeptPyramids) {
    mPyramids.push_back(pyramid);
  } else {
    mPyramids[mNextReplacedPyramid] = pyramid;
    mNextReplacedPyramid = (mNextReplacedPyramid + 1) % kKeptPyramids;
  }
  return pyramid;
}

bool CameraNode::startRecording() {
  if (mRecording) return true;
  mRecording = beginRecording();
  return mRecording;
}

bool CameraNode::beginRecording() {
  if (!mRecorder) mRecorder = std::make_unique<Recorder>();
  // Without a calibration there is nothing to write as "calibration.json".
  if (!mFrameState || !mFrameState->mCamera) return false;

  RecorderSettings settings = mRecorder->getSettings();
  settings.mOutputFolder = mConfig->mRecorderOutputFolderPath.mValue;
  settings.mThreaded = mConfig->mRecorderThreadedMode.mValue;
  settings.mSaveGray = mConfig->mRecorderSaveGrayImage.mValue;
  settings.mSaveCSV = mConfig->mRecorderSaveCSV.mValue;
  settings.mFrameRate = mConfig->mRecorderFixedFrameRate.mValue;
  mRecorder->setSettings(settings);
  return mRecorder->startRecording(*mFrameState->mCamera);
}

bool CameraNode::stopRecording() {
  if (!mRecording) return false;
  mRecording = false;
  return mRecorder->stopRecording();
}

}  // namespace KYRSDK
