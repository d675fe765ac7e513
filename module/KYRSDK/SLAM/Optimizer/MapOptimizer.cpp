/*
 * Bundle-adjusts a map by copying the keyframe poses and map points a problem needs into
 * ProblemBlocks, adding one reprojection residual per observation that points at those copies, and
 * solving with Ceres on the copies. buildLocalProblem and buildGlobalProblem fill the same
 * ProblemBlocks through addResidual, which also records which points stay fixed. optimize picks a
 * builder by mode, sets the solver options and writes the copies back only under the map mutex,
 * and only when both input and output are finite. Ids are sorted before residuals are added, so
 * two copies of one map give the same solution.
 */
#include "KYRSDK/SLAM/Optimizer/MapOptimizer.h"

#include <ceres/ceres.h>

#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>
#include <vector>

#include "KYRSDK/SLAM/Optimizer/MapOptimizerReprojectionError.h"
#include "KYRVision/Camera/Camera.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {
namespace SLAM {
namespace {

// Counts ids walked below the newest, including ids whose keyframe is missing; the walk can stop
// sooner, at a keyframe that shares no points.
constexpr int kMaxWindowKeyframes = 10;
// Window ranks 0 to 3 keep free poses; from rank 4 on, both pose blocks are held constant.
constexpr int kMaxFreeWindowPoses = 4;

template <typename Table, typename Key>
const typename Table::mapped_type* Find(const Table& table, const Key& key) {
  const auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// How many of the points have an observation in the keyframe.
int CountSharedPoints(const Map& map, const MapElementIdSet& points, const MapElementId& keyframeId) {
  int count = 0;
  for (const MapElementId& pointId : points) {
    const auto* views = Find(map.mMapPointKeyframeObservations, pointId);
    if (views == nullptr) {
      continue;
    }
    const MapElementId* observationId = Find(*views, keyframeId);
    // A point counts only when its observation record still exists, not merely its
    // keyframe-to-observation entry.
    if (observationId != nullptr && map.mObservations.count(*observationId) != 0) {
      ++count;
    }
  }
  return count;
}

// Ids in counter order: hash-table order differs between copies of a map,
// and the residual order must not change the solution.
std::vector<MapElementId> SortedIds(const MapElementIdSet& ids) {
  std::vector<MapElementId> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end(), [](const MapElementId& a, const MapElementId& b) { return a.mId < b.mId; });
  return sorted;
}

// Runs on the solved copies, so a non-finite pose or point never reaches the map even when Ceres
// reports a usable solution.
bool AllFinite(const MapOptimizer::ProblemBlocks& blocks) {
  for (const auto& [id, pose] : blocks.poses) {
    if (!pose.mSO3.coeffs().allFinite() || !pose.mTranslation.allFinite()) {
      return false;
    }
  }
  for (const auto& [id, point] : blocks.points) {
    if (!point.allFinite()) {
      return false;
    }
  }
  return true;
}

}  // namespace

MapOptimizer::MapOptimizer(const KYRVision::Camera* camera) : MapOptimizer(camera, Parameters()) {}

MapOptimizer::MapOptimizer(const KYRVision::Camera* camera, const Parameters& parameters)
    : mParameters(parameters), mCamera(camera) {
  assert(camera != nullptr);
}

void MapOptimizer::addResidual(ceres::Problem& problem, const Keyframe& keyframe, const MapPoint& point,
                               const MapPointObservation& observation, bool holdPoint, ProblemBlocks& blocks) const {
  // try_emplace copies a keyframe's pose and a point's position only the first time each id
  // appears; later residuals share that copy, so Ceres sees one parameter block per keyframe and
  // per point.
  auto [pose, newPose] = blocks.poses.try_emplace(keyframe.mID, keyframe.mPoseWorldToCamera);
  auto [position, newPoint] = blocks.points.try_emplace(point.mID, point.mPos);
  // A point held by any residual stays held: constantPoints is only added to here, and the
  // builders fix every id in it after all residuals exist.
  if (holdPoint) {
    blocks.constantPoints.insert(point.mID);
  }
  ceres::LossFunction* loss = nullptr;
  if (mParameters.robust) {
    // The Huber scale is converted from pixels to the normalised image plane, where the residuals
    // live: e.g. 3 pixels with fx = 500 gives 3 * 0.002 = 0.006.
    loss = new ceres::HuberLoss(mParameters.huberScalePixels * mCamera->inverseFocalLength().x());
  }
  double* rotation = pose->second.mSO3.coeffs().data();
  problem.AddResidualBlock(ReprojectionError::Create(observation.mPosInCam.x(), observation.mPosInCam.y()), loss,
                           rotation, pose->second.mTranslation.data(), position->second.data());
  if (newPose) {
    // Set once per pose block, on the residual that created it, after AddResidualBlock has put the
    // block into the problem.
    problem.SetManifold(rotation, new ceres::EigenQuaternionManifold);
  }
  ++blocks.residualCount;
  // Tests the map's own values, not the copies, and stays false once any residual brings in a
  // non-finite value, which makes optimize skip the solve.
  blocks.finite = blocks.finite && observation.mPosInCam.allFinite() && point.mPos.allFinite() &&
                  keyframe.mPoseWorldToCamera.mSO3.coeffs().allFinite() &&
                  keyframe.mPoseWorldToCamera.mTranslation.allFinite();
}

void MapOptimizer::buildLocalProblem(ceres::Problem& problem, const Map& map, ProblemBlocks& blocks) const {
  if (map.mKeyframes.size() < 2) {
    return;
  }
  // The generator's value is taken as the newest keyframe's id; if mKeyframeMapPoints has no entry
  // for it, sharedPoints is empty and the walk stops at the first keyframe it finds.
  const MapElementId newest = map.mKeyframeIdGenerator;
  static const MapElementIdSet kNoPoints;
  const MapElementIdSet* newestPoints = Find(map.mKeyframeMapPoints, newest);
  const MapElementIdSet& sharedPoints = newestPoints != nullptr ? *newestPoints : kNoPoints;

  std::vector<std::pair<const Keyframe*, int>> window;
  // Example: newest id 12 visits ids 12 down to 3, skipping missing ones; the mId - i guard stops
  // at id 0, so newest id 2 visits only 2, 1 and 0.
  for (int i = 0; i < kMaxWindowKeyframes && newest.mId - i >= 0; ++i) {
    const Keyframe* keyframe = Find(map.mKeyframes, MapElementId{newest.mId - i, newest.mTag});
    if (keyframe == nullptr) {
      continue;
    }
    const int count = CountSharedPoints(map, sharedPoints, keyframe->mID);
    window.emplace_back(keyframe, count);
    // The keyframe sharing nothing is still kept, with count 0, so it sorts last; it only ends the
    // walk.
    if (count == 0) {
      break;
    }
  }
  // Stable, so keyframes sharing as many points keep their order by id and a
  // run repeats exactly.
  std::stable_sort(window.begin(), window.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  for (std::size_t rank = 0; rank < window.size(); ++rank) {
    const Keyframe& keyframe = *window[rank].first;
    const MapElementIdSet* observationIds = Find(map.mKeyframeObservations, keyframe.mID);
    if (observationIds == nullptr) {
      continue;
    }
    for (const MapElementId& observationId : SortedIds(*observationIds)) {
      const MapPointObservation* observation = Find(map.mObservations, observationId);
      const MapPoint* point = observation != nullptr ? Find(map.mMapPoints, observation->mMapPointID) : nullptr;
      if (point == nullptr) {
        continue;
      }
      // A point moves only when it is not constant and the newest keyframe sees it; points seen
      // only by other window keyframes anchor those poses.
      const bool holdPoint = point->mConstant || sharedPoints.count(point->mID) == 0;
      addResidual(problem, keyframe, *point, *observation, holdPoint, blocks);
    }
    // A keyframe none of whose observations resolved has no pose block, hence the lookup before
    // fixing it.
    const auto pose = blocks.poses.find(keyframe.mID);
    // Rank comes from the sorted window, so the four keyframes sharing the most points stay free
    // whatever their ids.
    if (rank >= kMaxFreeWindowPoses && pose != blocks.poses.end()) {
      problem.SetParameterBlockConstant(pose->second.mSO3.coeffs().data());
      problem.SetParameterBlockConstant(pose->second.mTranslation.data());
    }
  }
  for (const MapElementId& pointId : blocks.constantPoints) {
    problem.SetParameterBlockConstant(blocks.points.at(pointId).data());
  }
}

void MapOptimizer::buildGlobalProblem(ceres::Problem& problem, const Map& map, ProblemBlocks& blocks) const {
  std::vector<const MapPointObservation*> observations;
  observations.reserve(map.mObservations.size());
  for (const auto& [id, observation] : map.mObservations) {
    observations.push_back(&observation);
  }
  // Ascending mId, for the same reason as SortedIds: the residual order must not follow hash-table
  // order.
  std::sort(observations.begin(), observations.end(),
            [](const MapPointObservation* a, const MapPointObservation* b) { return a->mID.mId < b->mID.mId; });
  for (const MapPointObservation* observationPointer : observations) {
    const MapPointObservation& observation = *observationPointer;
    const Keyframe* keyframe = Find(map.mKeyframes, observation.mKeyframeID);
    const MapPoint* point = Find(map.mMapPoints, observation.mMapPointID);
    if (keyframe == nullptr || point == nullptr) {
      continue;
    }
    // No pose is held constant here; only constant points are fixed.
    addResidual(problem, *keyframe, *point, observation, point->mConstant, blocks);
  }
  for (const MapElementId& pointId : blocks.constantPoints) {
    problem.SetParameterBlockConstant(blocks.points.at(pointId).data());
  }
}

MapOptimizer::Result MapOptimizer::optimize(Map& map, std::mutex& mapMutex) const {
  KYR_PROFILE_SCOPE("MapOptimizer::optimize");
  ceres::Problem problem;
  ProblemBlocks blocks;
  if (mParameters.mode == kLocalWindow) {
    buildLocalProblem(problem, map, blocks);
  } else {
    buildGlobalProblem(problem, map, blocks);
  }
  Result result;
  // Reported even when the solve is skipped: 0 means an empty problem, while a positive count with
  // updated false means non-finite input or a rejected solution.
  result.residualCount = blocks.residualCount;
  // A non-finite value would only make Ceres fail loudly; the map stays as it is.
  if (blocks.residualCount == 0 || !blocks.finite) {
    return result;
  }

  ceres::Solver::Options options;
  options.max_num_iterations = 15;
  options.function_tolerance = 1e-6;
  options.gradient_tolerance = 1e-6;
  options.linear_solver_type = ceres::DENSE_SCHUR;
  options.preconditioner_type = ceres::SCHUR_JACOBI;
  options.sparse_linear_algebra_library_type = ceres::EIGEN_SPARSE;
  options.use_inner_iterations = true;
  // Ceres' own inner ordering walks a graph keyed by block addresses, so runs
  // on two copies of a map would differ. Points, rotations and translations
  // are each an independent set.
  auto innerOrdering = std::make_shared<ceres::ParameterBlockOrdering>();
  for (auto& [id, point] : blocks.points) {
    innerOrdering->AddElementToGroup(point.data(), 0);
  }
  for (auto& [id, pose] : blocks.poses) {
    innerOrdering->AddElementToGroup(pose.mSO3.coeffs().data(), 1);
    innerOrdering->AddElementToGroup(pose.mTranslation.data(), 2);
  }
  options.inner_iteration_ordering = innerOrdering;
  options.logging_type = ceres::SILENT;
  options.minimizer_progress_to_stdout = false;
  // One thread: the mapper shares the machine with tracking, and results must
  // not depend on the worker count.
  options.num_threads = 1;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);
  result.initialCost = summary.initial_cost;
  result.finalCost = summary.final_cost;
  result.iterations = static_cast<int>(summary.iterations.size());
  // Costs and iterations are filled in before this check, so a rejected solve still reports them.
  if (!summary.IsSolutionUsable() || !AllFinite(blocks)) {
    return result;
  }

  // The lock covers only the write-back; building and solving ran without it.
  std::lock_guard<std::mutex> lock(mapMutex);
  for (const auto& [id, pose] : blocks.poses) {
    const auto keyframe = map.mKeyframes.find(id);
    if (keyframe != map.mKeyframes.end()) {
      // Every pose in the problem is written, including held ones, which carry back their
      // unchanged values.
      keyframe->second.mPoseWorldToCamera = pose;
    }
  }
  for (const auto& [id, position] : blocks.points) {
    const auto point = map.mMapPoints.find(id);
    // Held points are skipped, so a constant point's position is never rewritten.
    if (point != map.mMapPoints.end() && blocks.constantPoints.count(id) == 0) {
      point->second.mPos = position;
    }
  }
  // Recomputed for every keyframe, not only those in the problem, so afterwards each
  // camera-to-world pose is the inverse of its world-to-camera pose.
  for (auto& [id, keyframe] : map.mKeyframes) {
    keyframe.mPoseCameraToWorld = keyframe.mPoseWorldToCamera.inverse();
  }
  result.updated = true;
  return result;
}

}  // namespace SLAM
}  // namespace KYRSDK
