/*
 * Runs the mapper step of the SLAM graph: database seeding, relocalisation of lost tracking,
 * creation of queued keyframes, then local bundle adjustment. Each stage copies the maps table
 * under the map mutex and then works through the copied map pointers. Relocalisation goes from
 * corner detection to a keyframe-database vote, to descriptor matching against that keyframe's
 * observations, to PnP RANSAC. Each created keyframe also enters the database, so later
 * relocalisations can vote for it. Without a successful initialize(), process() only seeds and
 * relocalises.
 */
#include "KYRSDK/SLAM/Framework/MapperNode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "KYRSDK/SLAM/Mapper/DescriptorMatching.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// Fixed, so runs with the mapper inline repeat exactly.
constexpr std::uint32_t kRansacSeed = 5489;

}  // namespace

MapperNode::MapperNode(std::string name, bool threaded, std::mutex* mapMutex, const SLAMConfig& config)
    : ProcessNode(std::move(name), threaded), mConfig(config), mMapMutex(mapMutex) {
  // initialize() later replaces the threshold with one in normalised units.
  mPnPRansac.parameters.threshold = 1.0;
  mPnPRansac.parameters.refineMinIterations = 2;
  mPnPRansac.parameters.refineMaxIterations = 5;
  mPnPRansac.seed(kRansacSeed);
}

// The thread may be inside process(): it ends before the members go.
MapperNode::~MapperNode() { join(); }

bool MapperNode::initialize() {
  if (!mFrameState || !mFrameState->mCamera) return false;
  const KYRVision::Camera* camera = mFrameState->mCamera.get();
  mKeyframeCreator = std::make_unique<KeyframeCreator>(camera, mMapMutex);
  MapOptimizer::Parameters optimizer;
  optimizer.mode = MapOptimizer::kLocalWindow;
  optimizer.robust = true;
  optimizer.huberScalePixels = 3.0;
  mMapOptimizer = std::make_unique<MapOptimizer>(camera, optimizer);
  // RANSAC works in normalised coordinates, so the pixel threshold is divided by fx; for example,
  // 4 px with fx = 500 gives 0.008.
  mPnPRansac.parameters.threshold = mRelocalisation.mInlierThreshold / mFrameState->mCamera->fx();
  mPnPRansac.parameters.maxIterations = mRelocalisation.mMaxIterations;
  mPnPRansac.parameters.refine = mRelocalisation.mRefine;
  return true;
}

void MapperNode::process() {
  KYR_PROFILE_SCOPE("process");
  if (!mFrameState) return;
  // Every map is seeded before any is relocalised, so a map that has just got its first keyframe
  // can already win the vote.
  const auto maps = copyMaps();
  for (const auto& entry : maps) seedKeyframeDatabase(*entry.second);
  for (const auto& entry : maps) relocalizeByCoarseToFineMethod(*entry.second);

  // With creation off (a loaded map target) the requests stay queued.
  if (!mConfig.mConfigMapperCreateKeyframeEnabled.mValue || !mKeyframeCreator || mKeyframeCreator->isBusy() ||
      !createRequestedKeyframes())
    return;
  // Reached only when at least one keyframe was added in this step; otherwise no map is adjusted.
  KYR_PROFILE_SCOPE("BundleAdjustment");
  for (const auto& entry : copyMaps()) {
    Map& map = *entry.second;
    // Maps with fewer than 3 keyframes are left unadjusted.
    if (map.mKeyframes.size() < 3) continue;
    mMapOptimizer->optimize(map, *mMapMutex);
    map.mVersion.fetch_add(1);
  }
}

