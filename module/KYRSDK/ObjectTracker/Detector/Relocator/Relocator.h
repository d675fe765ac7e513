#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "KYRVision/Image/Image.h"

namespace KYRVision {
class Camera;
}

namespace KYRSDK {

class ImageTargetTrackingModel;

// Settings of the relocator and of its own image-target tracker, per pyramid
// level where an array.
struct RelocatorParameters {
  static constexpr int kLevels = 5;

  bool mBlurThumbnails = false;
  std::int32_t mThumbnailWidth = 0;
  double mRestoreSimilarity = 0.0;
  double mBufferSimilarity = 0.0;
  double mTranslationChange = 0.0;
  double mRotationChange = 0.0;  // radians
  std::uint8_t mTrackerTopLevel = 0;
  double mTrackerMaxRMSEInPixel = 0.0;
  std::array<std::uint8_t, kLevels> mTrackerSearchRadius{};
  std::array<std::int32_t, kLevels> mTrackerMaxPoints{};
  std::array<std::int32_t, kLevels> mTrackerMinInliers{};
  std::int32_t mSimilarityMode = 0;
  std::int32_t mThumbnailResizeMode = 0;
  std::int64_t mLastRestoredFrameId = 0;
};

// Restores lost image targets from a buffer of earlier frames. One relocator
// is shared by the detector node (on the detector's thread) and the tracker
// node (on the caller's thread), so every operation takes the relocator's own
// lock.
class Relocator {
 public:
  using TrackingModelTable = std::unordered_map<std::string, std::unique_ptr<ImageTargetTrackingModel>>;

  // What a debug display shows of the last restoration.
  struct VisualizationData {
    std::uint8_t mEnabled = 1;
    std::uint8_t mRestored = 0;
    std::int64_t mRestoredFrameId = -2;
    std::int64_t mSourceFrameId = -1;
    std::int64_t mAttemptedFrameId = -1;
    std::int64_t mLastBufferedFrameId = -1;
    KYRVision::ImageGray mBufferedThumbnail;
    KYRVision::ImageGray mCurrentThumbnail;
  };

  explicit Relocator(const RelocatorParameters& parameters);
  ~Relocator();
  Relocator(const Relocator&) = delete;
  Relocator& operator=(const Relocator&) = delete;

  // Registers every image target with the relocator's own tracker, which
  // works at the given pyramid scale. The models must outlive the relocator.
  void initialize(const TrackingModelTable& models, std::shared_ptr<KYRVision::Camera> camera, double pyramidScale);

  // Created on the first call.
  std::shared_ptr<VisualizationData> getVisualizationData();

  const RelocatorParameters& parameters() const { return mParameters; }
  // What initialize() registered.
  std::size_t registeredTargetCount() const;
  double pyramidScale() const;

 private:
  RelocatorParameters mParameters;
  mutable std::mutex mMutex;
  std::shared_ptr<KYRVision::Camera> mCamera;
  double mPyramidScale = 1.0;
  std::unordered_map<std::string, const ImageTargetTrackingModel*> mTargets;  // not owned
  std::shared_ptr<VisualizationData> mVisualizationData;
};

}  // namespace KYRSDK
