/*
 * Detects registered image targets from scratch. addTarget loads every target's keypoint
 * descriptors into one shared tree under an 8-bit target index. detect then finds FAST corners on
 * pyramid level 0, drops those inside squares around points of tracked targets, matches the rest
 * against the tree, ranks the candidates by votes and fits each one's plane-to-image homography by
 * progressive RANSAC. Corners, matches and results sit in member buffers reused per frame, so each
 * detect call replaces the previous frame's records. detect returns false until setCamera has
 * given it a camera.
 */
#include "KYRSDK/ObjectTracker/Detector/Image/DetectorBinaryImpl.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "KYRSDK/ObjectTracker/Framework/TargetStatus.h"
#include "KYRVision/Core/Profiling.h"
#include "KYRVision/Geometry/PoseFromHomography.h"

namespace KYRSDK {
namespace {

// The corner detector's fixed search: the configured threshold key is not used.
constexpr std::int32_t kCornerThreshold = 25;
// Worker threads handed to the tree's match call.
constexpr std::uint8_t kMatchThreads = 4;
constexpr std::uint32_t kRansacSeed = 5489;
constexpr std::int32_t kBalancedBitSplit = 1;
// A new name is refused once 256 names are stored, so the indices it can take run from 0 to 255.
constexpr std::size_t kMaxTargetIndex = 255;

// Progressive RANSAC per detection: short rounds over growing pools.
constexpr std::uint64_t kDetectMinIterations = 100;
constexpr std::uint64_t kDetectMaxIterations = 300;
constexpr std::uint64_t kDetectRoundMinIterations = 50;
constexpr std::uint64_t kDetectRoundMaxIterations = 200;
// One pool per 30 correspondences, plus one: 75 correspondences give 75 / 30 + 1 = 3 pools.
constexpr std::size_t kCorrespondencesPerPool = 30;

// Four fields come from the parameters and the rest are fixed; detect later overwrites the
// threshold and the iteration limits for each frame.
DetectorBinaryImpl::RansacParameters InitialRansacParameters(const DetectorParameters& p) {
  DetectorBinaryImpl::RansacParameters r;
  r.normalize = p.homographyNormalization;
  r.method = p.homographyMethod;
  r.threshold = p.homographyErrThreshold;
  r.confidence = 0.99;
  r.initialOutlierRatio = 0.5;
  r.minIterations = p.homographyMinIter;
  r.maxIterations = 5000;
  r.stopInlierRatio = 0.9;
  r.refine = true;
  r.poolCount = 5;
  r.minPoolSize = 15;
  r.poolGrowth = 0;
  r.roundMinIterations = 50;
  r.roundMaxIterations = 200;
  r.maxRoundsWithoutGain = 3;
  return r;
}

}  // namespace

// This reads mParameters while the object is still being built; that works because mParameters is
// declared before mRansacParameters and so already holds its defaults.
DetectorBinaryImpl::DetectorBinaryImpl() : mRansacParameters(InitialRansacParameters(mParameters)) {
  // A fixed seed makes the RANSAC samples repeat from run to run until seedRansac changes it.
  mRansac.seed(kRansacSeed);
  applyParameters();
}

void DetectorBinaryImpl::setCamera(std::shared_ptr<const KYRVision::Camera> camera) { mCamera = std::move(camera); }

void DetectorBinaryImpl::applyParameters() {
  // Any other method value keeps the method set before.
  if (mParameters.homographyMethod == 0 || mParameters.homographyMethod == 1)
    mRansacParameters.method = mParameters.homographyMethod;
  mRansacParameters.normalize = mParameters.homographyNormalization;
  mRansacParameters.threshold = mParameters.homographyErrThreshold;
  mRansacParameters.minIterations = mParameters.homographyMinIter;
  // The RANSAC holds its own copy of the settings, so changes reach it only through assignments
  // like this one.
  mRansac.parameters = mRansacParameters;
  // The mask follows the camera only when a camera is set; buildMask later sizes it to each frame.
  if (mCamera && (mMask.width() != mCamera->width() || mMask.height() != mCamera->height()))
    mMask = KYRVision::ImageGray(mCamera->width(), mCamera->height(), KYRVision::PixelGray{{0}});
}

bool DetectorBinaryImpl::addTarget(const ImageTargetDetectableData* target, bool train) {
  if (!target) return false;
  // Target indices are 8 bits wide.
  if (!mTargets.count(target->mName) && mTargets.size() > kMaxTargetIndex) return false;
  mTargets[target->mName] = target;
  std::vector<KYRVision::BinaryDescriptor> descriptors;
  descriptors.reserve(target->mKeypoints.size());
  // Descriptors are pushed in keypoint order, so descriptor i is keypoint i; estimateTarget relies
  // on this when it indexes mKeypoints with a match's keypoint.
  for (const ImageTargetKeypoint& keypoint : target->mKeypoints) descriptors.push_back(keypoint.mDescriptor);
  // A new name takes the next index; a name added again keeps its own, so its
  // descriptors never vote for another target. A target without keypoints
  // adds nothing to the tree but keeps its index.
  const std::uint32_t index =
      mTargetIndices.try_emplace(target->mName, std::uint8_t(mTargets.size() - 1)).first->second;
  mTree.addDescriptors(descriptors, index);
  // Training on every add retrains the whole tree; a batch is cheaper added with train false and
  // then trained once.
  return train ? trainTree() : true;
}

bool DetectorBinaryImpl::trainTree() { return mTree.train(kBalancedBitSplit); }

bool DetectorBinaryImpl::prepareCornerDetector(int width, int height) {
  // The detector is built on first use with fixed settings.
  if (!mCornerDetector) {
    mCornerDetector = std::make_unique<KYRVision::FastCornerDetector>();
    mCornerDetector->withDescriptors = true;
    mCornerDetector->adaptiveThreshold = true;
    mCornerDetector->buildRotationTable = true;
    mCornerDetector->threshold = kCornerThreshold;
    mCornerDetector->minThreshold = 3;
    mCornerDetector->maxHalvings = 3;
    if (!mCornerDetector->configure(mParameters.fastGridBinSizeColumns, mParameters.fastGridBinSizeRows,
                                    std::int64_t(mParameters.fastExpectedRawCorners),
                                    mParameters.minDistanceBetweenCorners)) {
      // Dropping a detector that failed to configure makes the next call build and configure it
      // again.
      mCornerDetector.reset();
      return false;
    }
  }
  // Caller frames keep their own size: a new size needs a new grid.
  if (mCornerDetectorSize != Eigen::Vector2i(width, height)) {
    // On failure the stored size stays unchanged, so the next frame tries the grid again.
    if (!mCornerDetector->initialize(width, height, 0, 0)) return false;
    mCornerDetectorSize = Eigen::Vector2i(width, height);
  }
  return true;
}

void DetectorBinaryImpl::buildMask(const TrackerNodeData& tracked, int width, int height) {
  // A new size reallocates the mask; the same size only zeroes it row by row.
  if (mMask.width() != width || mMask.height() != height)
    mMask = KYRVision::ImageGray(width, height, KYRVision::PixelGray{{0}});
  else
    for (int y = 0; y < height; ++y) std::memset(&mMask.at(0, y), 0, std::size_t(width));

  const int half = mParameters.maskSquareSize / 2;
  for (const auto& entry : tracked.mEntries) {
    // Only entries with status 2 or above mask their points.
    if (entry.second.mStatus < 2) continue;
    for (const auto& point : entry.second.mPoints) {
      // Each point is placed by the first entry of its mPosition.
      const Eigen::Vector2d& position = point.second.mPosition[0];
      // Truncation toward zero, as the tracker's pixels are rounded.
      const int x = int(position.x() + 0.5), y = int(position.y() + 0.5);
      // Squares that cross the border are skipped whole, not clipped: with half 5, a point at x =
      // 3 masks nothing.
      if (x - half < 0 || y - half < 0 || x + half >= width || y + half >= height) continue;
      // Each square is 2 * half + 1 pixels wide: maskSquareSize 11 gives half 5 and an 11 x 11
      // square.
      for (int v = y - half; v <= y + half; ++v) std::memset(&mMask.at(x - half, v), 255, std::size_t(2 * half + 1));
    }
  }
}

void DetectorBinaryImpl::keepUnmaskedCorners() {
  mKeptCorners.clear();
  for (const KYRVision::FastCorner& corner : mCornerDetector->corners) {
    const int x = int(corner.x), y = int(corner.y);
    // Corners without a descriptor, or outside the mask, are dropped; of the rest, only the first
    // descriptor is kept.
    if (corner.descriptors.empty() || x < 0 || y < 0 || x >= mMask.width() || y >= mMask.height()) continue;
    if (mMask.at(x, y)[0] != 0) continue;
    mKeptCorners.push_back({Eigen::Vector2d(corner.x, corner.y), corner.descriptors.front()});
  }
}

bool DetectorBinaryImpl::matchKeptCorners() {
  {
    KYR_PROFILE_SCOPE("Binary Tree - set query");
    mQueryDescriptors.clear();
    // The query descriptors keep the order of mKeptCorners, so a match's query index is its corner
    // index.
    for (const KeptCorner& corner : mKeptCorners) mQueryDescriptors.push_back(corner.descriptor);
    mTree.makeQueryMatchables(mQueryDescriptors, mQueries);
  }
  KYR_PROFILE_SCOPE("Binary Tree - match");
  mMatches.clear();
  mTree.match(mQueries, mMatches, mParameters.descriptorMinDist, kMatchThreads);
  // The matchables are released right after matching, so mQueries holds none between frames.
  mTree.releaseMatchables(mQueries);

  // Each reference names one stored descriptor: its keypoint and target.
  mKeypointMatches.clear();
  for (const srrg_hbst::BinaryMatch& match : mMatches)
    for (const std::uint64_t object : match.mReferenceObjects) {
      const auto identity = mTree.identify(object);
      // References the tree cannot identify are dropped, as are query indices past the kept
      // corners.
      if (!identity || match.mQueryObject >= mKeptCorners.size()) continue;
      mKeypointMatches.push_back(
          {std::uint32_t(match.mQueryObject), identity->descriptorIndex, identity->imageIdentifier, match.mDistance});
    }
  // This counts tree matches, not references; one match may add several keypoint matches above.
  return mMatches.size() >= mParameters.minInlierForGoodDetect;
}

bool DetectorBinaryImpl::detect(const std::unordered_set<std::string>& candidates,
                                const KYRVision::ImagePyramid& pyramid, const TrackerNodeData& tracked) {
  KYR_PROFILE_SCOPE("detect");
  // Clearing first means results() holds only this frame, even when detect returns false early.
  mResults.clear();
  mKeptCorners.clear();
  mKeypointMatches.clear();
  if (pyramid.getNumLevels() == 0 || mTargets.empty() || candidates.empty() || !mCamera) return false;
  const KYRVision::ImageGray& frame = pyramid.getImage(0);
  if (frame.empty()) return false;

  {
    KYR_PROFILE_SCOPE("FAST Corner Detection");
    if (!prepareCornerDetector(frame.width(), frame.height()) ||
        !mCornerDetector->detect(frame, 1, false, nullptr, pyramid.getDownSamplingFactor()))
      return false;
  }
  buildMask(tracked, frame.width(), frame.height());
  keepUnmaskedCorners();
  // Too few corners cannot reach enough matches, so matching is skipped.
  if (mKeptCorners.size() < mParameters.minInlierForGoodDetect) return false;
  if (!matchKeptCorners()) return false;

  // The inlier threshold in normalised units; progressive RANSAC is always on.
  mRansacParameters.threshold = mParameters.homographyErrThreshold * mCamera->inverseFocalLength().x();
  mRansacParameters.minIterations = kDetectMinIterations;
  mRansacParameters.maxIterations = kDetectMaxIterations;
  mRansacParameters.roundMinIterations = kDetectRoundMinIterations;
  mRansacParameters.roundMaxIterations = kDetectRoundMaxIterations;
  // These limits stay in mRansacParameters after detect; applyParameters restores only the
  // threshold and minIterations.
  mRansac.parameters = mRansacParameters;

  // At most maxCandidates names, the first by name, so the choice is repeatable.
  std::vector<std::string> subset(candidates.begin(), candidates.end());
  // Sorting before truncating keeps the same maxCandidates names whatever the set's iteration
  // order.
  std::sort(subset.begin(), subset.end());
  if (subset.size() > mParameters.maxCandidates) subset.resize(mParameters.maxCandidates);

  int counter = 0;
  for (const std::string& name : rankTargetsByMatches(subset)) {
    // The post-increment lets counters 0 to lastTargetCounter pass, so 6 allows 7 targets.
    if (counter++ > mParameters.lastTargetCounter) break;
    const auto target = mTargets.find(name);
    if (target == mTargets.end()) continue;
    KYR_PROFILE_SCOPE("Compute Homography");
    // at() cannot throw here, since the ranking returns only names that have an index.
    estimateTarget(name, *target->second, mTargetIndices.at(name), frame);
  }
  return true;
}

std::vector<std::string> DetectorBinaryImpl::rankTargetsByMatches(const std::vector<std::string>& candidates) const {
  // One vote slot per target index.
  std::vector<std::size_t> votes(mTargetIndices.size(), 0);
  for (const KeypointMatch& match : mKeypointMatches)
    if (match.target < votes.size()) ++votes[match.target];

  std::vector<std::pair<std::size_t, std::string>> ranked;
  for (const std::string& name : candidates) {
    const auto index = mTargetIndices.find(name);
    if (index == mTargetIndices.end() || !mTargets.count(name)) continue;
    const std::size_t count = votes[index->second];
    // A target needs strictly more votes than the limit, and a negative limit counts as 0: with
    // 15, it needs 16 votes.
    if (count > std::size_t(std::max(mParameters.minMatchesPerTarget, 0))) ranked.emplace_back(count, name);
  }
  // Ties go to the smaller name, which keeps the order repeatable.
  std::sort(ranked.begin(), ranked.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
  std::vector<std::string> names;
  for (auto& entry : ranked) names.push_back(std::move(entry.second));
  return names;
}

void DetectorBinaryImpl::estimateTarget(const std::string& name, const ImageTargetDetectableData& target,
                                        std::uint32_t index, const KYRVision::ImageGray& frame) {
  mTargetMatches.clear();
  for (const KeypointMatch& match : mKeypointMatches)
    if (match.target == index && match.keypoint < target.mKeypoints.size()) mTargetMatches.push_back(match);
  // A homography needs 4 correspondences; with fewer, the target gets no record in results, not
  // even a failure.
  if (mTargetMatches.size() < 4) return;

  // Best matches first: the progressive pools grow from them.
  std::stable_sort(mTargetMatches.begin(), mTargetMatches.end(),
                   [](const KeypointMatch& a, const KeypointMatch& b) { return a.distance < b.distance; });
  mCorrespondences.clear();
  mCorrespondences.reserve(mTargetMatches.size());
  for (const KeypointMatch& match : mTargetMatches)
    mCorrespondences.add(target.mKeypoints[match.keypoint].mObjPos,
                         mCamera->unproject(mKeptCorners[match.corner].position));

  mRansacParameters.poolCount = mCorrespondences.size() / kCorrespondencesPerPool + 1;
  mRansac.parameters = mRansacParameters;
  const bool found = mRansac.runProgressive(mCorrespondences);

  KYR_PROFILE_SCOPE("Pose Estimation");
  const std::uint64_t inliers = mRansac.bestResiduals.inlierCount();
  ImageTargetDetection detection;
  // Inliers must exceed the limit: with 15, at least 16 are needed; a failed pose conversion also
  // counts as a failure.
  if (!found || inliers <= mParameters.minInlierForGoodDetect ||
      !KYRVision::PoseFromHomography(mRansac.bestModel, detection.mPose)) {
    storeFailure(name);
    return;
  }
  detection.mName = name;
  detection.mHomography = mRansac.bestModel;
  detection.mRMSE = mRansac.bestResiduals.cost;
  detection.mInlierCount = inliers;
  mResults[name] = detection;

  if (mParameters.writeImage) {
    std::vector<KeypointMatch> inlierMatches;
    // Inlier indices follow the correspondence order, which is mTargetMatches' order.
    for (const KYRVision::CorrespondenceIndex i : mRansac.bestResiduals.inliers)
      inlierMatches.push_back(mTargetMatches[i]);
    writeDebugImage(target, frame, detection.mPose, inlierMatches);
  }
}

// The failure record keeps a zero homography and no inliers, and its RMSE is the inlier threshold
// in normalised units, e.g. 0.008 with fx = 500.
void DetectorBinaryImpl::storeFailure(const std::string& name) {
  ImageTargetDetection failure;
  failure.mName = name;
  failure.mRMSE = mParameters.homographyErrThreshold * mCamera->inverseFocalLength().x();
  mResults[name] = failure;
}

}  // namespace KYRSDK
