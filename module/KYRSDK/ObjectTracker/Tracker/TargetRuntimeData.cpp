/*
 * Keeps one image target's candidate keypoint lists and per-point states between frames. The
 * constructor fills every level's list from the grid's spread order. Before each frame, prepare
 * reorders each searched level's list by last frame's point states and then clears those states
 * and the per-level results. getCandidates must run before clearPass, because it reads the states
 * that clearPass resets.
 */
#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"

#include <algorithm>
#include <cassert>

#include "KYRSDK/ObjectTracker/Target/TargetTrackingModel.h"
#include "KYRVision/Core/Profiling.h"

namespace KYRSDK {

TargetRuntimeData::TargetRuntimeData(const ImageTargetTrackingModel& model)
    : mName(model.mName), mModel(&model), mGrid(model) {
  resetLevelResults();
  const std::vector<std::uint64_t>& spread = mGrid.spreadOrder();
  const std::size_t count = std::min<std::size_t>(spread.size(), std::size_t(mCandidateLimit));
  // Every level starts with the same prefix. For example, with 3000 ids in the spread order and
  // the default limit, each level gets the first 1000.
  for (auto& candidates : mCandidates) candidates.assign(spread.begin(), spread.begin() + count);
  // Only level-0 ids that the model holds with second id part 255 get a point state, so mPoints
  // can be smaller than the lists.
  for (std::uint64_t id : mCandidates[0])
    if (model.mPoints.count(MapElementId{std::int64_t(id), 255})) mPoints.emplace(id, TargetPointState());
}

void TargetRuntimeData::resetLevelResults() {
  mInlierCount.fill(0);
  mLevelTracked.fill(false);
  mRMSE.fill(DBL_MAX);
  mCounters.fill(TrackingLevelCounters());
}

void TargetRuntimeData::getCandidates(std::int8_t level) {
  KYR_PROFILE_SCOPE("getCandidates");
  assert(level >= 0 && level < kLevels);
  std::vector<std::uint64_t>& candidates = mCandidates[level];
  // After the clear, the list holds exactly the ids in mPoints, so ids without a point state drop
  // out. For example, inlier 7, untried 3 and rejected 5 become 7, 3, 5.
  if (candidates.empty()) return;
  // One walk over the map (its nodes are scattered in memory); the three
  // groups keep the map's order within themselves.
  candidates.clear();
  mUntried.clear();
  mRejected.clear();
  for (const auto& [id, point] : mPoints) {
    const std::int32_t state = point.mState[level];
    if (state == TargetPointState::kInlier)
      candidates.push_back(id);
    else if (state == TargetPointState::kNotTried)
      mUntried.push_back(id);
    else
      mRejected.push_back(id);
  }
  candidates.insert(candidates.end(), mUntried.begin(), mUntried.end());
  candidates.insert(candidates.end(), mRejected.begin(), mRejected.end());
}

void TargetRuntimeData::prepare(std::uint8_t topLevel) {
  KYR_PROFILE_SCOPE("prepare");
  // A topLevel of 9 orders levels 0 to 4.
  const int top = std::min<int>(topLevel, kLevels - 1);
  for (int level = 0; level <= top; ++level) getCandidates(std::int8_t(level));
  clearPass();
}

void TargetRuntimeData::clearPass() {
  for (auto& [id, point] : mPoints)
    if (point.mState[0] != TargetPointState::kNotTried) point = TargetPointState();
  resetLevelResults();
}

}  // namespace KYRSDK
