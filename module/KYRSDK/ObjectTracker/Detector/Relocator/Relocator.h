#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "KYRSDK/ObjectTracker/Detector/Relocator/RelocatorBufferedFrame.h"
#include "KYRSDK/ObjectTracker/Framework/CameraNodeData.h"
#include "KYRSDK/ObjectTracker/Framework/FrameKey.h"
#include "KYRSDK/ObjectTracker/Framework/TrackerNodeData.h"
#include "KYRVision/Image/Filters.h"
#include "KYRVision/Image/Image.h"

namespace KYRVision {
class Camera;
class ImagePyramid;
}  // namespace KYRVision

namespace KYRSDK {

class ImageTargetTrackerImpl;
class ImageTargetTrackingModel;

// Settings of the relocator and of its own image-target tracker, per pyramid
// level where an array.
struct RelocatorParameters {
  static constexpr int kLevels = 5;

  bool mBlurThumbnails = false;
  std::int32_t mThumbnailWidth = 0;  // pixels
  double mRestoreSimilarity = 0.0;   // a buffered frame must be more similar than this to be used
  double mBufferSimilarity = 0.0;    // an unmoved frame this similar to the newest is not kept
  double mTranslationChange = 0.0;   // in the units of the target poses
  double mRotationChange = 0.0;      // radians
  std::uint8_t mTrackerTopLevel = 0;
  double mTrackerMaxRMSEInPixel = 0.0;
  std::array<std::uint8_t, kLevels> mTrackerSearchRadius{};
  std::array<std::int32_t, kLevels> mTrackerMaxPoints{};
  std::array<std::int32_t, kLevels> mTrackerMinInliers{};
  std::int32_t mSimilarityMode = 0;       // 0 mean absolute difference, 1 zero-mean NCC
  std::int32_t mThumbnailResizeMode = 0;  // 1 ResizeImage, otherwise the nearest pixel
  std::int64_t mLastRestoredFrameId = 0;
};

// The values the object-tracker framework creates its relocator with.
RelocatorParameters MakeRelocatorParameters();

// Counters kept for diagnostics; nothing reads them to decide anything.
struct RelocatorStatistics {
  std::int32_t mRestorations = 0;
  std::int32_t mDetections = 0;  // status-3 detections the detector node reported
  std::int32_t mRestoreAttempts = 0;
  std::int32_t mSimilarFrames = 0;
  std::int32_t mAttemptsAfterRestoration = 0;  // attempts on the frame right after a restoration
};

// Restores lost image targets from a buffer of earlier frames. While image
// targets are tracked, the tracker node buffers frames (a thumbnail and the
// tracker's results) whenever a target moved or turned, or the picture
// changed; the detector node asks it to restore lost targets before
// detecting them. A restoration finds the buffered thumbnail most similar to
// the current frame's and tracks the lost targets from the poses stored with
// it; those the relocator's own tracker follows to level 0 count as found.
//
// One relocator is shared by the tracker node (caller's thread) and the
// detector node (detector thread). buffer, restorePosition and
// getVisualizationData take the relocator's lock and never overlap; only the
// validation by tracking runs outside it, on a copy of the chosen frame.
class Relocator {
 public:
  static constexpr std::size_t kBufferCapacity = 150;
  using TrackingModelTable = std::unordered_map<std::string, std::unique_ptr<ImageTargetTrackingModel>>;
  using TargetResults = std::map<std::string, TrackerTargetResult>;
  using CandidateSet = std::unordered_set<std::string>;

  // A snapshot of what a debug display shows of the relocator.
  struct VisualizationData {
    std::uint8_t mEnabled = 1;
    std::uint8_t mRestored = 0;  // the last attempt restored a target
    std::int64_t mRestoredFrameId = -2;
    std::int64_t mSourceFrameId = -1;  // buffered frame used for the last restoration
    std::int64_t mAttemptedFrameId = -1;
    std::int64_t mLastBufferedFrameId = -1;
    KYRVision::ImageGray mBufferedThumbnail;  // of the last restoration
    KYRVision::ImageGray mCurrentThumbnail;
    std::size_t mBufferedFrameCount = 0;
  };

  // The outcome of restorePosition: the key of the buffered frame used and
  // the restored targets, or {INT64_MAX, 255} and nothing.
  struct Restoration {
    FrameKey mKey;
    TargetResults mResults;
  };

  explicit Relocator(const RelocatorParameters& parameters);
  ~Relocator();
  Relocator(const Relocator&) = delete;
  Relocator& operator=(const Relocator&) = delete;

  // Registers every image target with the relocator's own tracker, which
  // works at the given pyramid scale. The models and the camera must outlive
  // the relocator. Call before the nodes run.
  void initialize(const TrackingModelTable& models, std::shared_ptr<KYRVision::Camera> camera, double pyramidScale);

