/*
 * Keeps a buffer of past frames with the poses of their tracked image targets and restores lost
 * targets from it. buffer stores a thumbnail and the found results of a frame when something
 * changed, dropping the oldest frame beyond kBufferCapacity. restorePosition picks the most
 * similar buffered frame holding a candidate and copies it under the lock. It then validates the
 * copy by tracking without the lock, writes the poses found back into the buffer and records the
 * restoration. initialize must run first: without a camera there is no tracker and nothing is ever
 * restored. Public methods take mMutex; the private helpers expect it held.
 */
#include "KYRSDK/ObjectTracker/Detector/Relocator/Relocator.h"

#include <iterator>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRSDK/ObjectTracker/Tracker/Image/ImageTargetTrackerImpl.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Geometry/SE3.h"
#include "KYRVision/Image/ImagePyramid.h"

namespace KYRSDK {

// Only the first three pyramid levels get tracker settings; the entries of levels 3 and 4 are
// zero.
RelocatorParameters MakeRelocatorParameters() {
  RelocatorParameters parameters;
  parameters.mBlurThumbnails = true;
  parameters.mThumbnailWidth = 40;
  parameters.mRestoreSimilarity = 0.85;
  parameters.mBufferSimilarity = 0.97;
  parameters.mTranslationChange = 0.02;
  parameters.mRotationChange = 0.03;
  parameters.mTrackerTopLevel = 2;
  parameters.mTrackerMaxRMSEInPixel = 3.0;
  parameters.mTrackerSearchRadius = {2, 4, 5, 0, 0};
  parameters.mTrackerMaxPoints = {80, 50, 40, 0, 0};
  parameters.mTrackerMinInliers = {40, 20, 15, 0, 0};
  parameters.mSimilarityMode = 0;
  parameters.mThumbnailResizeMode = 1;
  parameters.mLastRestoredFrameId = -1;
  return parameters;
}

Relocator::Relocator(const RelocatorParameters& parameters)
    : mParameters(parameters), mLastRestoredFrameId(parameters.mLastRestoredFrameId) {}

Relocator::~Relocator() = default;

void Relocator::initialize(const TrackingModelTable& models, std::shared_ptr<KYRVision::Camera> camera,
                           double pyramidScale) {
  std::lock_guard<std::mutex> guard(mMutex);
  // The old tracker goes first, so a call without a camera leaves none.
  mTracker.reset();
  mCamera = std::move(camera);
  mPyramidScale = pyramidScale;
  if (!mCamera) return;
  // The tracker gets the raw camera pointer; mCamera holds the shared camera for as long as the
  // relocator keeps it.
  mTracker = std::make_unique<ImageTargetTrackerImpl>(mCamera.get());
  // Initialised with its own defaults: the level cameras and the matchers'
  // search radii are set then, so the radii below only set border margins.
  mTracker->initialize(pyramidScale);
  ImageTargetTrackerParameters& tracker = mTracker->mParameters;
  tracker.mTopLevel = mParameters.mTrackerTopLevel;
  tracker.mSearchRadius = mParameters.mTrackerSearchRadius;
  tracker.mMaxPoints = mParameters.mTrackerMaxPoints;
  tracker.mMinInliers = mParameters.mTrackerMinInliers;
  tracker.mMaxRMSEInPixel = mParameters.mTrackerMaxRMSEInPixel;
  for (const auto& entry : models) mTracker->addTarget(entry.second.get());
}

void Relocator::buffer(const FrameKey& key, const KYRVision::ImagePyramid& pyramid, const TargetResults& results,
                       bool force) {
  KYR_PROFILE_SCOPE("buffer");
  std::lock_guard<std::mutex> guard(mMutex);
  // The frame just restored shows the poses the relocator itself gave.
  if (key.mFrameId == mLastRestoredFrameId && !force) return;

  // Only targets with status kTargetFound are stored; a frame without any is never buffered.
  std::map<std::string, const TrackerTargetResult*> tracked;
  for (const auto& [name, result] : results)
    if (result.mStatus == kTargetFound) tracked.emplace(name, &result);
  if (tracked.empty()) return;

  KYRVision::ImageGray thumbnail = thumbnailOf(pyramid);
  if (thumbnail.empty()) return;
  // The first frame of an empty buffer is always kept; later ones only when changedSinceNewest
  // finds a change, unless forced.
  if (!force && !mFrames.empty() && !changedSinceNewest(tracked, thumbnail)) return;

  // A full buffer drops its oldest frame and reuses it: copying into its
  // point maps reuses their nodes instead of allocating a thousand new ones.
  RelocatorBufferedFrame frame;
  if (mFrames.size() >= kBufferCapacity) {
    frame = std::move(mFrames.front());
    mFrames.pop_front();
  }
  frame.mKey = key;
  frame.mThumbnail = std::move(thumbnail);
  // A reused frame still holds the dropped frame's results: entries of targets not tracked now are
  // erased, the others overwritten in place below.
  for (auto stored = frame.mResults.begin(); stored != frame.mResults.end();)
    stored = tracked.count(stored->first) ? std::next(stored) : frame.mResults.erase(stored);
  for (const auto& [name, result] : tracked) frame.mResults[name] = *result;
  mFrames.push_back(std::move(frame));
  // Updated only once getVisualizationData has created the record.
  if (mVisualization) mVisualization->mLastBufferedFrameId = key.mFrameId;
}

bool Relocator::changedSinceNewest(const std::map<std::string, const TrackerTargetResult*>& tracked,
                                   const KYRVision::ImageGray& thumbnail) const {
  // Needs a non-empty buffer, which buffer checks first. Squared distances spare the square root:
  // a translation change of 0.02 allows a squared move of 0.0004. A target new since the newest
  // frame counts as a change, one stored there but lost now does not.
  const RelocatorBufferedFrame& newest = mFrames.back();
  const double maxSquaredMove = mParameters.mTranslationChange * mParameters.mTranslationChange;
  for (const auto& [name, result] : tracked) {
    const auto stored = newest.mResults.find(name);
    if (stored == newest.mResults.end()) return true;
    const KYRVision::SE3& before = stored->second.mPose;
    if ((before.mTranslation - result->mPose.mTranslation).squaredNorm() > maxSquaredMove) return true;
    if (KYRVision::RotationAngleBetween(before.mSO3, result->mPose.mSO3) > mParameters.mRotationChange) return true;
  }
  // Nothing moved: only a changed picture is worth keeping.
  return compareThumbnails(newest.mThumbnail, thumbnail, mParameters.mSimilarityMode) < mParameters.mBufferSimilarity;
}

const RelocatorBufferedFrame* Relocator::mostSimilarFrame(const KYRVision::ImageGray& thumbnail,
                                                          const CandidateSet& candidates) const {
  KYR_PROFILE_SCOPE("restoreSimilarityFrame");
  const RelocatorBufferedFrame* best = nullptr;
  double bestScore = 0.0;
  // Newest first, so the newest of equally similar frames wins.
  for (auto frame = mFrames.rbegin(); frame != mFrames.rend(); ++frame) {
    bool holdsCandidate = false;
    // A frame qualifies when it holds a result for at least one candidate; with no candidates none
    // does and the result is null.
    for (const std::string& name : candidates) holdsCandidate = holdsCandidate || frame->mResults.count(name) != 0;
    if (!holdsCandidate) continue;
    const double score = compareThumbnails(thumbnail, frame->mThumbnail, mParameters.mSimilarityMode);
    // The first qualifying frame is taken whatever its score, even -2, and only a strictly higher
    // score replaces it. The winner must then beat mRestoreSimilarity: with 0.85, a best score of
    // exactly 0.85 gives null.
    if (!best || score > bestScore) {
      best = &*frame;
      bestScore = score;
    }
  }
  return best && bestScore > mParameters.mRestoreSimilarity ? best : nullptr;
}

namespace {

// The frame with the candidates' results only: what validation needs.
RelocatorBufferedFrame CandidatesOf(const RelocatorBufferedFrame& frame, const Relocator::CandidateSet& candidates) {
  // Result entries of targets that are not candidates are left out.
  RelocatorBufferedFrame copy;
  copy.mKey = frame.mKey;
  copy.mThumbnail = frame.mThumbnail;
  for (const auto& [name, result] : frame.mResults)
    if (candidates.count(name)) copy.mResults.emplace(name, result);
  return copy;
}

}  // namespace

std::optional<RelocatorBufferedFrame> Relocator::restoreSimilarityFrame(const KYRVision::ImageGray& thumbnail,
                                                                        const CandidateSet& candidates) const {
  std::lock_guard<std::mutex> guard(mMutex);
  const RelocatorBufferedFrame* frame = mostSimilarFrame(thumbnail, candidates);
  if (!frame) return std::nullopt;
  return CandidatesOf(*frame, candidates);
}

Relocator::TargetResults Relocator::validateResultWithTracker(RelocatorBufferedFrame& frame,
                                                              const KYRVision::ImagePyramid& pyramid,
                                                              const CandidateSet& candidates) {
  KYR_PROFILE_SCOPE("validateResultWithTracker");
  TargetResults restored;
  // Without a tracker, as after initialize without a camera, nothing is restored.
  if (!mTracker) return restored;
  for (auto& [name, result] : frame.mResults) {
    if (!candidates.count(name)) continue;
    // What the tracker found in an earlier validation may be hundreds of
    // frames old: tracking starts from the buffered pose and points.
    mTracker->resetTarget(name);
    mTracker->setTargetPose(name, frame.mKey, result.mPose);
    mTracker->mSeedPoints = result.mPoints;
    mTracker->track(pyramid, frame.mKey, {name});
    const TargetRuntimeData* state = mTracker->findTarget(name);
    // Only a target the tracker followed down to level 0 counts; any other keeps its buffered
    // entry in frame.
    if (!state || !state->mLevelTracked[0]) continue;
    result.mPose = state->mPose;
    result.mStatus = kTargetFound;
    // Moves the result out of frame, leaving frame's entry of a restored target moved-from;
    // inliers, RMSE and points stay those of the buffered frame.
    restored[name] = std::move(result);
  }
  return restored;
}

Relocator::Restoration Relocator::restorePosition(const CameraNodeData& cameraData, const CandidateSet& candidates) {
  KYR_PROFILE_SCOPE("restorePosition");
  static const KYRVision::ImagePyramid kNoPyramid;
  // Without a pyramid the empty static one gives an empty thumbnail, and the attempt ends before
  // any frame is chosen.
  const KYRVision::ImagePyramid& pyramid = cameraData.mPyramid ? *cameraData.mPyramid : kNoPyramid;
  const std::int64_t frameId = cameraData.mKey.mFrameId;

  KYRVision::ImageGray thumbnail;
  RelocatorBufferedFrame chosen;
  {
    std::lock_guard<std::mutex> guard(mMutex);
    // An empty buffer returns before the attempt is counted.
    if (mFrames.empty()) return {};
    if (frameId == mLastRestoredFrameId + 1) ++mStatistics.mAttemptsAfterRestoration;
    ++mStatistics.mRestoreAttempts;
    if (mVisualization) mVisualization->mAttemptedFrameId = frameId;

    thumbnail = thumbnailOf(pyramid);
    if (thumbnail.empty()) return {};
    const RelocatorBufferedFrame* similar = mostSimilarFrame(thumbnail, candidates);
    if (!similar) return {};
    ++mStatistics.mSimilarFrames;
    // A copy, so the lock can be released while tracking even if buffer drops the source frame
    // meanwhile.
    chosen = CandidatesOf(*similar, candidates);
  }

  // Tracking takes long; the tracker node keeps buffering meanwhile.
  TargetResults restored = validateResultWithTracker(chosen, pyramid, candidates);

  std::lock_guard<std::mutex> guard(mMutex);
  // The frame may have left the buffer while this thread tracked.
  if (RelocatorBufferedFrame* buffered = findFrame(chosen.mKey.mFrameId)) {
    // Only the pose is written back, so a later restoration from this frame starts from the pose
    // found now.
    for (const auto& [name, result] : restored) {
      const auto entry = buffered->mResults.find(name);
      if (entry != buffered->mResults.end()) entry->second.mPose = result.mPose;
    }
  }
  // One restored target is enough for a 1.
  if (mVisualization) mVisualization->mRestored = restored.empty() ? 0 : 1;
  if (restored.empty()) return {};

  if (mVisualization && mVisualization->mEnabled) {
    mVisualization->mCurrentThumbnail = thumbnail.clone();
    mVisualization->mBufferedThumbnail = chosen.mThumbnail.clone();
    mVisualization->mRestoredFrameId = frameId;
    mVisualization->mSourceFrameId = chosen.mKey.mFrameId;
  }
  ++mStatistics.mRestorations;
  // buffer skips this frame id unless forced, since its results came from the relocator and not
  // from the tracker node.
  mLastRestoredFrameId = frameId;
  return {chosen.mKey, std::move(restored)};
}

// Linear search over the buffer, first match wins; the caller holds mMutex.
RelocatorBufferedFrame* Relocator::findFrame(std::int64_t frameId) {
  for (RelocatorBufferedFrame& frame : mFrames)
    if (frame.mKey.mFrameId == frameId) return &frame;
  return nullptr;
}

Relocator::VisualizationData Relocator::getVisualizationData() {
  std::lock_guard<std::mutex> guard(mMutex);
  // From this first call on, buffer and restorePosition keep the record current; the caller gets a
  // copy with the present buffer size.
  if (!mVisualization) mVisualization = std::make_unique<VisualizationData>();
  VisualizationData snapshot = *mVisualization;
  snapshot.mBufferedFrameCount = mFrames.size();
  return snapshot;
}

void Relocator::countDetections(std::int32_t count) {
  std::lock_guard<std::mutex> guard(mMutex);
  mStatistics.mDetections += count;
}

RelocatorStatistics Relocator::statistics() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mStatistics;
}

std::size_t Relocator::bufferedFrameCount() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mFrames.size();
}

std::int64_t Relocator::lastRestoredFrameId() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mLastRestoredFrameId;
}

std::deque<FrameKey> Relocator::bufferedKeys() const {
  std::lock_guard<std::mutex> guard(mMutex);
  std::deque<FrameKey> keys;
  for (const RelocatorBufferedFrame& frame : mFrames) keys.push_back(frame.mKey);
  return keys;
}

std::optional<RelocatorBufferedFrame> Relocator::findBufferedFrame(std::int64_t frameId) const {
  std::lock_guard<std::mutex> guard(mMutex);
  for (const RelocatorBufferedFrame& frame : mFrames)
    if (frame.mKey.mFrameId == frameId) return frame;
  return std::nullopt;
}

std::size_t Relocator::registeredTargetCount() const {
  std::lock_guard<std::mutex> guard(mMutex);
  // Zero before initialize, or after an initialize without a camera.
  return mTracker ? mTracker->targets().size() : 0;
}

double Relocator::pyramidScale() const {
  std::lock_guard<std::mutex> guard(mMutex);
  return mPyramidScale;
}

}  // namespace KYRSDK
