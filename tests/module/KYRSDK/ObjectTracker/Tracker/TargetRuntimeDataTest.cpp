#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <set>
#include <vector>

#include "KYRSDK/ObjectTracker/Tracker/TargetRuntimeData.h"
#include "ModelPoints.h"

using namespace KYRSDK;
using KYRTest::AddModelPoint;

namespace {

using Ids = std::vector<std::uint64_t>;

}  // namespace

// The bounding box (0, 0)-(120, 100) gives 10 x 10 pixel cells.
TEST(KeypointGrid, SpreadsSweepBySweepOverNonEmptyCells) {
  ImageTargetTrackingModel model(4, 0.5);
  // Cell (0, 0): five points, scores 1 to 5 (ids 0 to 4).
  for (int i = 0; i < 5; ++i) AddModelPoint(model, i, Eigen::Vector2d(i, 0), 1 + i);
  // Cell (3, 2): two points; cell (11, 9): the far corner, on the box's edge.
  AddModelPoint(model, 10, Eigen::Vector2d(35, 25), 7);
  AddModelPoint(model, 11, Eigen::Vector2d(36, 26), 9);
  AddModelPoint(model, 20, Eigen::Vector2d(120, 100), 1);

  const KeypointGrid grid(model);
  EXPECT_EQ(grid.origin(), Eigen::Vector2d(0, 0));
  EXPECT_EQ(grid.size(), Eigen::Vector2d(120, 100));
  EXPECT_EQ(grid.cell(11, 9).size(), 1u);
  EXPECT_EQ(grid.cell(3, 2).size(), 2u);
  EXPECT_EQ(grid.cell(0, 0).size(), 5u);
  // Sweep 0: best of every non-empty cell in row-major order; then the second
  // best of the cells that have one; then cell (0, 0) alone in sweeps 2 to 4.
  EXPECT_EQ(grid.spreadOrder(), (Ids{4, 11, 20, 3, 10, 2, 1, 0}));
}