bool MapperNode::createRequestedKeyframes() {
  KYR_PROFILE_SCOPE("createRequestedKeyframes");
  if (!mFrameState || !mKeyframeCreator) return false;
  SLAMFrameState& state = *mFrameState;
  KeyframeRequestQueue requests;
  {
    // Requests queued from now on wait for the next step.
    std::lock_guard<std::mutex> lock(*mMapMutex);
    // An empty queue returns before any map is copied.
    if (state.mKeyframeRequests.empty()) return false;
    // The swap empties the shared queue under the lock and hands its requests to this step.
    requests.swap(state.mKeyframeRequests);
  }
  bool added = false;
  // std::map gives name order. Requests for a name not in the table are discarded along with the
  // local queue.
  for (const auto& [name, sharedMap] : copyMaps()) {
    Map& map = *sharedMap;
    // Equal keys keep their queue order. A frame that has left the
    // histories, or that makes no keyframe, drops its request. So does a
    // frame too near a keyframe made since it was queued: when the mapper is
    // late, the tracker asks for one keyframe per frame, and keyframes a frame
    // apart triangulate points over too short a baseline.
    for (auto [request, end] = requests.equal_range(name); request != end; ++request) {
      MapTrackResult track;
      SLAMFrameInput input;
      // Short-circuiting runs the selector only for frames still in both histories, and creates a
      // keyframe only after the selector says yes.
      if (!state.mTrackResults.find(request->second.mFrameId, track) ||
          !state.mFrameInputs.find(request->second.mFrameId, input) ||
          !mKeyframeSelector.needNewKeyframe(map, track) || !mKeyframeCreator->createFromFrame(map, input, track))
        continue;
      map.mVersion.fetch_add(1);
      added = true;
      // The new keyframe is looked up under the id generator's value and indexed for
      // relocalisation.
      const auto keyframe = map.mKeyframes.find(map.mKeyframeIdGenerator);
      if (keyframe != map.mKeyframes.end()) mKeyframeDatabase.addKeyframe(keyframe->second);
    }
  }
  return added;
}

std::vector<std::pair<std::string, std::shared_ptr<Map>>> MapperNode::copyMaps() const {
  std::lock_guard<std::mutex> lock(*mMapMutex);
  std::vector<std::pair<std::string, std::shared_ptr<Map>>> maps;
  // Entries with a null map pointer are left out.
  for (const auto& entry : mFrameState->mMaps)
    if (entry.second) maps.emplace_back(entry.first, entry.second);
  return maps;
}

void MapperNode::seedKeyframeDatabase(const Map& map) {
  // Applies only to a map with exactly one keyframe, and only while the database has no tree.
  // Later keyframes enter through createRequestedKeyframes.
  if (map.mKeyframes.size() != 1 || mKeyframeDatabase.tree()) return;
  const auto keyframe = map.mKeyframes.find(map.mKeyframeIdGenerator);
  if (keyframe != map.mKeyframes.end()) mKeyframeDatabase.addKeyframe(keyframe->second);
}

void MapperNode::relocalizeByCoarseToFineMethod(const Map& map) {
  if (!mFrameState) return;
  SLAMFrameState& state = *mFrameState;
  // An empty history gives an untracked record.
  if (state.mTrackResults.latest().mTracked || !mKeyframeDatabase.hasDescriptors()) return;
  // A copy, so its shared pointer keeps the pyramid alive during relocalisation.
  const SLAMFrameInput input = state.mFrameInputs.latest();
  if (!input.mPyramid) return;

  KYRVision::SE3 worldToCamera;
  if (!relocalizeFrame(map, *input.mPyramid, worldToCamera)) return;
  MapTrackResult result;
  result.mMapName = map.mName;
  // The SLAM node may have moved on since the input was taken.
  result.mKey = state.mCurrentKey.load();
  result.mPose = worldToCamera;
  state.mRelocalisationResults.push(result.mKey, result);
}