  // Keeps the frame when one of its tracked (status-3) targets moved by more
  // than the translation change, turned by more than the rotation change or
  // is new since the newest buffered frame, or when its thumbnail is less
  // similar to that frame's than the buffer similarity. Never keeps the frame
  // just restored (unless forced), a frame without tracked targets or one
  // without a thumbnail. With force, the frame is kept whatever changed. The
  // oldest frame goes beyond 150. Tracker node's thread.
  void buffer(const FrameKey& key, const KYRVision::ImagePyramid& pyramid, const TargetResults& results, bool force);

  // Restores candidates from the buffered frame most similar to the camera
  // data's frame, validated by tracking them from the stored poses. Each
  // restored entry is the buffered result (inliers, RMSE and points of the
  // buffered frame) with the pose found now; the buffered pose is updated
  // too. Detector thread only.
  Restoration restorePosition(const CameraNodeData& cameraData, const CandidateSet& candidates);

  // A copy (holding only the candidates' results) of the buffered frame of a
  // candidate whose thumbnail is most similar to `thumbnail`, when that
  // similarity exceeds the restore similarity. Ties go to the newest frame.
  std::optional<RelocatorBufferedFrame> restoreSimilarityFrame(const KYRVision::ImageGray& thumbnail,
                                                               const CandidateSet& candidates) const;
  // Tracks the frame's candidate targets in the pyramid from their stored
  // poses and point states, each from a fresh tracker state. The entries of
  // those followed to level 0 get the pose found and are moved from `frame`
  // into the result. Empty without a tracker. Detector thread only.
  TargetResults validateResultWithTracker(RelocatorBufferedFrame& frame, const KYRVision::ImagePyramid& pyramid,
                                          const CandidateSet& candidates);

  // The thumbnail of a frame: the pyramid level exactly the thumbnail width
  // wide, or the narrowest level wider resized to that width (level 0 when
  // none is wider), then blurred when set. Empty for an empty pyramid or a
  // thumbnail that would have no rows.
  KYRVision::ImageGray makeThumbnail(const KYRVision::ImagePyramid& pyramid);
  // Similarity of two thumbnails of one size: mode 0 one minus the mean
  // absolute difference over 255 (1 for equal ones), mode 1 the zero-mean
  // normalised cross-correlation mapped to [0, 1]. -2 for another mode,
  // thumbnails of different sizes or without pixels, and in mode 1 for a
  // thumbnail without contrast.
  static double compareThumbnails(const KYRVision::ImageGray& a, const KYRVision::ImageGray& b, std::int32_t mode);

  // Created with its first values on the first call; later restorations and
  // buffered frames update it.
  VisualizationData getVisualizationData();

  // The detector node reports its status-3 detections.
  void countDetections(std::int32_t count);
  RelocatorStatistics statistics() const;
  const RelocatorParameters& parameters() const { return mParameters; }
  std::size_t bufferedFrameCount() const;
  std::int64_t lastRestoredFrameId() const;
  // Keys of the buffered frames, oldest first.
  std::deque<FrameKey> bufferedKeys() const;
  // The buffered frame of that frame id, copied.
  std::optional<RelocatorBufferedFrame> findBufferedFrame(std::int64_t frameId) const;
  // What initialize() registered.
  std::size_t registeredTargetCount() const;
  double pyramidScale() const;

 private:
  // Called with mMutex held.
  KYRVision::ImageGray thumbnailOf(const KYRVision::ImagePyramid& pyramid);
  const RelocatorBufferedFrame* mostSimilarFrame(const KYRVision::ImageGray& thumbnail,
                                                 const CandidateSet& candidates) const;
  bool changedSinceNewest(const std::map<std::string, const TrackerTargetResult*>& tracked,
                          const KYRVision::ImageGray& thumbnail) const;
  RelocatorBufferedFrame* findFrame(std::int64_t frameId);

  RelocatorParameters mParameters;
  mutable std::mutex mMutex;
  // Guarded by mMutex.
  KYRVision::FilterScratch mFilterScratch;
  RelocatorStatistics mStatistics;
  std::int64_t mLastRestoredFrameId;
  std::deque<RelocatorBufferedFrame> mFrames;         // oldest first
  std::unique_ptr<VisualizationData> mVisualization;  // absent until asked for

  // Set by initialize; afterwards read on the detector thread only.
  std::shared_ptr<KYRVision::Camera> mCamera;
  double mPyramidScale = 1.0;
  std::unique_ptr<ImageTargetTrackerImpl> mTracker;
};

}  // namespace KYRSDK