TEST(KeypointGrid, DegenerateLayoutsBuild) {
  struct Case {
    const char* name;
    std::vector<Eigen::Vector2d> positions;
  };
  const Case cases[] = {
      {"no keypoints", {}},
      {"one keypoint", {{5, 5}}},
      {"vertical line", {{5, 0}, {5, 50}, {5, 100}}},
      {"horizontal line", {{0, 7}, {60, 7}, {120, 7}}},
      {"same position", {{3, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageTargetTrackingModel model(4, 0.5);
    for (std::size_t i = 0; i < c.positions.size(); ++i) AddModelPoint(model, std::int64_t(i), c.positions[i]);
    TargetRuntimeData state(model);
    EXPECT_EQ(state.mGrid.spreadOrder().size(), c.positions.size());
    EXPECT_EQ(std::set<std::uint64_t>(state.mGrid.spreadOrder().begin(), state.mGrid.spreadOrder().end()).size(),
              c.positions.size());
    state.prepare(4);
    for (const auto& candidates : state.mCandidates) EXPECT_EQ(candidates.size(), c.positions.size());
  }
  // A vertical line spreads over the rows of the single column.
  ImageTargetTrackingModel line(4, 0.5);
  for (int i = 0; i < 10; ++i) AddModelPoint(line, i, Eigen::Vector2d(5, 10.0 * i + 1));
  const KeypointGrid grid(line);
  for (int row = 0; row < KeypointGrid::kRows; ++row) EXPECT_EQ(grid.cell(0, row).size(), 1u) << row;
}

TEST(TargetRuntimeData, LargeTargetsStartWithTheFirstThousandSpreadIds) {
  ImageTargetTrackingModel model(4, 0.5);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(0, 640), y(0, 480), score(0, 100);
  for (int i = 0; i < 3000; ++i) AddModelPoint(model, i, Eigen::Vector2d(x(rng), y(rng)), score(rng));

  const TargetRuntimeData state(model);
  const Ids& spread = state.mGrid.spreadOrder();
  ASSERT_EQ(spread.size(), 3000u);
  const Ids first(spread.begin(), spread.begin() + 1000);
  for (const auto& candidates : state.mCandidates) EXPECT_EQ(candidates, first);
  ASSERT_EQ(state.mPoints.size(), 1000u);
  for (std::uint64_t id : first) EXPECT_EQ(state.mPoints.count(id), 1u);
  // The first 120 ids are one per cell: they cover the whole target.
  std::set<std::pair<int, int>> cells;
  for (std::size_t i = 0; i < 120; ++i) {
    const Eigen::Vector2d p = model.mPoints.at(MapElementId{std::int64_t(spread[i]), 255}).mLevelPositions[0];
    cells.insert({int(p.x() / 640 * 11.999), int(p.y() / 480 * 9.999)});
  }
  EXPECT_GT(cells.size(), 110u);
}

TEST(TargetRuntimeData, FreshStateIsEmpty) {
  ImageTargetTrackingModel model(4, 0.5);
  model.mName = "poster";
  AddModelPoint(model, 0, Eigen::Vector2d(1, 2));
  const TargetRuntimeData state(model);
  EXPECT_EQ(state.mName, "poster");
  EXPECT_EQ(state.mFrameKey, FrameKey());
  EXPECT_EQ(state.mExternalKey, FrameKey());
  EXPECT_TRUE(state.mPose.mSO3.coeffs().isApprox(Eigen::Vector4d(0, 0, 0, 1)));
  for (int l = 0; l < TargetRuntimeData::kLevels; ++l) {
    EXPECT_EQ(state.mInlierCount[l], 0u);
    EXPECT_FALSE(state.mLevelTracked[l]);
    EXPECT_EQ(state.mRMSE[l], DBL_MAX);
  }
}

TEST(TargetRuntimeData, CandidatesPutLastInliersFirstAndRejectedPointsLast) {
  ImageTargetTrackingModel model(4, 0.5);
  for (int i = 0; i < 8; ++i) AddModelPoint(model, i, Eigen::Vector2d(10.0 * i, 5.0 * i), i);
  TargetRuntimeData state(model);
  // Level 1: 2 and 6 were inliers, 0 fell below the NCC threshold, 4 was an
  // outlier of the pose update; the others were not tried.
  state.mPoints[2].mState[1] = TargetPointState::kInlier;
  state.mPoints[6].mState[1] = TargetPointState::kInlier;
  state.mPoints[0].mState[1] = TargetPointState::kBelowNCCThreshold;
  state.mPoints[4].mState[1] = TargetPointState::kOutlier;

  state.getCandidates(1);
  const Ids& candidates = state.mCandidates[1];
  ASSERT_EQ(candidates.size(), 8u);
  EXPECT_EQ(std::set<std::uint64_t>(candidates.begin(), candidates.end()).size(), 8u);
  const std::set<std::uint64_t> firstTwo(candidates.begin(), candidates.begin() + 2);
  EXPECT_EQ(firstTwo, (std::set<std::uint64_t>{2, 6}));
  const std::set<std::uint64_t> lastTwo(candidates.end() - 2, candidates.end());
  EXPECT_EQ(lastTwo, (std::set<std::uint64_t>{0, 4}));
  // Untouched levels keep their lists' content.
  EXPECT_EQ(state.mCandidates[2].size(), 8u);
}

TEST(TargetRuntimeData, PrepareClearsLevelZeroPointsAndKeepsOthers) {
  ImageTargetTrackingModel model(4, 0.5);
  for (int i = 0; i < 4; ++i) AddModelPoint(model, i, Eigen::Vector2d(10.0 * i, 10.0 * i), i);
  TargetRuntimeData state(model);
  // Point 1: tried at levels 0 and 2. Point 3: tried at level 2 only.
  state.mPoints[1].mState = {TargetPointState::kInlier, 0, TargetPointState::kInlier, 0, 0};
  state.mPoints[1].mNCCScore[0] = 0.9;
  state.mPoints[3].mState[2] = TargetPointState::kInlier;
  state.mPoints[3].mNCCScore[2] = 0.8;
  state.mInlierCount[0] = 60;
  state.mLevelTracked[0] = true;
  state.mRMSE[0] = 0.001;
  state.mCounters[2].mNCCFailures = 3;

  state.prepare(2);
  EXPECT_EQ(state.mPoints[1].mState, (std::array<std::int32_t, 5>{}));
  EXPECT_EQ(state.mPoints[1].mNCCScore[0], -1.0);
  EXPECT_EQ(state.mPoints[3].mState[2], TargetPointState::kInlier);
  EXPECT_EQ(state.mPoints[3].mNCCScore[2], 0.8);
  // Level 2 was ordered from last frame's states, both inliers first.
  const std::set<std::uint64_t> firstTwo(state.mCandidates[2].begin(), state.mCandidates[2].begin() + 2);
  EXPECT_EQ(firstTwo, (std::set<std::uint64_t>{1, 3}));
  EXPECT_EQ(state.mInlierCount[0], 0u);
  EXPECT_FALSE(state.mLevelTracked[0]);
  EXPECT_EQ(state.mRMSE[0], DBL_MAX);
  EXPECT_EQ(state.mCounters[2].mNCCFailures, 0);

  // The next frame orders point 3 first again at level 2.
  state.prepare(2);
  EXPECT_EQ(state.mCandidates[2].front(), 3u);
}

TEST(TargetRuntimeData, EmptyTargetKeepsEmptyLists) {
  ImageTargetTrackingModel model(4, 0.5);
  TargetRuntimeData state(model);
  state.mPoints[7].mState[0] = TargetPointState::kInlier;  // a seeded point does not revive the lists
  state.prepare(4);
  for (const auto& candidates : state.mCandidates) EXPECT_TRUE(candidates.empty());
}