bool MapperNode::relocalizeFrame(const Map& map, const KYRVision::ImagePyramid& pyramid,
                                 KYRVision::SE3& worldToCamera) {
  KYR_PROFILE_SCOPE("relocalizeByCoarseToFineMethod");
  if (!mFrameState || !mFrameState->mCamera || !mKeyframeDatabase.hasDescriptors() || pyramid.getNumLevels() == 0)
    return false;
  const RelocalisationParameters& p = mRelocalisation;

  std::vector<Keypoint> queries;
  {
    KYR_PROFILE_SCOPE("FeatureDetection");
    const KYRVision::ImageGray& image = pyramid.getImage(0);
    // Built once with the first image's size and the grid settings; later calls reuse it.
    if (!mCornerDetector)
      mCornerDetector =
          std::make_unique<CornerDetector>(p.mMaxCorners, Eigen::Vector2i(p.mGridColumns, p.mGridRows),
                                           Eigen::Vector2i(image.width(), image.height()), p.mMinCornerDistance);
    const std::vector<KYRVision::FastCorner>& corners = mCornerDetector->run(pyramid, p.mPyramidLevels);
    if (corners.empty()) return false;
    queries = QueryKeypoints(corners);
  }

  MapElementId keyframeId;
  {
    KYR_PROFILE_SCOPE("FeatureQuery");
    std::vector<KYRVision::BinaryDescriptor> descriptors;
    // Every descriptor of every query goes into one flat list for the database vote.
    for (const Keypoint& query : queries)
      descriptors.insert(descriptors.end(), query.mDescriptors.begin(), query.mDescriptors.end());
    const std::vector<srrg_hbst::ImageScore> scores =
        mKeyframeDatabase.getImageScores(descriptors, p.mMaxDescriptorDistance);
    if (scores.empty()) return false;
    // Most votes; the first of equals.
    const auto best = std::max_element(scores.begin(), scores.end(),
                                       [](const auto& a, const auto& b) { return a.mVotes < b.mVotes; });
    // The winning image identifier becomes the keyframe id, with 0 in the second field.
    keyframeId = MapElementId{std::int64_t(best->mImageIdentifier), 0};
  }

  std::vector<DescriptorMatch> matches;
  std::vector<MapElementId> candidatePoints;
  {
    KYR_PROFILE_SCOPE("FeatureMatching");
    std::vector<const std::vector<KYRVision::BinaryDescriptor>*> candidates;
    // candidatePoints and candidates grow together, so a match's candidate index finds its map
    // point id. A keyframe without observations gives no candidates.
    const auto observations = map.mKeyframeObservations.find(keyframeId);
    if (observations != map.mKeyframeObservations.end()) {
      for (const MapElementId& observationId : observations->second) {
        const auto observation = map.mObservations.find(observationId);
        if (observation == map.mObservations.end()) continue;
        candidatePoints.push_back(observation->second.mMapPointID);
        candidates.push_back(&observation->second.mDescriptors);
      }
    }
    matches = MatchToCandidates(queries, candidates, p.mMaxDescriptorDistance);
  }

  KYR_PROFILE_SCOPE("PnP");
  // Checked before matches whose map point is gone are skipped, so data can hold fewer pairs than
  // mMinCorrespondences.
  if (matches.size() < p.mMinCorrespondences) return false;
  PnPRansac::Correspondences data;
  data.reserve(matches.size());
  const KYRVision::Camera& camera = *mFrameState->mCamera;
  for (const DescriptorMatch& match : matches) {
    const auto point = map.mMapPoints.find(candidatePoints[match.mCandidateIndex]);
    if (point == map.mMapPoints.end()) continue;
    // Pairs the world position with the pixel unprojected to normalised coordinates, the units of
    // the PnP threshold.
    data.add(point->second.mPos, camera.unproject(queries[match.mQueryIndex].mPos));
  }
  // One round over all pairs, at least 5 inliers, refinement keeping max(4, m/2).
  if (!mPnPRansac.run(data)) return false;
  // Written only when RANSAC succeeds; on false, worldToCamera is left as it was.
  worldToCamera = mPnPRansac.bestModel;
  return true;
}

}  // namespace SLAM
}  // namespace KYRSDK
